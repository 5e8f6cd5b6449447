"""Unit tests of the shared support: the trace rules, the word rules and operand walk, the
model on the documented example run, the ending checks, the evaluation of a source's values
and the driver's tally."""
import contextlib
import io
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sumc_test import driver, evaluate, model, trace, words  # noqa: E402
from sumc_test.trace import EMALLOC as FAILED, refused as ref, served as srv  # noqa: E402
from sumc_test.words import ADD, CONST, FUNC, LOAD, SUB, VAR  # noqa: E402

S = 0x555555559000  # a page-aligned heap start for the synthetic outputs

TRACE_CASES = [  # (name, raw output, normalized output or the text of its first fault)
    ("good run", srv(S + 24, 24) + srv(S + 88, 64) + b"value = 12\n",
     srv(b"HEAP+24", 24) + srv(b"HEAP+88", 64) + b"value = 12\n"),
    ("zero-size block", srv(S, 0) + srv(S + 8, 8), srv(b"HEAP+0", 0) + srv(b"HEAP+8", 8)),
    ("first block off a page boundary", srv(S + 16, 8), "not on a page boundary"),
    ("gap between blocks", b"x\n" + srv(S + 8, 8) + srv(S + 24, 8), "line 3: block starts at"),
    ("overlapping blocks", srv(S + 16, 16) + srv(S + 24, 16), "line 2: block starts at"),
    ("size not a multiple of 8", srv(S + 12, 12), "multiple of 8"),
    ("refused with the current end", srv(S + 16, 16) + ref(S + 16, S + 4112) + FAILED,
     srv(b"HEAP+16", 16) + ref(b"HEAP+16", b"HEAP+4112") + FAILED),
    ("refused with a wrong end", srv(S + 16, 16) + ref(S, S + 64) + FAILED,
     "line 2: refused request reports"),
    ("refused first request", ref(S, S + 8) + FAILED, ref(b"HEAP+0", b"HEAP+8") + FAILED),
    ("refused first request off a page boundary", ref(S + 8, S + 16), "page boundary"),
    ("wrapped-around requested end", ref(S, S - 8) + FAILED,
     ref(b"HEAP+0", b"HEAP+%d" % (trace.MASK - 7)) + FAILED),
    ("requested end off the 8-byte grid", ref(S, S + 5), "multiple of 8 above"),
    ("refused leaves the end", ref(S, S + 16) + srv(S + 8, 8),
     ref(b"HEAP+0", b"HEAP+16") + srv(b"HEAP+8", 8)),
    ("malformed trace line", b"ok\n" + srv(b"0x10", 8), "line 2: malformed"),
    ("stray rdx line", b"rdx address: 5\n", "malformed"),
    ("leading zero", srv(b"0%d" % (S + 8), 8), "malformed"),
    ("address beyond 64 bits", srv(1 << 64, 8), "64 bits"),
    ("heap start below 0", srv(8, 16), "page boundary"),
    ("trace text inside a line is left alone", b"value = [MALLOC] 12\r\n\x00\xff",
     b"value = [MALLOC] 12\r\n\x00\xff"),
]

# Read as a whole run, as the randomized and hostile suites read it.
WHOLE_RUN_CASES = [
    ("refusal, then the error", srv(S + 16, 16) + ref(S + 16, S + 32) + FAILED,
     srv(b"HEAP+16", 16) + ref(b"HEAP+16", b"HEAP+32") + FAILED),
    ("refusal without the error", ref(S, S + 8), "not followed by the allocation error"),
    ("text after the error", ref(S, S + 8) + FAILED + b"x\n", "not followed"),
    ("block after a refusal", ref(S, S + 16) + srv(S + 8, 8), "not followed"),
    ("refusal of nothing", ref(S, S) + FAILED, "not above the current end"),
    ("wrapped-around refusal", ref(S, S - 8) + FAILED, "not above the current end"),
]


class TraceTest(unittest.TestCase):
    def check(self, cases, refusal_last):
        for name, raw, want in cases:
            with self.subTest(name):
                if isinstance(want, str):
                    with self.assertRaisesRegex(trace.TraceError, want):
                        trace.normalized(raw, refusal_last)
                else:
                    self.assertEqual(trace.normalized(raw, refusal_last), want)

    def test_rules(self):
        self.check(TRACE_CASES, False)

    def test_rules_of_a_whole_run(self):
        self.check(WHOLE_RUN_CASES, True)

    def test_base_blocks_and_every_fault(self):
        cases = [
            ("two blocks", srv(S + 24, 24) + b"x\n" + srv(S + 88, 64), S, [(0, 24), (24, 64)], []),
            ("refused first request", ref(S, S + 8) + FAILED, S, [], []),
            ("no trace", b"[ERROR] read failed!\n", None, [], []),
            ("every fault is listed", srv(S + 16, 12) + srv(S + 40, 8), S + 4,
             [(0, 12), (28, 8)], ["heap trace line 1"] * 2 + ["heap trace line 2"]),
        ]
        for name, raw, base, blocks, faults in cases:
            with self.subTest(name):
                t = trace.read_trace(raw)
                self.assertEqual((t.base, t.blocks, [p.split(":")[0] for p in t.problems]),
                                 (base, blocks, faults))


class WordsTest(unittest.TestCase):
    def test_cutting(self):
        cases = [
            ("runs of spaces", words.cut, b"  a  b ", [b"", b"a", b"b"]),
            ("nothing", words.cut, b"", [b""]),
            ("lines of words", words.lines_of_words, b"\n\na = 1\n\n b\n",
             [[b""], [b"a", b"=", b"1"], [b"", b"b"]]),
            ("text ends at NUL", words.lines_of_words, b"a = 1\0\nb = 2\n", [[b"a", b"=", b"1"]]),
        ]
        for name, cut, text, want in cases:
            with self.subTest(name):
                self.assertEqual(cut(text) if cut is words.lines_of_words else cut(text, b" "),
                                 want)

    def test_classify(self):
        got = [words.classify(w) for w in [b"=", b"-", b"+", b"print", b"", b"007", b"x",
                                            b"3x", b"Print", b"putnumber", b"\xb2"]]
        self.assertEqual(got, [LOAD, SUB, ADD, FUNC, CONST, CONST] + [VAR] * 5)

    def test_slots_by_first_appearance(self):
        lines = words.tokens_of(b"b = a + c\na = b + 1\nputnumber d\n")
        self.assertEqual(words.slot_offsets(lines),
                         {b"b": 8, b"a": 16, b"c": 24, b"putnumber": 32, b"d": 40})

    def test_operand_walk(self):
        cases = [  # (source line, operands yielded, the kind expected at the fault or None)
            (b"x =", [], None),
            (b"x = a - 5 + b", [(False, VAR, b"a"), (True, CONST, b"5"), (False, VAR, b"b")], None),
            (b"x = 1 -", [(False, CONST, b"1")], None),
            (b"x = + 1", [], VAR),
            (b"x = 1 - print", [(False, CONST, b"1")], VAR),
            (b"x = 1 2", [(False, CONST, b"1")], ADD),
            (b"x = a = b", [(False, VAR, b"a")], ADD),
            (b"x = a - - b", [(False, VAR, b"a")], VAR),
        ]
        for line, want, fault in cases:
            with self.subTest(line):
                tokens = words.tokens_of(line)[0]
                self.assertTrue(words.is_assignment(tokens))
                got, expected = [], None
                try:
                    got.extend(words.operands(tokens))
                except words.Unexpected as e:
                    expected = e.expected
                self.assertEqual((got, expected), (want, fault))

    def test_what_is_an_assignment(self):
        for line, want in [(b"x = 1", True), (b"x =", True), (b"x", False), (b"1 = x", False),
                           (b"putnumber x", False), (b"= x", False)]:
            with self.subTest(line):
                self.assertEqual(words.is_assignment(words.tokens_of(line)[0]), want)


def dump(*lines):
    out = b"\n---------\nExpr \n---------\n"
    for i, (kind, word) in enumerate(lines):
        out += b"\nToken %d\ntype = %s\nvalue = %s\n" % (i, kind, word)
    return out


class ModelTest(unittest.TestCase):
    def test_the_road_of_a_typical_file(self):
        got = model.model(b"a = 5\nb = a + 3\n", base=S)
        sizes = [24, 64, 24, 24, 16, 24, 32, 8, 8, 8, 48, 16, 8, 8, 8, 8, 64, 48, 80, 48]
        self.assertEqual([size for _, size, _ in got.blocks], sizes)
        ends = [S + sum(sizes[:i + 1]) for i in range(len(sizes))]
        v, op, c = b"variable", b"operator '='", b"const"
        want = b"".join(srv(e, s) for e, s in zip(ends[:-1], sizes[:-1]))
        want += dump((v, b"a"), (op, b"="), (c, b"5"))
        want += dump((v, b"b"), (op, b"="), (v, b"a"), (b"operator '+'", b"+"), (c, b"3"))
        want += srv(ends[-1], 48)
        want += (b"xor rax, rax\nadd rax, 5\nmov [rbp-8], rax\n"
                 b"xor rax, rax\nadd rax, [rbp-8]\nadd rax, 3\nmov [rbp-16], rax\n")
        self.assertEqual((got.out, got.status), (want, 0))

    def test_endings(self):
        cases = [  # (source, how the output ends, status)
            (b"b = a 3\n",
             b"xor rax, rax\nadd rax, [rbp-16]\n\n[LEX_ERROR] expected: operator '+'\n", 1),
            (b"b = + 3\n", b"xor rax, rax\n\n[LEX_ERROR] expected: variable\n", 1),
            (b"", b"\n[LEX_ERROR] undefined: \n", 1),
            (b"x = 1\nputnumber 5\n", b"mov [rbp-8], rax\n\n[LEX_ERROR] undefined: 5\n", 1),
            (b"putnumber x\n", b" bytes\n[FUNC_ERROR]invalid argument\n", 1),
            (b"putnumber x y\n", b" bytes\n[FUNC_ERROR]invalid argument\n", 1),
            (b"x = 1\0\nputnumber 5\n", b"add rax, 1\nmov [rbp-8], rax\n", 0),
        ]
        for data, tail, status in cases:
            with self.subTest(data):
                got = model.model(data)
                self.assertTrue(got.out.endswith(tail), got.out[-100:])
                self.assertEqual(got.status, status)
                self.assertEqual(model.ending_problems(got.out, got.status, data), [])

    def test_refused_block(self):
        got = model.model(b"x = 1\n", base=S, refuse_at=1)
        self.assertEqual((got.out, got.status),
                         (srv(S + 8, 8) + ref(S + 8, S + 72) + FAILED, 1))

    def test_ending_checks_find_faults(self):
        cases = [
            ("status 0 without a store", b"xor rax, rax\n", 0, "ends with"),
            ("store into another target", b"mov [rbp-16], rax\n", 0, "not to the last"),
            ("status 1 without a message", b"mov [rbp-8], rax\n", 1, "no known message"),
            ("two messages", b"[ERROR] read failed!\n[FUNC_ERROR]invalid argument\n", 1,
             "a second error message"),
        ]
        for name, out, status, fault in cases:
            with self.subTest(name):
                self.assertIn(fault, " ".join(model.ending_problems(out, status, b"x = 1\n")))
        token_value = b"value = [ERROR] x\n[FUNC_ERROR]invalid argument\n"
        self.assertEqual(model.ending_problems(token_value, 1), [])

    def test_first_difference(self):
        a = b"x" * 100000 + b"abc"
        self.assertIn("differ at byte 100001", model.first_difference(a, a[:-2] + b"X"))
        self.assertIn("differ at byte 3 (lengths 3 and 4)", model.first_difference(b"abc", b"abcd"))


M63 = 1 << 63

EVALUATE_CASES = [  # (name, source, slots, final values, steps as (line, name, value))
    ("left to right", b"a = 5\nb = a + 3\nc = b - a - 1\n", [b"a", b"b", b"c"], [5, 8, 2],
     [(1, b"a", 5), (2, b"b", 8), (3, b"c", 2)]),
    ("unassigned reads 0, slots by first appearance", b"a = b + 1\nb = 5\nc = b - a\n",
     [b"a", b"b", b"c"], [1, 5, 4], [(1, b"a", 1), (2, b"b", 5), (3, b"c", 4)]),
    ("runs of newlines keep the line numbers", b"a = 1\n\n\nb = a + a\n\n", [b"a", b"b"],
     [1, 2], [(1, b"a", 1), (4, b"b", 2)]),
    ("runs of spaces, no last newline", b"a  =   2 +  3", [b"a"], [5], [(1, b"a", 5)]),
    ("the text ends at NUL", b"a = 1\nb = 2\0\nc = x\n", [b"a", b"b"], [1, 2],
     [(1, b"a", 1), (2, b"b", 2)]),
    ("NUL inside a line cuts the word", b"a = 12\0 + 5\n", [b"a"], [12], [(1, b"a", 12)]),
    ("a trailing operator is ignored", b"a = 5 +\nb = a -\n", [b"a", b"b"], [5, 5],
     [(1, b"a", 5), (2, b"b", 5)]),
    ("no operand", b"a =\n", [b"a"], [0], [(1, b"a", 0)]),
    ("wraps past 2^63", b"x = 9223372036854775807 + 1\ny = 0 - x - 1\n", [b"x", b"y"],
     [-M63, M63 - 1], [(1, b"x", -M63), (2, b"y", M63 - 1)]),
    ("a constant past 64 bits", b"x = 18446744073709551617\n", [b"x"], [1], [(1, b"x", 1)]),
    ("a constant of 5000 digits", b"x = 1" + b"0" * 4999 + b" + 3\n", [b"x"], [3], [(1, b"x", 3)]),
    ("leading zeros, and a CR is part of a word", b"x = 007\ny = x\r\n",
     [b"x", b"y", b"x\r"], [7, 0, 0], [(1, b"x", 7), (2, b"y", 0)]),
]

NOT_EVALUABLE = [  # (name, source, the line at fault)
    ("an empty first line is a statement", b"\na = 1\n", 1),
    ("an empty text", b"", 1),
    ("a leading space makes an empty first word", b"a = 1\n b = 2\n", 2),
    ("a call", b"a = 1\nputnumber a\n", 2),
    ("two operands in a row", b"a = 1\n\nb = 1 2\n", 3),
    ("an operator first", b"a = + 1\n", 1),
    ("a constant target", b"1 = 2\n", 1),
]


class EvaluateTest(unittest.TestCase):
    def test_values_and_steps(self):
        for name, source, slots, values, steps in EVALUATE_CASES:
            with self.subTest(name):
                got = evaluate.evaluate(source)
                self.assertEqual((got.slots, got.values, [s[:3] for s in got.steps]),
                                 (slots, values, steps))
                self.assertEqual(len(evaluate.statement_texts(source)), len(got.steps))

    def test_not_evaluable(self):
        for name, source, line in NOT_EVALUABLE:
            with self.subTest(name):
                with self.assertRaises(evaluate.NotEvaluable) as e:
                    evaluate.evaluate(source)
                self.assertEqual(e.exception.line, line)

    def test_per_operand(self):
        got = evaluate.evaluate(b"x = 9223372036854775807 + 1 - y\ny = x - 5\n")
        first, second = got.steps
        self.assertEqual([(op.subtract, op.word, op.value, op.wrapped) for op in first.operands],
                         [(False, b"9223372036854775807", M63 - 1, False), (False, b"1", 1, True),
                          (True, b"y", 0, False)])
        self.assertEqual(first.rax(), [0, M63 - 1, -M63, -M63, -M63])
        self.assertEqual(second.code(got.offsets), [b"xor rax, rax", b"add rax, [rbp-8]",
                                                    b"sub rax, 5", b"mov [rbp-16], rax"])
        self.assertTrue(got.wrapped)
        self.assertFalse(evaluate.evaluate(b"x = 0 - 1\n").wrapped)

    def test_the_model_code_runs_to_the_evaluation(self):
        """Both read the source on their own: the model's code, run, must give rax and
        the values the evaluation gives; a changed instruction is found."""
        source = b"a = b + 1\nb = 5 - a\n\nc = b - a + 2147483647 + b\na = a - 1 +\n"
        got = evaluate.evaluate(source)
        code = evaluate.code_of(model.model(source).out)
        self.assertEqual(code, [line for step in got.steps for line in step.code(got.offsets)])
        self.assertEqual(evaluate.code_problems(code, got), [])
        for k, new in [(1, b"add rax, 2"), (3, b"mov [rbp-16], rax"), (7, b"add rax, 1")]:
            with self.subTest(new):
                bad = code[:k] + [new] + code[k + 1:]
                self.assertNotEqual(evaluate.code_problems(bad, got), [])
        self.assertIn("instructions", " ".join(evaluate.code_problems(code[:-1], got)))


class TallyTest(unittest.TestCase):
    def finish(self, results, skips=0, **kw):
        tally, out = driver.Tally(**kw), io.StringIO()
        with contextlib.redirect_stdout(out):
            for name, problems in results:
                tally.add_result((name, problems, ["the source"]))
            for i in range(skips):
                tally.add_result((f"s{i}", driver.Skip("not here")))
            status = tally.finish()
        return status, out.getvalue()

    def test_statuses_and_closing_line(self):
        cases = [  # (results, skips, status, closing line)
            ([("a", []), ("b", [])], 0, 0, "2 passed, 0 failed"),
            ([("a", []), ("b", ["wrong"])], 0, 1, "1 passed, 1 failed"),
            ([], 1, driver.SKIPPED, "0 passed, 0 failed, 1 skipped"),
            ([("a", [])], 1, 0, "1 passed, 0 failed, 1 skipped"),
            ([("a", ["wrong"])], 1, 1, "0 passed, 1 failed, 1 skipped"),
        ]
        for results, skips, status, last in cases:
            with self.subTest(last):
                got, out = self.finish(results, skips)
                self.assertEqual((got, out.splitlines()[-1]), (status, last))

    def test_skip_names_its_reason(self):
        _, out = self.finish([], skips=1)
        self.assertEqual(out.splitlines()[0], "skip s0: not here")

    def test_failures_shown_with_detail_up_to_the_limit(self):
        _, out = self.finish([("a", ["p1", "p2"]), ("b", ["p3"]), ("c", [])], shown=1,
                             show_passes=False)
        self.assertEqual(out, "FAIL a\n    the source\n    p1\n    p2\n1 passed, 2 failed\n")

    def test_guarded_check(self):
        def broken():
            raise KeyError("k")

        def absent():
            raise driver.Skip("not here")

        self.assertEqual(driver.guarded(lambda: ["p"]), ["p"])
        self.assertEqual(driver.guarded(broken), ["check raised KeyError: 'k'"])
        with self.assertRaises(driver.Skip):
            driver.guarded(absent)


if __name__ == "__main__":
    unittest.main()
