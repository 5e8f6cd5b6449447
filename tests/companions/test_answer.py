"""The answer to POST /api/run, built from what a sumc wrote: here a sumc that writes a
prepared output, so that every way sumc can end is met on purpose."""
import os
import resource
import shutil
import sys
import tempfile
import time
import unittest
from itertools import islice
from unittest import mock

import fixtures
import test_blocks
from sumc_companions import answer, linemap, output_parts, pipeline, reader, tools, under_way
from sumc_test.answer_rows import read, rows


class FakeSumc:
    """A sumc that writes the given output and ends with the given status."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="sumc-answer-")
        self.path = os.path.join(self.dir, "sumc")

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def answer(self, source, output, status):
        with open(os.path.join(self.dir, "out"), "wb") as f:
            f.write(output)
        with open(self.path, "w") as f:
            f.write(f"#!/bin/sh\ncat '{self.dir}/out'\nexit {status}\n")
        os.chmod(self.path, 0o755)
        return rows(read(answer.answer_for(source, self.path, self.dir)))


class RefusedBlock(unittest.TestCase):
    def setUp(self):
        self.sumc = FakeSumc()
        self.runs = test_blocks.Sumc()

    def tearDown(self):
        self.sumc.close()
        self.runs.close()

    def test_every_block_refused(self):
        """sumc refused a block, before its dump or after it: the answer is that of a
        failed translation, with sumc's output and message, and each block it took
        labelled with its source line (a server under a memory limit meets it)."""
        source = b"a = 5\n\nb = a + 3\nputnumber b\n"
        data, _ = self.runs.run(source)
        numbers = [line.number for line in linemap.source_lines(source)]
        head, dump, _, _ = test_blocks.head_and_table(data)
        lines = head.splitlines(keepends=True)
        before = len(lines)  # the blocks before the dump
        for k in range(before + 1):  # the last: the variable table's, after the dump
            served = b"".join(lines[:k]) if k < before else head + dump
            output = served + test_blocks.refusal(data, k)
            with self.subTest(block=k):
                got = self.sumc.answer(source, output, 1)
                self.assertEqual(got["status"], 1)
                self.assertEqual(got["error"]["message"], "[ERROR] Malloc fialed!")
                self.assertIsNotNone(got["error"]["hint"])
                self.assertFalse(got["ran"])
                self.assertEqual(len(got["trace"]), min(k, before))
                texts = [b["line"] for b in got["trace"] if b["what"] == "line's text"]
                self.assertEqual(texts, numbers[:len(texts)])
                self.assertEqual(len(texts), max(0, min(k - 3, len(numbers))))
                self.assertTrue(got["output"]["tail"].endswith("[ERROR] Malloc fialed!\n"))


class Closed(unittest.TestCase):
    def test_nothing_starts_once_closed(self):
        """A run closed before it starts, by the server's end or from outside, starts no
        child and makes no directory: its result says why."""
        d, sumc = fixtures.fake_sumc(self, "sumc-closed-", ': > "$here/started"')
        mark = os.path.join(d, "started")
        tmp = os.path.join(d, "tmp")
        os.mkdir(tmp)
        ending = under_way.Runs()
        ending.close()

        def closed_run():
            run = pipeline.Run(sumc, "sumc-run", tmp)
            run.close()
            return run.execute(pipeline.Ask.page(b"a = 1\n", "sumc-run")).error.text()

        for name, why, start in [
                ("the server ending", "the server is ending",
                 lambda: read(answer.answer_for(b"a = 1\n", sumc, tmp,
                                                ending))["error"]["message"]),
                ("a run closed", "the run was ended", closed_run)]:
            with self.subTest(name):
                self.assertEqual(start(), why)
                self.assertFalse(os.path.exists(mark))
                self.assertEqual(os.listdir(tmp), [])


def state(pid):
    """The state letter of process pid ("Z": ended, not yet collected)."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


class Ended(unittest.TestCase):
    def test_children_ended_once_closed(self):
        """Once a run is closed its children have ended, before their directory goes:
        even one slow to end (100 MB to give back) is no longer running."""
        d = tempfile.mkdtemp(prefix="sumc-ended-")
        self.addCleanup(shutil.rmtree, d, True)
        ready = os.path.join(d, "ready")
        tmp = os.path.join(d, "tmp")
        os.mkdir(tmp)
        run = pipeline.Run("sumc", "sumc-run", tmp)
        run.write(pipeline.SOURCE_NAME, b"a = 1\n", "the source")
        proc = run.start("sumc", [sys.executable, "-c", "import time\nheld = b'x' * (100 << 20)\n"
                          f"open({ready!r}, 'w').close()\ntime.sleep(100)\n"])
        self.addCleanup(proc.wait)
        while not os.path.exists(ready) and proc.poll() is None:
            time.sleep(0.01)
        removing, seen = pipeline.remove_directory, []

        def watched(where, names):  # the child's state as its directory goes
            seen.append(state(proc.pid))
            removing(where, names)
        with mock.patch.object(pipeline, "remove_directory", watched):
            run.close()
        self.assertEqual(seen, ["Z"])
        self.assertEqual(os.listdir(tmp), [])


class OutOfFiles(unittest.TestCase):
    def test_removed_without_a_free_descriptor(self):
        """A run ended while no descriptor is free (a server at its limit on open files)
        still removes its directory, at once, whatever it had made."""
        d = tempfile.mkdtemp(prefix="sumc-out-of-files-")
        self.addCleanup(shutil.rmtree, d, True)
        program = b"global _start\n_start:\nmov eax, 60\nxor edi, edi\nsyscall\n"
        for name, make in [
                ("the source", lambda run: run.write(pipeline.SOURCE_NAME, b"a = 1\n", "it")),
                ("the program built and listed", lambda run: run.build(program, listed=True))]:
            with self.subTest(name):
                tmp = tempfile.mkdtemp(dir=d)
                run = pipeline.Run("sumc", "sumc-run", tmp)
                make(run)
                self.assertEqual(len(os.listdir(tmp)), 1)
                soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
                resource.setrlimit(resource.RLIMIT_NOFILE, (0, hard))
                try:
                    run.close()
                finally:
                    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
                self.assertEqual(os.listdir(tmp), [])


class Held(under_way.Runs):
    """The server's list of runs, telling which it holds."""

    def __init__(self):
        super().__init__()
        self.held = set()

    def add(self, run):
        self.held.add(run)
        return super().add(run)

    def remove(self, run):
        self.held.discard(run)
        super().remove(run)


class Forgotten(unittest.TestCase):
    def test_every_finished_run_forgotten(self):
        """Once answered, a run that failed, was ended by the time limit or could not be
        read is no longer in the server's list of runs."""
        d = tempfile.mkdtemp(prefix="sumc-forgotten-")
        self.addCleanup(shutil.rmtree, d, True)
        tmp = os.path.join(d, "tmp")
        os.mkdir(tmp)
        for name, script in [("fails", "exit 1"), ("outruns the limit", "exec sleep 60"),
                             ("says nothing", "exit 0")]:
            with self.subTest(name):
                sumc = os.path.join(d, name.replace(" ", "_"))
                with open(sumc, "w") as f:
                    f.write(f"#!/bin/sh\n{script}\n")
                os.chmod(sumc, 0o755)
                runs = Held()
                read(answer.answer_for(b"a = 1\n", sumc, tmp, runs, limit=0.2))
                self.assertEqual(runs.held, set())
                self.assertEqual(os.listdir(tmp), [])


class OutputParts(unittest.TestCase):
    def test_told_whatever_the_slice(self):
        """sumc's output is the parts the answer tells (written again from the statements
        and the blocks) and the tail after them, however many lines of a part are made and
        compared at a time; an output cut after any line is told as far as its parts are
        whole."""
        past64 = b"18446744073709551616 allocated 24"  # in the trace, 2 ** 64
        whole = [(fixtures.TWO, 0, (19, 4, b"")),
                 (fixtures.TWO.replace(b"835309592 allocated 24", past64), 0, (19, 4, b"")),
                 (fixtures.LEX_ERROR, 1, (31, 4, b"\n[LEX_ERROR] expected: variable\n")),
                 (fixtures.OPEN_FAILED, 1, (0, 0, fixtures.OPEN_FAILED))]
        for raw, status, told in whole:
            ends = [at + 1 for at, byte in enumerate(raw) if byte == 0x0A]
            cut = [(raw[:at], -9, None) for at in ends]
            for data, code, want in [(raw, status, told)] + cut:
                found = {}
                for lines in (1, 3, output_parts.SLICE):
                    with self.subTest(data=data[-40:], slice=lines), \
                            mock.patch.object(output_parts, "SLICE", lines):
                        try:
                            out = reader.read_bytes(data, code)
                        except reader.ShapeError:
                            break
                        before, parts, tail = found[lines] = output_parts.parts(data, out)
                        made = b"".join(b"".join(part) for part in
                                        islice(output_parts._pieces(out, before), parts))
                        self.assertEqual(made + tail, data)
                        if want is not None:
                            self.assertEqual((before, parts, tail), want)
                self.assertEqual(len(set(found.values())), min(len(found), 1), found)


class Streamed(unittest.TestCase):
    def test_translation_given_while_nasm_runs(self):
        """The fields that sumc's translation tells are given while nasm still runs: the
        answer is sent as it is made, not held until the run's end."""
        d, nasm = fixtures.fake_sumc(self, "sumc-nasm-", "\n".join([
            'for i in $(seq 1000); do [ -e "$here/go" ] && exec nasm "$@"; sleep 0.01; done',
            "exit 1"]))
        tmp = os.path.join(d, "tmp")
        os.mkdir(tmp)
        pieces, given = [], None
        with mock.patch.object(tools, "NASM", (nasm, *tools.NASM[1:])):
            for piece in answer.answer_for(b"a = 1\nb = a + 2\n", test_blocks.SUMC, tmp,
                                           limit=60):
                pieces.append(piece)
                if given is None and piece.startswith(',"statements"'):
                    given = len(pieces)
                    open(os.path.join(d, "go"), "w").close()  # nasm goes on
        self.assertEqual([p[:10] for p in pieces[:given]],
                         ['{"status":', ',"output":', ',"error":n', ',"statemen'])
        # nasm waits for them: had they come only after it ended, it would have given up.
        self.assertTrue(read(pieces)["ran"], read(pieces)["why_not_run"])


if __name__ == "__main__":
    unittest.main()
