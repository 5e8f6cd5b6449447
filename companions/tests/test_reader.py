"""The reader of sumc's output: what it gives, fed in any chunks, and what it refuses."""
import unittest

from fixtures import FUNC_ERROR, LEX_ERROR, OPEN_FAILED, TWO
from sumc_companions import reader
from sumc_test import shapes

CHUNKS = (1, 2, 3, 7, 64, 1000, 1 << 20)


def read(data, status, chunk=1 << 20):
    r = reader.Reader()
    for i in range(0, len(data), chunk):
        r.feed(data[i:i + chunk])
    return r.finish(status)


def summary(out):
    return ([s.tokens for s in out.statements], [(s.code, s.complete) for s in out.statements],
            out.slots, out.blocks, out.refused, out.message, out.stopped, out.ended)


def shape_line(data, status, chunk):
    """The line number of the ShapeError reading data raises, or None."""
    try:
        read(data, status, chunk)
    except reader.ShapeError as e:
        return e.line
    return None


class Translation(unittest.TestCase):
    def test_two_statements(self):
        out = read(TWO, 0)
        self.assertEqual([s.tokens for s in out.statements], [
            [(b"variable", b"a"), (b"operator '='", b"="), (b"const", b"5")],
            [(b"variable", b"b"), (b"operator '='", b"="), (b"variable", b"a"),
             (b"operator '+'", b"+"), (b"const", b"3")]])
        self.assertEqual([s.code for s in out.statements], [
            [b"xor rax, rax", b"add rax, 5", b"mov [rbp-8], rax"],
            [b"xor rax, rax", b"add rax, [rbp-8]", b"add rax, 3", b"mov [rbp-16], rax"]])
        self.assertEqual(out.slots, [b"a", b"b"])
        # 19 blocks of the load and the parse, then the variable table's.
        self.assertEqual([size for _, size in out.blocks],
                         [b"24", b"64", b"24", b"24", b"16", b"24", b"32", b"8", b"8", b"8",
                          b"48", b"16", b"8", b"8", b"8", b"8", b"64", b"48", b"80", b"48"])
        self.assertEqual((out.message, out.stopped, out.ended), (None, None, True))

    def test_any_chunks_read_alike(self):
        for data, status in ((TWO, 0), (LEX_ERROR, 1), (FUNC_ERROR, 1), (OPEN_FAILED, 1)):
            whole = summary(read(data, status))
            for chunk in CHUNKS:
                with self.subTest(data=data[-20:], chunk=chunk):
                    self.assertEqual(summary(read(data, status, chunk)), whole)


class Failures(unittest.TestCase):
    def test_lex_error_names_the_statement(self):
        out = read(LEX_ERROR, 1)
        self.assertEqual(out.message, b"[LEX_ERROR] expected: variable")
        # `a = 1` and `b = a +` ran; sumc stopped in `x = - 1`.
        self.assertEqual(out.stopped, 2)
        self.assertEqual([s.complete for s in out.statements], [True, True, False, False])
        self.assertEqual(out.statements[2].code, [b"xor rax, rax"])

    def test_func_error(self):
        out = read(FUNC_ERROR, 1)
        self.assertEqual((out.message, out.stopped, out.ended),
                         (b"[FUNC_ERROR]invalid argument", 1, True))

    def test_runtime_message_runs_to_the_end(self):
        out = read(OPEN_FAILED, 1)
        self.assertEqual(out.message, b"[ERROR] open failed: /nonexistent/no\n[x] y.src")
        self.assertEqual((out.statements, out.stopped), ([], None))

    def test_refused_block(self):
        head = TWO[:TWO.index(b"\n\n") + 1]
        data = head + b"[MALLOC] ERROR rax address: 8\nrdx address: 16[ERROR] Malloc fialed!\n"
        out = read(data, 1)
        self.assertEqual((out.refused, out.message), ((b"8", b"16"), b"[ERROR] Malloc fialed!"))

    def test_cut_short_at_every_line(self):
        """Cut after any line, in any section: a success is refused as ending early, a
        failure gives no message."""
        lines = TWO.split(b"\n")[:-1]
        for k in range(len(lines)):
            cut = b"".join(line + b"\n" for line in lines[:k])
            for chunk in (1, 1 << 20):
                with self.subTest(lines=k, chunk=chunk):
                    self.assertIsNotNone(shape_line(cut, 0, chunk))
                    out = read(cut, 1, chunk)
                    self.assertEqual((out.message, out.ended), (None, False))
            # A last line without its newline.
            if k:
                self.assertIsNotNone(shape_line(cut[:-1], 0, 1 << 20))


def odd_lines():
    """The shared table of lines of another shape in every section, and a line after
    sumc's message."""
    return shapes.odd_lines(TWO) + [
        ("after_message", FUNC_ERROR + b"xor rax, rax\n", FUNC_ERROR.count(b"\n") + 1)]


class Refused(unittest.TestCase):
    def test_a_line_of_another_shape_in_each_section(self):
        for name, data, number in odd_lines():
            for chunk in CHUNKS:
                with self.subTest(name, chunk=chunk):
                    self.assertEqual(shape_line(data, 0 if "message" not in name else 1, chunk),
                                     number)


if __name__ == "__main__":
    unittest.main()
