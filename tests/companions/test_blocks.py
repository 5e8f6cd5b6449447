"""The labels of the heap's blocks, checked on the built sumc's own outputs: whole ones,
ones cut short where sumc stops, and ones of another layout, which get no labels."""
import os
import re
import resource
import shutil
import subprocess
import tempfile
import unittest

import sumc_companions
from sumc_companions import blocks, reader, tools

SUMC = tools.find_sumc(os.path.dirname(os.path.dirname(os.path.abspath(sumc_companions.__file__))))
GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "golden",
                      "cases")
SERVED = re.compile(rb"\[MALLOC\] INFO new address: ([0-9]+) allocated ([0-9]+) bytes\n")
FIALED = b"[ERROR] Malloc fialed!\n"
KINDS = (blocks.SOURCE, blocks.CONTEXT, blocks.LINE_LIST, blocks.LINE, blocks.TABLE,
         blocks.WORD_LIST, blocks.WORD, blocks.EXPRESSIONS, blocks.TOKENS, blocks.VARIABLES)


class Sumc:
    """Runs the built sumc on sources in a directory of its own."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="sumc-blocks-")

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run(self, source, data_limit=None, args=None):
        path = os.path.join(self.dir, "source")
        if source is not None:
            with open(path, "wb") as f:
                f.write(source)
        limit = None if data_limit is None else (
            lambda: resource.setrlimit(resource.RLIMIT_DATA, (data_limit, data_limit)))
        p = subprocess.run([SUMC] + ([path] if args is None else args), cwd=self.dir,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, preexec_fn=limit, timeout=60,
                           env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")})
        return p.stdout, p.returncode

    def read(self, source, **how):
        return reader.read_bytes(*self.run(source, **how))


def setUpModule():
    global SUMC_RUNS
    SUMC_RUNS = Sumc()


def tearDownModule():
    SUMC_RUNS.close()


def from_dump(out):
    """The labels a whole translation's blocks must have, from the dump's lines and
    their words alone."""
    lines = len(out.statements)
    want = [(blocks.SOURCE, None), (blocks.CONTEXT, None), (blocks.LINE_LIST, None)]
    want += [(blocks.LINE, i) for i in range(lines)] + [(blocks.TABLE, None)]
    for i, s in enumerate(out.statements):
        want += [(blocks.WORD_LIST, i)] + [(blocks.WORD, i)] * s.count
    want += [(blocks.EXPRESSIONS, None)] + [(blocks.TOKENS, i) for i in range(lines)]
    return want + [(blocks.VARIABLES, None)]


def head_and_table(data):
    """The trace before the dump, the dump, the table's line, and what follows it."""
    first = data.index(b"\n\n") + 1
    table = SERVED.search(data, first)
    return data[:first], data[first:table.start()], table[0], data[table.end():]


def retraced(data, sizes):
    """data, a whole translation, with the blocks of the given sizes, one after another
    from the first block's start: the output of a sumc laid out otherwise. The last size
    is the table's."""
    head, dump, _, code = head_and_table(data)
    first = SERVED.match(head)
    end = int(first[1]) - int(first[2])
    lines = []
    for size in sizes:
        end += size
        lines.append(b"[MALLOC] INFO new address: %d allocated %d bytes\n" % (end, size))
    return b"".join(lines[:-1]) + dump + lines[-1] + code


def refusal(data, k):
    """The failure trace of block k of data, a whole translation, asked for with the size
    it had there, and the allocation error."""
    trace = SERVED.findall(data)
    end = int(trace[k - 1][0]) if k else int(trace[0][0]) - int(trace[0][1])
    return b"[MALLOC] ERROR rax address: %d\nrdx address: %d" % (end, end + int(trace[k][1])) \
        + FIALED


class Layouts(unittest.TestCase):
    """The whole sequence, for small sources whose every block is known."""

    LAYOUTS = [
        (b"a = 5\nb = a + 3\n", [
            ("source text", None), ("translator's context", None), ("line list", None),
            ("line's text", 0), ("line's text", 1), ("table of word lists", None),
            ("line's word list", 0), ("word", 0), ("word", 0), ("word", 0),
            ("line's word list", 1), ("word", 1), ("word", 1), ("word", 1), ("word", 1),
            ("word", 1), ("expressions", None), ("line's tokens", 0), ("line's tokens", 1),
            ("variable table", None)]),
        (b"", [
            ("source text", None), ("translator's context", None), ("line list", None),
            ("line's text", 0), ("table of word lists", None), ("line's word list", 0),
            ("word", 0), ("expressions", None), ("line's tokens", 0),
            ("variable table", None)]),
        # A leading newline makes an empty first line; blank lines make none; leading
        # spaces make an empty first word.
        (b"\n\n  x = 1\n\n\n", [
            ("source text", None), ("translator's context", None), ("line list", None),
            ("line's text", 0), ("line's text", 1), ("table of word lists", None),
            ("line's word list", 0), ("word", 0), ("line's word list", 1), ("word", 1),
            ("word", 1), ("word", 1), ("word", 1), ("expressions", None),
            ("line's tokens", 0), ("line's tokens", 1), ("variable table", None)]),
    ]

    def test_known_layouts(self):
        for source, want in self.LAYOUTS:
            with self.subTest(source=source):
                out = SUMC_RUNS.read(source)
                self.assertEqual(blocks.labels(out), want)
                self.assertIsNone(blocks.refused_label(out))


def lines_of(count, make):
    return b"".join(make(k) + b"\n" for k in range(count))


SOURCES = [
    ("assignments", b"a = 1\nb = a + 2 - 3\nc = b - a\n"),
    ("no_final_newline", b"a = 1\nb = a"),
    ("crlf", b"a = 1\r\nb = a\r\n"),
    ("tabs_and_glued", b"a\t= 1\nx=5\n"),
    ("blank_lines", b"\n\n\na = 1\n\n\n\nb = 2\n\n"),
    ("spaces_only", b"   \na = 1\n      \n"),
    ("nul_inside", b"a = 1\n\0b = 2\n"),
    ("trailing_spaces", b"a = 1   \nb = 2  \n"),
    ("many_spaces", b"a    =   b  +     c\n"),
    ("lex_error", b"a = 1\nb = a +\nc = 2\n"),
    ("undefined_call", b"a = 1\nfoo a\nb = 2\n"),
    ("func_error", b"a = 1\nputnumber 5\n"),
    ("call_passes", b"a = 1\nputnumber a\n"),
    ("no_variables", b"1\n"),
    ("eleven_tokens", b"a = 1 + 2 + 3 + 4 + 5\n"),
    ("long_line", b"x = a" + b" + a" * 600 + b"\n"),
    ("long_word", b"x = " + b"y" * 5000 + b"\n"),
    ("many_statements", lines_of(2000, lambda k: b"v%d = v%d + %d" % (k, k // 2, k))),
    ("many_short", lines_of(3000, lambda k: b"a")),
]


class WholeOutputs(unittest.TestCase):
    def test_every_block_of_a_translation(self):
        for name, source in SOURCES:
            with self.subTest(name):
                out = SUMC_RUNS.read(source)
                found = blocks.labels(out)
                self.assertEqual(found, from_dump(out))
                self.check_order(found, len(out.statements))

    def check_order(self, found, lines):
        """What the page relies on, apart from the whole sequence: each block labelled,
        indexes in range and in order within each kind, the table last."""
        self.assertNotIn(None, found)
        self.assertEqual(found[-1], (blocks.VARIABLES, None))
        for what in KINDS:
            indexes = [i for w, i in found if w == what]
            self.assertEqual(indexes, sorted(indexes), what)
            self.assertTrue(all(i is None or 0 <= i < lines for i in indexes), what)

    def test_cut_short_anywhere(self):
        """A run killed part way: each line of the output, the last ones first, taken
        away; the blocks traced so far keep the labels of the whole run."""
        data, status = SUMC_RUNS.run(b"a = 1\n\nb = a + 22\nc\n")
        whole = blocks.labels(reader.read_bytes(data, status))
        lines = data.split(b"\n")[:-1]
        for k in range(len(lines) + 1):
            cut = b"".join(line + b"\n" for line in lines[:k])
            with self.subTest(lines=k):
                out = reader.read_bytes(cut, 1)
                self.assertEqual(blocks.labels(out), whole[:len(out.blocks)])


class Refusals(unittest.TestCase):
    def test_refused_at_every_block(self):
        """Each block in turn refused, as sumc prints it: the trace up to it, the dump
        only when it is the table's, then the refusal."""
        for source in (b"a = 5\nb = a + 3\n", b"", b"  x\n\nputnumber x - 1 +\n"):
            data, _ = SUMC_RUNS.run(source)
            whole = blocks.labels(reader.read_bytes(data, 1))
            head, dump, _, _ = head_and_table(data)
            trace = head.splitlines(keepends=True)
            for k in range(len(whole)):
                with self.subTest(source=source, block=k):
                    served = b"".join(trace[:k]) + (dump if k == len(trace) else b"")
                    out = reader.read_bytes(served + refusal(data, k), 1)
                    self.assertEqual(blocks.labels(out), whole[:k])
                    self.assertEqual(blocks.refused_label(out), whole[k])

    @unittest.skipUnless(os.environ.get("SUMC_DATA_LIMIT_TESTS"),
                         "run as companions.data_limit: a sanitized sumc cannot start under "
                         "a data-size limit")
    def test_refused_by_the_data_limit(self):
        """The real sumc under a data limit raised a page at a time, each run refused
        wherever its heap reaches the limit: the blocks before keep the whole run's
        labels, and the refused one gets the label of the block in its place. The
        sources make a block of every kind reach across some page boundary."""
        refused = set()
        for source in (b"a = b" + b"\n" * 4045, b"a\n" * 600, b"x = a" + b" + a" * 258 + b"\n"):
            data, status = SUMC_RUNS.run(source)
            whole = blocks.labels(reader.read_bytes(data, status))
            limit = 0
            while True:
                limit += 4096
                if limit > 256 << 20:
                    self.fail(f"refused under every data limit up to {limit >> 20} MiB")
                data, status = SUMC_RUNS.run(source, data_limit=limit)
                out = reader.read_bytes(data, status)
                if out.refused is None and out.blocks:
                    break  # the heap fits
                found = blocks.labels(out)
                with self.subTest(source=source[:20], limit=limit):
                    self.assertEqual(found, whole[:len(found)])
                    if out.refused is not None:
                        self.assertEqual(blocks.refused_label(out), whole[len(found)])
                        refused.add(whole[len(found)][0])
        self.assertEqual(refused, set(KINDS))

    def test_no_refusal_no_label(self):
        out = SUMC_RUNS.read(b"a = 1\n")
        self.assertIsNone(blocks.refused_label(out))


class NoText(unittest.TestCase):
    def test_the_file_cannot_be_had(self):
        """No block at all: nothing to label."""
        tmp = SUMC_RUNS.dir
        for args in ([os.path.join(tmp, "missing")], [tmp], [""], [], ["a", "b"]):
            with self.subTest(args=args):
                out = reader.read_bytes(*SUMC_RUNS.run(None, args=args))
                self.assertEqual(out.blocks, [])
                self.assertEqual(blocks.labels(out), [])
                self.assertIsNone(blocks.refused_label(out))

    def test_a_message_after_the_text(self):
        data, _ = SUMC_RUNS.run(b"a = 1\n")
        out = reader.read_bytes(data[:data.index(b"\n") + 1] + b"[ERROR] lseek failed!\n", 1)
        self.assertEqual(blocks.labels(out), [(blocks.SOURCE, None)])


class OtherLayouts(unittest.TestCase):
    """A trace that strays from the layout, as a sumc laid out otherwise would print it:
    no labels at all, never wrong ones."""

    SOURCE = b"a = 5\nbcd = a + 3 + efghijklmnop\n"

    def sizes(self):
        data, _ = SUMC_RUNS.run(self.SOURCE)
        return data, [int(size) for _, size in SERVED.findall(data)]

    def edits(self):
        """name, and the sizes of another layout made from this one's."""
        # 0 text, 1 context, 2 line list, 3-4 lines, 5 table, 6 word list 0, 7-9 words,
        # 10 word list 1, 11-17 words, 18 expressions, 19-20 tokens, 21 variable table.
        def put(k, size):
            return lambda s: s[:k] + [size] + s[k + 1:]
        return [
            ("a larger context", put(1, 72)),
            ("a block more after the context", lambda s: s[:2] + [16] + s[2:]),
            ("a block fewer", lambda s: s[:3] + s[4:]),
            ("a line list without its null", put(2, 16)),
            ("a word list of 36 bytes", put(6, 36)),
            ("a table of word lists of another size", put(5, 32)),
            ("lines sized by their own length", put(3, 8)),
            ("a word list without its null", lambda s: s[:6] + [24] + s[7:]),
            ("words sized by their own length", lambda s: s[:11] + [8] * 7 + s[18:]),
            ("a larger last word", put(9, 24)),
            ("the expressions of another size", put(18, 48)),
            ("tokens of 8 bytes", put(19, 24)),
            ("the tokens before the expressions", lambda s: s[:18] + s[19:21] + [s[18]] + s[21:]),
            ("a table of distinct names", put(21, 16 * 3)),
        ]

    def test_no_label_for_another_layout(self):
        data, sizes = self.sizes()
        self.assertEqual(blocks.labels(reader.read_bytes(retraced(data, sizes), 0)),
                         from_dump(reader.read_bytes(data, 0)))
        for name, edit in self.edits():
            with self.subTest(name):
                other = edit(sizes)
                self.assertNotEqual(other, sizes)
                out = reader.read_bytes(retraced(data, other), 0)
                self.assertEqual(blocks.labels(out), [None] * len(other))

    def test_a_dump_that_disagrees(self):
        """The dump shows a word fewer in a line than its word list holds."""
        data, _ = SUMC_RUNS.run(self.SOURCE)
        head, dump, table, code = head_and_table(data)
        fewer = dump.replace(b"\nToken 2\ntype = const\nvalue = 5\n\n", b"\n", 1)
        # The code follows the dump as shown, or the reader refuses it before any label.
        code = code.replace(b"add rax, 5\n", b"", 1)
        out = reader.read_bytes(head + fewer + table + code, 0)
        self.assertEqual(blocks.labels(out), [None] * len(out.blocks))

    def test_a_refusal_out_of_place(self):
        """A refused request that is not the next block: at another address, of a size
        its place cannot have, or after the variable table."""
        data, _ = SUMC_RUNS.run(self.SOURCE)
        head, dump, table, _ = head_and_table(data)
        two = b"".join(head.splitlines(keepends=True)[:2])
        three = b"".join(head.splitlines(keepends=True)[:3])
        end = int(SERVED.findall(two)[-1][0])
        for name, served, at, asked in [
                ("another address", two, end + 8, 24),
                ("a line's text of 20 bytes", three, end + 24, 20),
                ("a line list without its null", two, end, 8),
                ("a context of 72 bytes", two[:two.index(b"\n") + 1], end - 64, 72),
                ("after the table", head + dump + table, int(SERVED.findall(table)[0][0]), 16)]:
            with self.subTest(name):
                out = reader.read_bytes(served + b"[MALLOC] ERROR rax address: %d\nrdx address: "
                                        b"%d" % (at, at + asked) + FIALED, 1)
                self.assertEqual(blocks.labels(out), [None] * len(out.blocks))
                self.assertIsNone(blocks.refused_label(out))

    def test_the_table_only_after_the_whole_dump(self):
        """The dump of the first line only, then the table's block, a refusal of it, or
        the end of a run cut short."""
        data, _ = SUMC_RUNS.run(self.SOURCE)
        head, dump, table, _ = head_and_table(data)
        first = dump[:dump.index(b"\n\n---------") + 1]
        end = int(SERVED.findall(head)[-1][0])
        for name, tail, status in [
                ("the table's block", table, 1),
                ("a refusal of it", b"[MALLOC] ERROR rax address: %d\nrdx address: %d"
                 % (end, end + 64) + FIALED, 1)]:
            with self.subTest(name):
                out = reader.read_bytes(head + first + tail, status)
                self.assertEqual(blocks.labels(out), [None] * len(out.blocks))
        # Cut short in the dump: the parse's blocks are known.
        out = reader.read_bytes(head + first, 1)
        self.assertEqual(blocks.labels(out), from_dump(reader.read_bytes(data, 0))[:-1])

    def test_a_dump_with_a_word_more(self):
        """The last line's dump shows more words than its list holds, in a run cut short
        before the table."""
        data, _ = SUMC_RUNS.run(self.SOURCE)
        head, dump, _, _ = head_and_table(data)
        more = dump + b"\nToken 7\ntype = variable\nvalue = q\n"
        out = reader.read_bytes(head + more, 1)
        self.assertEqual(out.statements[-1].count, 8)
        self.assertEqual(blocks.labels(out), [None] * len(out.blocks))

    def test_lists_that_claim_more_than_the_trace(self):
        """A trace cut right after a list whose size claims a huge count: the labels go
        as far as the trace."""
        data, _ = SUMC_RUNS.run(self.SOURCE)
        trace = SERVED.findall(data)
        for k, what in ((2, blocks.LINE_LIST), (6, blocks.WORD_LIST)):
            with self.subTest(what):
                end = int(trace[k - 1][0])
                cut = b"".join(b"[MALLOC] INFO new address: %s allocated %s bytes\n" % t
                               for t in trace[:k])
                cut += b"[MALLOC] INFO new address: %d allocated %d bytes\n" % (
                    end + (1 << 40), 1 << 40)
                out = reader.read_bytes(cut, 1)
                found = blocks.labels(out)
                self.assertEqual(len(found), k + 1)
                self.assertEqual(found[k], (what, None if k == 2 else 0))

    def test_no_dump_before_the_parse_is_whole(self):
        """A refusal in the parse, and yet a dump before it."""
        data, _ = SUMC_RUNS.run(self.SOURCE)
        head, dump, _, _ = head_and_table(data)
        trace = head[:-1].split(b"\n")
        early = b"".join(line + b"\n" for line in trace[:5]) + dump
        out = reader.read_bytes(early + refusal(data, 5), 1)
        self.assertEqual(blocks.labels(out), [None] * 5)
        self.assertIsNone(blocks.refused_label(out))


class Golden(unittest.TestCase):
    def test_every_golden_output(self):
        """Each case's expected output, its heap put at a plausible address: every block
        labelled, as the whole run's dump says where there is one."""
        base = 0x5555_5555_a000
        names = sorted(os.listdir(GOLDEN))
        self.assertTrue(names)
        for name in names:
            case = os.path.join(GOLDEN, name)
            with self.subTest(name):
                with open(os.path.join(case, "expected"), "rb") as f:
                    data = re.sub(rb"HEAP\+([0-9]+)", lambda m: b"%d" % (base + int(m[1])),
                                  f.read())
                with open(os.path.join(case, "status"), "rb") as f:
                    status = int(f.read())
                out = reader.read_bytes(data, status)
                found = blocks.labels(out)
                self.assertEqual(len(found), len(out.blocks))
                self.assertNotIn(None, found)
                if out.statements and len(found) == len(from_dump(out)):
                    self.assertEqual(found, from_dump(out))
                if out.refused is not None:
                    self.assertIsNotNone(blocks.refused_label(out))


if __name__ == "__main__":
    unittest.main()
