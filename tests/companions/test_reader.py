"""The reader of sumc's output: what it gives, fed in any chunks, what it refuses, code
that does not follow its tokens among it, and readers in many threads at once."""
import importlib.util
import re
import sys
import threading
import unittest

from fixtures import FUNC_ERROR, LEX_ERROR, OPEN_FAILED, TWO
from sumc_companions import reader
from sumc_test import evaluate, model, shapes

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

    def test_names_that_are_not_utf8(self):
        """A name's bytes are kept as sumc wrote them, whatever their encoding."""
        out = read(TWO.replace(b"value = a\n", b"value = \xff\xe9\n"), 0)
        self.assertEqual(out.slots, [b"\xff\xe9", b"b"])
        self.assertEqual(out.statements[1].tokens[2], (b"variable", b"\xff\xe9"))

    def test_trace_numbers_as_sumc_wrote_them(self):
        """Each block's address and size read back as the trace's digits, at any edge of
        64 bits and past it, in the first piece the reader takes or a later one."""
        lines = TWO.split(b"\n")
        for line in (0, 9):
            for address, size in ((b"0", b"0"), (b"18446744073709551615", b"8"),
                                  (b"18446744073709551616", b"18446744073709551616"),
                                  (b"1" + b"0" * 40, b"24")):
                data = b"\n".join(lines[:line] + [b"[MALLOC] INFO new address: %s allocated "
                                                  b"%s bytes" % (address, size)]
                                  + lines[line + 1:])
                for chunk in (7, 1 << 20):
                    with self.subTest(line=line, address=address, size=size, chunk=chunk):
                        out = read(data, 0, chunk)
                        self.assertEqual(list(out.blocks), re.findall(
                            rb"address: ([0-9]+) allocated ([0-9]+)", data))
                        self.assertEqual(out.blocks[line], (address, size))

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


# Why each line of odd_lines() is refused, as the message says it after its number.
TRACE_TEXT, DUMP_TEXT = "unexpected text in the trace", "unexpected text in the dump"
NOT_CODE = "not an instruction of an assignment in the code"
REASONS = {
    "trace_word": TRACE_TEXT, "trace_zero": TRACE_TEXT, "trace_size_zero": TRACE_TEXT,
    "trace_no_digits": TRACE_TEXT, "trace_space": TRACE_TEXT, "trace_not_utf8": TRACE_TEXT,
    "trace_end": TRACE_TEXT,
    "dump_rule": "expected a line header or the next token in the dump",
    "dump_expr": "expected a line header in the dump",
    "dump_token": "expected the next token's number in the dump",
    "dump_token_zero": "expected a line header or the next token in the dump",
    "dump_type": "expected a token's type in the dump",
    "dump_value": "expected a token's value in the dump",
    "dump_gap": DUMP_TEXT, "dump_gap_missing": DUMP_TEXT, "table_block": DUMP_TEXT,
    "code_name": NOT_CODE, "code_register": NOT_CODE, "code_directive": NOT_CODE,
    "code_negative": NOT_CODE, "code_leading_space": NOT_CODE,
    "code_second_xor": "a second xor in one statement's code in the code",
    "code_store_first": "a store before the xor in the code",
    "code_extra": "more code than statements in the code",
    "after_message": "a line after sumc's message in the end",
}


class Refused(unittest.TestCase):
    def test_a_line_of_another_shape_in_each_section(self):
        for name, data, number in odd_lines():
            status = 0 if "message" not in name else 1
            for chunk in CHUNKS:
                with self.subTest(name, chunk=chunk):
                    self.assertEqual(shape_line(data, status, chunk), number)
            with self.subTest(name, reason=True):
                with self.assertRaises(reader.ShapeError) as caught:
                    read(data, status)
                self.assertEqual(str(caught.exception), "unexpected line %d in the output of "
                                 "sumc (%s)" % (number, REASONS[name]))


def code_of(source):
    """Each statement's code as the evaluation of source gives it."""
    got = evaluate.evaluate(source)
    return [step.code(got.offsets) for step in got.steps]


# Sources sumc translates, in the shapes it really writes: a trailing operator, an empty
# right side, an assignment to the call's name, odd bytes in names, long constants.
TRANSLATED = [
    b"a = 5\nb = a + 3\nc = b - a - 1\n",
    b"x = a +\ny = 1 -\nz =\n",
    b"putnumber =\nprint2 = putnumber + 1\n",
    b"\xc3\xa9 = 3\nrax, = \xc3\xa9 - 007\n[rbp-8] = rax, + [rbp-8]\nx\r = 1\r\n",
    b"big = 99999999999999999999999 + 0\n\n\nq = big - big\n",
    b"a = 1\0\nputnumber a\n",
]

# Sources sumc stops in: the message, and the index of the statement it stops in.
STOPPED = [
    (b"a = 1\nb = a c\nc = 2\n", b"[LEX_ERROR] expected: operator '+'", 1),
    (b"x = a + - b\n", b"[LEX_ERROR] expected: variable", 0),
    (b"x = = 1\n", b"[LEX_ERROR] expected: variable", 0),
    (b"x = print\n", b"[LEX_ERROR] expected: variable", 0),
    (b"a = 1\nputnumber a\n", b"[FUNC_ERROR]invalid argument", 1),
    (b"a = 1\nputnumber a b\n", b"[FUNC_ERROR]invalid argument", 1),
    (b"putnumber 5\n", b"[LEX_ERROR] undefined: 5", 0),
    (b"a = 1\nfoo a\n", b"[LEX_ERROR] undefined: foo", 1),
    (b"\na = 1\n", b"[LEX_ERROR] undefined: ", 0),
    (b"a = 1\n b = 2\n", b"[LEX_ERROR] undefined: ", 1),
]


class SumcsShapes(unittest.TestCase):
    def test_translations_read_as_their_code(self):
        for source in TRANSLATED:
            data = model.model(source).out
            for chunk in CHUNKS:
                with self.subTest(source, chunk=chunk):
                    out = read(data, 0, chunk)
                    self.assertEqual([s.code for s in out.statements], code_of(source))
                    self.assertEqual((out.message, out.stopped), (None, None))

    def test_stops_read_with_their_message(self):
        for source, message, stopped in STOPPED:
            got = model.model(source)
            self.assertEqual(got.status, 1)
            for chunk in CHUNKS:
                with self.subTest(source, chunk=chunk):
                    out = read(got.out, 1, chunk)
                    self.assertEqual((out.message, out.stopped), (message, stopped))


GOOD = model.model(b"a = 5\nb = a + 3\nc = b - a - 1\n").out  # slots a 8, b 16, c 24
CALL = model.model(b"a = 5\nputnumber a\n").out
UNDEFINED = model.model(b"a = 1\nfoo a\n").out
STOP = model.model(b"a = 1\nb = a c\n").out


def changed(out, old, new, nth=0, at=0):
    """out with the nth line run equal to old made new; and the number of the line at
    index at in new."""
    pos = -1
    for _ in range(nth + 1):
        pos = (b"\n" + out).index(b"\n" + old + b"\n", pos + 1)
    return out[:pos] + new + out[pos + len(old):], out.count(b"\n", 0, pos) + 1 + at


def tokens_of_statement(out, k):
    """The lines of the kth statement's tokens, from its first Token line to its last
    value line."""
    start = -1
    for _ in range(k + 1):
        start = out.index(b"---------\nExpr \n---------\n\n", start + 1)
    start += len(b"---------\nExpr \n---------\n\n")
    end = out.find(b"\n\n---------\nExpr", start)
    return out[start:end if end >= 0 else out.index(b"\n[MALLOC]", start)]


# name, output, status, (old line(s), new line(s), which occurrence, the faulty line in new)
FAKES = [
    ("slot_off_the_grid", GOOD, 0, (b"add rax, [rbp-8]", b"add rax, [rbp-4]", 0, 0)),
    ("slot_past_the_table", GOOD, 0, (b"add rax, [rbp-8]", b"add rax, [rbp-800]", 0, 0)),
    ("slot_zero", GOOD, 0, (b"add rax, [rbp-8]", b"add rax, [rbp-0]", 0, 0)),
    ("slot_with_a_leading_zero", GOOD, 0, (b"add rax, [rbp-8]", b"add rax, [rbp-08]", 0, 0)),
    ("another_variables_slot", GOOD, 0, (b"sub rax, [rbp-8]", b"sub rax, [rbp-16]", 0, 0)),
    ("store_past_the_table", GOOD, 0, (b"mov [rbp-24], rax", b"mov [rbp-400], rax", 0, 0)),
    ("store_off_the_grid", GOOD, 0, (b"mov [rbp-8], rax", b"mov [rbp-12], rax", 0, 0)),
    ("store_into_another_slot", GOOD, 0, (b"mov [rbp-16], rax", b"mov [rbp-8], rax", 0, 0)),
    ("constant_changed", GOOD, 0, (b"add rax, 3", b"add rax, 4", 0, 0)),
    ("constant_not_as_written", GOOD, 0, (b"add rax, 5", b"add rax, 05", 0, 0)),
    ("add_after_minus", GOOD, 0, (b"sub rax, 1", b"add rax, 1", 0, 0)),
    ("sub_after_plus", GOOD, 0, (b"add rax, 3", b"sub rax, 3", 0, 0)),
    ("sub_for_the_first_operand", GOOD, 0, (b"add rax, 5", b"sub rax, 5", 0, 0)),
    ("operand_missing", GOOD, 0, (b"add rax, 3\nmov [rbp-16], rax", b"mov [rbp-16], rax", 0, 0)),
    ("operand_extra", GOOD, 0, (b"add rax, 3", b"add rax, 3\nadd rax, 3", 0, 1)),
    ("operands_swapped", GOOD, 0,
     (b"add rax, [rbp-8]\nadd rax, 3", b"add rax, 3\nadd rax, [rbp-8]", 0, 0)),
    ("variable_named_equals", GOOD, 0,
     (b"type = variable\nvalue = a", b"type = variable\nvalue = =", 0, 1)),
    ("variable_named_by_digits", GOOD, 0,
     (b"type = variable\nvalue = a", b"type = variable\nvalue = 12", 0, 1)),
    ("variable_named_print", GOOD, 0,
     (b"type = variable\nvalue = a", b"type = variable\nvalue = print", 0, 1)),
    ("variable_without_a_name", GOOD, 0,
     (b"type = variable\nvalue = a", b"type = variable\nvalue = ", 0, 1)),
    ("constant_named_by_a_letter", GOOD, 0,
     (b"type = const\nvalue = 5", b"type = const\nvalue = x", 0, 1)),
    ("operator_of_another_word", GOOD, 0,
     (b"type = operator '+'\nvalue = +", b"type = operator '+'\nvalue = -", 0, 1)),
    ("value_holding_nul", GOOD, 0,
     (b"type = variable\nvalue = a", b"type = variable\nvalue = a\0", 0, 1)),
    ("code_for_a_call", CALL, 0,
     (b"[FUNC_ERROR]invalid argument", b"xor rax, rax\nmov [rbp-8], rax", 0, 0)),
    ("call_stop_for_an_undefined_name", UNDEFINED, 1,
     (b"\n[LEX_ERROR] undefined: foo", b"[FUNC_ERROR]invalid argument", 0, 0)),
    ("another_undefined_name", UNDEFINED, 1,
     (b"[LEX_ERROR] undefined: foo", b"[LEX_ERROR] undefined: a", 0, 0)),
    ("undefined_for_a_call", CALL, 1,
     (b"[FUNC_ERROR]invalid argument", b"\n[LEX_ERROR] undefined: putnumber", 0, 1)),
    ("another_expected_kind", STOP, 1,
     (b"[LEX_ERROR] expected: operator '+'", b"[LEX_ERROR] expected: variable", 0, 0)),
    ("stopped_code_short", STOP, 1,
     (b"xor rax, rax\nadd rax, [rbp-8]", b"xor rax, rax", 0, 2)),
    ("stopped_code_off", STOP, 1, (b"add rax, [rbp-8]", b"add rax, [rbp-16]", 0, 0)),
    ("stopped_code_past_the_fault", STOP, 1,
     (b"add rax, [rbp-8]", b"add rax, [rbp-8]\nadd rax, [rbp-8]", 0, 1)),
    ("store_where_sumc_stops", STOP, 0,
     (b"\n[LEX_ERROR] expected: operator '+'", b"mov [rbp-16], rax", 0, 0)),
    ("lex_stop_without_code", UNDEFINED, 1,
     (b"\n[LEX_ERROR] undefined: foo", b"\n[LEX_ERROR] expected: variable", 0, 1)),
]


def fakes():
    """(name, data, status, the faulty line's number) of every fake output."""
    cases = [(name, *changed(out, *change), status) for name, out, status, change in FAKES]
    # A line header without tokens: before another header (the fault), and before the
    # variables' block (the fault).
    data = GOOD.replace(b"\n" + tokens_of_statement(GOOD, 1) + b"\n", b"")
    third = data.index(b"---------\nExpr ", data.index(b"---------\nExpr ") + 1)
    third = data.index(b"---------\nExpr ", third + 1)
    cases.append(("statement_without_tokens", data, data.count(b"\n", 0, third) + 1, 0))
    data = GOOD.replace(b"\n" + tokens_of_statement(GOOD, 2), b"")
    table = data.index(b"xor rax, rax") - 1
    cases.append(("last_statement_without_tokens", data, data.count(b"\n", 0, table) + 1, 0))
    return [(name, data, status, line) for name, data, line, status in cases]


class CodeFollowsTokens(unittest.TestCase):
    def test_fakes_are_refused_at_their_line(self):
        for name, data, status, line in fakes():
            for chunk in CHUNKS:
                with self.subTest(name, chunk=chunk):
                    self.assertEqual(shape_line(data, status, chunk), line)


class OnlyShapeErrors(unittest.TestCase):
    def test_a_line_dropped_doubled_or_swapped(self):
        """Real outputs with any line dropped, doubled or swapped with the next read as
        an output or a ShapeError, never another exception."""
        outputs = [model.model(source).out for source in TRANSLATED] + \
            [model.model(source).out for source, _, _ in STOPPED]
        for out in outputs:
            lines = out.split(b"\n")
            for i in range(len(lines)):
                for changed_lines in (lines[:i] + lines[i + 1:], lines[:i + 1] + lines[i:],
                                      lines[:i] + lines[i + 1:i + 2] + lines[i:i + 1]
                                      + lines[i + 2:]):
                    data = b"\n".join(changed_lines)
                    for status in (0, 1):
                        for chunk in (7, reader.CHUNK):
                            shape_line(data, status, chunk)


def long_statement(tokens):
    """A source of one assignment of about tokens tokens, and its output."""
    source = b"v = " + b" + ".join(b"x%d" % (k % 37) if k % 3 else b"%d" % k
                                   for k in range((tokens - 1) // 2)) + b"\n"
    return source, model.model(source).out


class Threads(unittest.TestCase):
    def test_readers_at_once(self):
        """16 threads each read an output of a long statement, all at once, in readers
        of a freshly loaded module (as every process starts); every result must be its
        own statement's."""
        cases = [long_statement(1500 + 300 * k) for k in range(16)]
        module = importlib.util.find_spec("sumc_companions.reader")
        interval = sys.getswitchinterval()
        sys.setswitchinterval(1e-6)
        try:
            for _ in range(20):
                fresh = importlib.util.module_from_spec(module)
                module.loader.exec_module(fresh)
                results = [None] * len(cases)
                start = threading.Barrier(len(cases))

                def run(k):
                    start.wait()
                    try:
                        r = fresh.Reader()
                        r.feed(cases[k][1])
                        results[k] = r.finish(0).statements[0].code
                    except Exception as e:  # noqa: BLE001 -- the failure is the result
                        results[k] = e
                threads = [threading.Thread(target=run, args=(k,)) for k in range(len(cases))]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                for k, (source, _) in enumerate(cases):
                    self.assertEqual(results[k], code_of(source)[0], f"thread {k}")
        finally:
            sys.setswitchinterval(interval)


class SourceLines(unittest.TestCase):
    def test_a_statement_holds_its_source_line_for_its_reader(self):
        statement = read(TWO, 0).statements[1]
        self.assertEqual((statement.line, statement.text), (None, b""))
        statement.line, statement.text = 2, b"b = a + 3"
        self.assertEqual((statement.line, statement.text, statement.target),
                         (2, b"b = a + 3", b"b"))


if __name__ == "__main__":
    unittest.main()
