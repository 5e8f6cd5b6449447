"""The answer a child of the server streams: its pieces are, end to end, the very JSON the
server makes itself for an answer, whatever the answer holds and wherever the pieces
are cut."""
import errno
import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

import fixtures
import test_blocks
from sumc_companions import answer, server, under_way, worker

LONG = "".join("v%d = v%d + %d\n" % (i, i - 1, i) for i in range(300)).encode()


class Pieces(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="sumc-worker-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def made(self, source, explain, **kw):
        return answer.answer_for(source, test_blocks.SUMC, self.tmp, limit=60, explain=explain,
                                 **kw)

    def test_pieces_join_to_the_whole_answer(self):
        ending = under_way.Runs()
        ending.close()
        answers = [
            ("a long source, with its work", lambda: self.made(LONG, True)),
            ("a failed translation", lambda: self.made(b"a = 1\nb = +\n", False)),
            ("names to escape", lambda: self.made(
                "caf\u00e9 = 1\n\u202ex = caf\u00e9\nq\\ = 2\n".encode(), False)),
            ("no translation, with its work", lambda: self.made(b"a = 1\n", True, runs=ending)),
            ("without the bytes", lambda: self.made(LONG, False, machine=False)),
        ]
        # Cut small, pieces end within every field; the answer's own size too.
        for pieces in (64, 1 << 10, worker.PIECE):
            for name, make in answers:
                with self.subTest(name, piece=pieces), \
                        mock.patch.object(worker, "PIECE", pieces):
                    texts = list(make())
                    whole = "".join(texts)
                    # Made a field at a time, it is still the one JSON text of its fields.
                    self.assertEqual(whole, json.dumps(json.loads(whole), ensure_ascii=False,
                                                       separators=(",", ":")))
                    got = list(worker.pieces_of(iter(texts)))
                    self.assertEqual(b"".join(got), whole.encode())
                    self.assertTrue(all(got))
                    # Each piece is sent as soon as it is full, so none holds much more.
                    longest = max(map(len, texts))
                    self.assertTrue(all(pieces <= len(p.decode()) < pieces + longest
                                        for p in got[:-1]))


# The answer for a short source (argv: sumc, the directory for runs), once the script
# before it has set its fault.
ANSWER = """
from sumc_companions import under_way, worker
try:
    with worker.Streamed(b"a = 1\\n", False, sys.argv[1], sys.argv[2], 5, under_way.Runs()):
        print("answered")
except worker.NoAnswer:
    print("no answer")
"""


class Collected(unittest.TestCase):
    def test_server_end_signals_no_collected_child(self):
        """The server's end that comes after an answer's child was collected, before the
        answer is closed, signals nothing: that pid may be another process's by now."""
        tmp = tempfile.mkdtemp(prefix="sumc-worker-")
        self.addCleanup(shutil.rmtree, tmp, True)
        with worker.Streamed(b"a = 1\n", False, test_blocks.SUMC, tmp, 60,
                             under_way.Runs()) as made:
            self.assertIn(b'"ran":true', b"".join(made.pieces()))
            with mock.patch("os.kill") as kill, \
                    mock.patch("signal.pidfd_send_signal") as send:
                made.child.close()
            self.assertEqual((kill.call_args_list, send.call_args_list), ([], []))


def run_script(script, *args):
    """script's status and output, or (None, None) when it still runs 20 s later: its
    group is killed then, and its output left unread (a process it left may hold it)."""
    proc = subprocess.Popen([sys.executable, "-c", script, *args], stdout=subprocess.PIPE,
                            start_new_session=True)
    try:
        out, _ = proc.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        proc.stdout.close()
        return None, None
    return proc.returncode, out


# An answer's child sent SIGTERM by itself while it holds one of the locks its handler's
# close also takes (argv: the class and method, sumc, the directory for runs).
SIGNAL_IN_CLEANUP = """
import os, signal, sys
from sumc_companions import alarms, under_way, worker
owner, name = sys.argv[1].split(".")
cls, attr = {"Runs": (under_way.Runs, "_lock"), "Clock": (alarms.Clock, "_cond")}[owner]
real, parent = getattr(cls, name), os.getpid()


class Ringing:
    def __init__(self, lock):
        self.lock = lock

    def __enter__(self):
        self.lock.__enter__()
        os.kill(os.getpid(), signal.SIGTERM)

    def __exit__(self, *exc):
        return self.lock.__exit__(*exc)

    def __getattr__(self, key):
        return getattr(self.lock, key)


def interrupted(self, *args):
    if os.getpid() == parent:
        return real(self, *args)
    plain = getattr(self, attr)
    setattr(self, attr, Ringing(plain))
    try:
        return real(self, *args)
    finally:
        setattr(self, attr, plain)


setattr(cls, name, interrupted)
sys.argv[1:2] = []
""" + ANSWER


class SignalInCleanup(unittest.TestCase):
    def test_child_ends_by_a_signal_inside_its_cleanup(self):
        """A SIGTERM that lands while the child holds a lock its handler's close takes is
        handled once that section is over: the child ends, its run's directory gone."""
        for where in ("Runs.add", "Clock.cancel", "Runs.remove"):
            with self.subTest(where):
                tmp = tempfile.mkdtemp(prefix="sumc-worker-")
                self.addCleanup(shutil.rmtree, tmp, True)
                status, out = run_script(SIGNAL_IN_CLEANUP, where, test_blocks.SUMC, tmp)
                if out is None:
                    self.fail(f"still waiting for the child 20 s after its SIGTERM in {where}")
                self.assertEqual((status, out), (0, b"no answer\n"))
                self.assertEqual(os.listdir(tmp), [])


# An answer's child sent SIGTERM by itself as soon as a child of its run has started, before
# the run has recorded it (argv: sumc, the directory for runs).
SIGNAL_IN_START = """
import os, signal, sys
from sumc_companions import processes, under_way, worker
real, parent = processes.subprocess.Popen, os.getpid()


def started(*args, **kw):
    proc = real(*args, **kw)
    if os.getpid() != parent:
        print("started", proc.pid, flush=True)
        os.kill(os.getpid(), signal.SIGTERM)
    return proc


processes.subprocess.Popen = started
""" + ANSWER


class SignalInStart(unittest.TestCase):
    def test_child_started_as_the_signal_lands_is_ended(self):
        """A SIGTERM that lands as a run's child has just started is handled once the run
        has recorded it: the child is ended with the run, not left running."""
        tmp, sumc = fixtures.fake_sumc(self, "sumc-worker-", "exec sleep 1000")
        runs = os.path.join(tmp, "runs")
        os.mkdir(runs)
        status, out = run_script(SIGNAL_IN_START, sumc, runs)
        if out is None:
            self.fail("still waiting for the child 20 s after its SIGTERM")
        said = out.split()
        self.assertEqual((status, said[:1], said[2:]),
                         (0, [b"started"], [b"no", b"answer"]))
        pid = int(said[1])
        deadline = time.monotonic() + 20
        while _alive(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        if _alive(pid):
            os.killpg(pid, signal.SIGKILL)
            self.fail("the run's sumc still runs after its answer's child has ended")
        self.assertEqual(os.listdir(runs), [])


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


# The server's end once its answer's child runs its run's sumc (argv[1], a script that
# writes its pid to argv[3] and sleeps), the runs' directory in argv[2], after the script
# before it has set its fault; it prints that pid once the end has returned.
SERVER_END = """
import os, sys, threading, time
from sumc_companions import under_way, worker
runs = under_way.Runs()


def answer():
    try:
        with worker.Streamed(b"a = 1\\n", False, sys.argv[1], sys.argv[2], 60, runs):
            pass
    except worker.NoAnswer:
        pass


threading.Thread(target=answer, daemon=True).start()
while not os.path.exists(sys.argv[3]) or not os.path.getsize(sys.argv[3]):
    time.sleep(0.01)
runs.close()
print(open(sys.argv[3]).read().strip())
"""


# Stuck in its own cleanup, the answer's child still runs its run's sumc at the end.
STUCK_IN_CLEANUP = """
import os, time
from sumc_companions import under_way, worker
parent, close = os.getpid(), under_way.Runs.close


def stuck(self):
    if os.getpid() == parent:
        return close(self)
    time.sleep(1000)


under_way.Runs.close = stuck
worker.CLOSE_GRACE = 1
""" + SERVER_END


class StuckInCleanup(unittest.TestCase):
    def test_server_end_bounded_with_nothing_left(self):
        """The server's end waits for a child stuck in its cleanup only for a grace, then
        kills it with its run's processes, which would outlive it otherwise, and removes
        the run's directory, which the child named to nobody."""
        tmp, sumc = fixtures.fake_sumc(self, "sumc-worker-",
                                       'echo $$ > "$here/pid"\nexec sleep 1000')
        mark = os.path.join(tmp, "pid")
        runs = os.path.join(tmp, "runs")
        os.mkdir(runs)
        _, out = run_script(STUCK_IN_CLEANUP, sumc, runs, mark)
        with open(mark) as f:
            pid = int(f.read())
        for _ in range(500):
            alive = _alive(pid)
            if out is None or not alive:
                break
            time.sleep(0.01)
        if alive:
            os.kill(pid, signal.SIGKILL)  # it holds the output of the script
        if out is None:
            self.fail("the server's end still waited for its child 20 s later")
        self.assertEqual(out.decode().strip(), str(pid))
        self.assertFalse(alive, "the run's sumc outlived its child")
        self.assertEqual(os.listdir(runs), [])


# The server's end with no descriptor left for a pidfd.
OUT_OF_FILES_AT_END = """
import errno, os


def out_of_files(pid, flags=0):
    raise OSError(errno.EMFILE, os.strerror(errno.EMFILE))


os.pidfd_open = out_of_files
""" + SERVER_END


class OutOfFilesAtEnd(unittest.TestCase):
    def test_server_end_still_waits_and_removes(self):
        """The server's end with no descriptor left for its wait: it still ends each answer's
        child and waits for it, and removes its directory, without a traceback."""
        tmp, sumc = fixtures.fake_sumc(self, "sumc-worker-",
                                       'echo $$ > "$here/pid"\nexec sleep 1000')
        runs = os.path.join(tmp, "runs")
        os.mkdir(runs)
        got = run_script(OUT_OF_FILES_AT_END, sumc, runs, os.path.join(tmp, "pid"))
        with open(os.path.join(tmp, "pid")) as f:
            pid = int(f.read())
        if _alive(pid):
            os.kill(pid, signal.SIGKILL)
        self.assertEqual((got, os.listdir(runs)), ((0, b"%d\n" % pid), []))


# The server's end that comes as an answer's child has just been added to its runs, before
# the child has its directory (argv: sumc, the directory for runs); the server's process
# then ends at the first fork after it, as it would once its end has returned.
ENDED_AS_ADDED = """
import os, sys
from sumc_companions import under_way, worker


class Ending(under_way.Runs):
    def add(self, run):
        added = super().add(run)
        self.close()
        return added


fork = os.fork


def ends_first():
    if runs.closed:
        os._exit(3)
    return fork()


os.fork = ends_first
runs = Ending()
with worker.Streamed(b"a = 1\\n", False, sys.argv[1], sys.argv[2], 60, runs) as made:
    print(b"the server is ending" in b"".join(made.pieces()))
"""


class EndedAsAdded(unittest.TestCase):
    def test_no_directory_made_once_the_server_has_ended(self):
        """The server's end has returned once it has ended the answers it knows: an answer
        added just before makes no directory after it, which nothing would remove."""
        tmp = tempfile.mkdtemp(prefix="sumc-worker-")
        self.addCleanup(shutil.rmtree, tmp, True)
        got = run_script(ENDED_AS_ADDED, test_blocks.SUMC, tmp)
        self.assertEqual((got, os.listdir(tmp)), ((0, b"True\n"), []))


class CannotFork(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="sumc-worker-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.httpd = server.Server(("127.0.0.1", 0), test_blocks.SUMC, self.tmp, cpus=2)
        self.addCleanup(self.httpd.server_close)
        serving = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        serving.start()
        self.addCleanup(serving.join)
        self.addCleanup(self.httpd.shutdown)

    def ask(self, source):
        client = http.client.HTTPConnection(*self.httpd.server_address[:2], timeout=60)
        try:
            client.request("POST", server.API, json.dumps({"source": source.decode()}),
                           {"Content-Type": "application/json"})
            got = client.getresponse()
            return got.status, got.getheader("Retry-After"), got.read()
        finally:
            client.close()

    def test_refused_for_now_and_nothing_left(self):
        """A server that cannot fork for a large source's answer (its user at its process
        limit, or no memory for a copy) refuses that request for now, as it does when too
        many runs are under way, keeps serving, and leaves no directory and no run."""
        large = LONG * (server.IN_PROCESS // len(LONG) + 1)
        for why in (errno.EAGAIN, errno.ENOMEM):
            with self.subTest(os.strerror(why)):
                failed = OSError(why, os.strerror(why))
                with mock.patch.object(worker.os, "fork", side_effect=failed):
                    status, retry, body = self.ask(large)
                    self.assertEqual((status, retry), (503, "1"), body)
                    self.assertIn(b"cannot start a process", body)
                    self.assertEqual(self.ask(b"a = 1\n")[0], 200, "small ones still run")
                self.assertEqual(self.left(), ([], set(), 0))
        status, _, body = self.ask(large)
        self.assertEqual((status, json.loads(body)["status"]), (200, 0))
        self.assertEqual(self.left(), ([], set(), 0))

    def left(self):
        """What the server's answers left once done: an answer is sent before its run's
        cleanup (its child's directory goes), and that is over when its turn is back."""
        deadline = time.monotonic() + 20
        while self.httpd.turns.under_way() and time.monotonic() < deadline:
            time.sleep(0.01)
        return os.listdir(self.tmp), self.httpd.runs._runs, self.httpd.turns.under_way()


if __name__ == "__main__":
    unittest.main()
