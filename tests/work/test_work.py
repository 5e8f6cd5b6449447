"""sumc's work as steps, checked against a reading of the source and of the output made
here, apart from the steps' own: the golden cases, random sources and every error kind;
sumc-run --explain against sumc's own output; the answer's work through the server."""
import http.client
import json
import os
import random
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

import sumc_companions
from sumc_companions import blocks, linemap, reader, server, tools, translation, work

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from sumc_test import answer_rows  # noqa: E402
from sumc_test.answer_rows import rows  # noqa: E402
from sumc_test.model import model, sized_cut  # noqa: E402
from sumc_test.trace import normalized  # noqa: E402
from sumc_test.words import VAR, Unexpected, classify, operands  # noqa: E402

BESIDE = os.path.dirname(os.path.dirname(os.path.abspath(sumc_companions.__file__)))
SUMC = tools.find_sumc(BESIDE)
SUMC_RUN = os.path.join(os.path.dirname(SUMC), "sumc-run")
GOLDEN = os.path.join(HERE, "..", "golden", "cases")
# The phase of each kind of block, by the names the model gives its blocks.
PHASE_OF_BLOCK = {"text": "source", "context": "expressions", "line list": "lines",
                  "line": "lines", "word-list table": "words", "word list": "words",
                  "word": "words", "expressions": "expressions", "tokens": "tokens",
                  "variables": "variables"}
REQUEST = re.compile(r"(\d+) bytes? and a NUL: (\d+)")
UNREAD = re.compile(r"(\d+) to (\d+) bytes and a NUL, rounded up to (\d+)$")
LAST_NUMBER = re.compile(r"(\d+)$")
SLOT = re.compile(r"slot \[rbp-(\d+)\]$")


class Run:
    def __init__(self, data, args=None, stdin=None, limit=None):
        self.data, self.args, self.stdin, self.limit = data, args, stdin, limit


def sumc(path, stdin=None, limit=None):
    """sumc's output and status on path."""
    def limited():
        resource.setrlimit(resource.RLIMIT_DATA, (limit, limit))
    p = subprocess.run([SUMC, path], input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60,
                       stdin=None if stdin is not None else subprocess.DEVNULL,
                       preexec_fn=limited if limit else None)
    return p.stdout, p.returncode


def read(raw, status, source):
    out = reader.read_bytes(raw, status)
    translation.place(out, source)
    return out


def steps_of(out, source):
    """work.steps as a command asks for them: with the blocks' labels and source's lines
    (none for a source not known)."""
    lines = None if source is None else linemap.source_lines(source)
    return work.steps(out, blocks.labels(out), source, lines)


# ---------------------------------------------------------------- the source, read here

def lines_at(data):
    """(number, start, text) of each of sumc's lines, byte offsets into data."""
    text = data.split(b"\0", 1)[0]
    found = [(1, 0, re.match(rb"[^\n]*", text)[0])]
    for m in re.finditer(rb"\n+([^\n]+)", text):
        found.append((text.count(b"\n", 0, m.start(1)) + 1, m.start(1), m[1]))
    return found


def words_at(line):
    """(start, word) of each word of a line."""
    found = [] if line[:1] not in (b"", b" ") else [(0, b"")]
    return found + [(m.start(), m[0]) for m in re.finditer(rb"[^ ]+", line)]


class Reading:
    """What the source and the output say, read here: each step's phase, what it points
    at, and where it stands."""

    def __init__(self, data, raw, status):
        self.data = data
        self.lines = lines_at(data) if data is not None else None
        self.words = [words_at(t) for _, _, t in self.lines] if data is not None else None
        served = re.findall(rb"new address: \d+ allocated (\d+) bytes\n", raw)
        self.sizes = list(map(int, served))
        refused = b"[MALLOC] ERROR" in raw
        self.modelled = model(data, refuse_at=len(served) if refused else None) \
            if data is not None else None
        self.raw, self.status = raw, status

    def expected(self):
        """(phase, block, statement, instruction) of every step, in order."""
        found = []
        kinds = [what for _, _, what in self.modelled.blocks] if self.modelled else \
            ["text"] * len(self.sizes)
        dumps = len(re.findall(rb"^Expr $", self.raw, re.M))
        for b, what in enumerate(kinds):
            if what == "variables":
                found += [("dump", None, i, None) for i in range(dumps)]
            found.append((PHASE_OF_BLOCK[what], b, None, None))
            if what == "variables":
                found += [("variables", b, None, None)] * sum(
                    classify(w) == VAR for ws in self.words for _, w in ws)
        if "variables" not in kinds:
            found += [("dump", None, i, None) for i in range(dumps)]
        code = re.findall(rb"^(xor|add|sub|mov) .*$", self.raw, re.M)
        statement = -1
        for n, line in enumerate(code):
            if line == b"xor":
                statement, k = statement + 1, 0
            found.append(("code", None, statement, k))
            k += 1
        if self.status == 1:
            found.append(("error", None, None, None))
        return found


class Checks(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sumc-work-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def write(self, data):
        """The path of a file holding data (None: no file)."""
        path = os.path.join(self.dir, "source")
        if data is not None:
            with open(path, "wb") as f:
                f.write(data)
        return path

    def check(self, data, raw, status, label, read_as=None):
        """Everything the steps say of a source against the reading made here; read_as:
        the bytes sumc read when the steps are not given them."""
        out = read(raw, status, data)
        found = steps_of(out, data)
        self.assertIsNotNone(found, label)
        got = [(s.phase, s.block, s.statement, s.instruction) for s in found]
        seen = Reading(data if read_as is None else read_as, raw, status)
        want = seen.expected()
        if status == 1 and want[-1][0] == "error":
            # The stop names its statement where it stands in one.
            self.assertEqual(got[-1][0], "error", label)
            got[-1] = got[-1][:2] + (None, None)
        self.assertEqual(got, want, label)
        for step in found:
            self.assertIn(step.phase, work.PHASES)
            self.assertNotIn("\n", step.says)
            self.assertNotIn("\r", step.says)
            if step.block is not None and step.phase != "variables" or \
                    step.phase == "variables" and step.word is None:
                self.assertEqual(int(LAST_NUMBER.search(step.says)[1]),
                                 seen.sizes[step.block], f"{label}: {step.says}")
        if data is not None:
            self.check_places(data, found, seen, label)
        else:
            self.check_unread(found, seen, label)
        return found

    def check_unread(self, found, seen, label):
        """Without the source, a copy's size says how many bytes it can hold."""
        for step in found:
            if "a NUL" in step.says:
                size = seen.sizes[step.block]
                self.assertRegex(step.says, UNREAD, label)
                self.assertEqual(UNREAD.search(step.says).groups(),
                                 (str(size - 8), str(size - 1), str(size)), label)

    def check_places(self, data, found, seen, label):
        text = data.split(b"\0", 1)[0]
        modelled = iter(seen.modelled.blocks)
        requests = self.requests(data, text, seen)
        for step in found:
            where = f"{label}: {step.says}"
            if step.block is not None and step.phase != "variables" or \
                    step.phase == "variables" and step.word is None:
                what = next(modelled)[2]
                asked = REQUEST.search(step.says)
                if what in requests:
                    self.assertIsNotNone(asked, where)
                    self.assertEqual(int(asked[2]), requests[what].pop(0), where)
                    self.assertEqual(int(asked[1]) + 1, int(asked[2]), where)
                if what == "line" or what == "word list":
                    i = self.line_index(seen, step.line)
                    self.assertEqual(data[step.start:step.end], seen.lines[i][2], where)
            if step.word is not None:
                i = self.line_index(seen, step.line)
                at, word = seen.words[i][step.word]
                start = seen.lines[i][1] + at
                self.assertEqual((step.start, step.end), (start, start + len(word)), where)
                self.assertEqual(data[step.start:step.end], word, where)
                if step.phase == "words":
                    self.assertIn(f'word "', step.says, where)
            if step.phase == "variables" and step.word is not None:
                word = data[step.start:step.end]
                self.assertEqual(int(SLOT.search(step.says)[1]), self.slots(seen)[word], where)
            if step.phase == "code" and step.instruction:
                code = out_code(seen.raw)[(step.statement, step.instruction)]
                word = data[step.start:step.end]
                if code.startswith(b"mov"):
                    self.assertEqual(step.word, 0, where)
                if classify(word) == VAR:
                    self.assertIn(b"[rbp-%d]" % self.slots(seen)[word], code, where)
                else:
                    self.assertTrue(code.endswith(b", " + word), where)
            if step.phase == "error" and step.line is not None:
                self.check_stop(seen, step, where)
        if found and found[0].phase == "source":
            self.assertEqual((found[0].start, found[0].end), (0, len(data)))

    def requests(self, data, text, seen):
        """The size each copy requests, in the order taken, by the kind of block."""
        lines = sized_cut(text, b"\n")
        return {"text": [len(data) + 1], "line": [size for _, size in lines],
                "word": [size for line, _ in lines for _, size in sized_cut(line, b" ")]}

    def slots(self, seen):
        slots = {}
        for ws in seen.words:
            for _, w in ws:
                if classify(w) == VAR:
                    slots.setdefault(w, 8 * (len(slots) + 1))
        return slots

    def line_index(self, seen, number):
        return [n for n, _, _ in seen.lines].index(number)

    def check_stop(self, seen, step, where):
        """The word a stop names is the one sumc's message is about."""
        i = self.line_index(seen, step.line)
        words = [w for _, w in seen.words[i]]
        message = seen.raw.rstrip(b"\n").rsplit(b"\n", 1)[-1]
        word = seen.data[step.start:step.end] if step.word is not None else None
        if message.startswith(b"[LEX_ERROR] expected"):
            try:
                list(operands([(classify(w), w) for w in words]))
                self.fail(f"{where}: no token out of place")
            except Unexpected as e:
                self.assertEqual(word, e.word, where)
        elif message.startswith(b"[LEX_ERROR] undefined: "):
            self.assertEqual(word, message[len(b"[LEX_ERROR] undefined: "):], where)


def out_code(raw):
    """Each instruction line of raw by (statement, instruction)."""
    found, statement, k = {}, -1, 0
    for line in re.findall(rb"^(?:xor|add|sub|mov) .*$", raw, re.M):
        if line.startswith(b"xor"):
            statement, k = statement + 1, 0
        found[(statement, k)] = line
        k += 1
    return found


# ---------------------------------------------------------------- the cases

def _read(path, mode="rb"):
    if not os.path.exists(path):
        return None
    with open(path, mode) as f:
        return f.read()


def golden_cases():
    """(name, Run) of every golden case that reads a source sumc is given."""
    for name in sorted(os.listdir(GOLDEN)):
        d = os.path.join(GOLDEN, name)
        args = _read(os.path.join(d, "args"))
        args = args.split(b"\n")[:-1] if args is not None else None
        if args is not None and len(args) != 1:
            continue  # the argument count itself: no source
        limit = _read(os.path.join(d, "limits"), "r")
        limit = int(limit.split("=")[1]) if limit else None
        yield name, Run(_read(os.path.join(d, "source")), args,
                        _read(os.path.join(d, "stdin")), limit)


NAME_BYTES = bytes(b for b in range(1, 256) if b not in b" \n")


def random_source(r):
    """A source of assignments, calls and faults, with names of every byte, empty lines,
    lines of spaces, CRLF, and sometimes no final newline or a NUL."""
    def name():
        k = r.random()
        if k < 0.6:
            return r.choice([b"a", b"b", b"x1", b"sum", b"putnumber"])
        return bytes(r.choices(NAME_BYTES, k=r.randint(1, 6)))

    def operand():
        return name() if r.random() < 0.6 else b"%d" % r.randint(0, 999)

    lines = []
    for _ in range(r.randint(1, 8)):
        k = r.random()
        if k < 0.7:
            words = [name(), b"="]
            for i in range(r.randint(0, 4)):
                words += [r.choice([b"+", b"-"])] if i else []
                words.append(operand())
            if r.random() < 0.05:
                words.append(r.choice([b"+", b"-", b"=", b"print"]))
        elif k < 0.8:
            words = [b"putnumber"] + [operand() for _ in range(r.randint(0, 2))]
        elif k < 0.9:
            words = [b""] * r.randint(1, 3)  # a line of spaces, or an empty line
        else:
            words = [name(), r.choice([b"+", b"=", b"x"]), operand()]
        lines.append(b" " * r.choice([0, 0, 0, 1]) + (b" " * r.randint(1, 3)).join(words))
    end = r.choice([b"\n", b"\r\n", b"\n\n"])
    data = end.join(lines) + (end if r.random() < 0.8 else b"")
    if r.random() < 0.05:
        data = data.replace(b"\n", b"\n\0", 1)
    return data


class Steps(Checks):
    def run_case(self, case):
        path = self.write(case.data)
        if case.args is not None:
            path = case.args[0].replace(b"@source", os.fsencode(path)).replace(
                b"@tmp", os.fsencode(self.dir))
        return sumc(path, case.stdin, case.limit)

    def test_golden_cases(self):
        for name, case in golden_cases():
            if case.limit and not os.environ.get("SUMC_DATA_LIMIT_TESTS"):
                continue
            with self.subTest(name):
                raw, status = self.run_case(case)
                self.check(case.data if case.args is None else None, raw, status, name)

    def test_random_sources(self):
        r = random.Random(int(os.environ.get("SUMC_WORK_SEED", "27")))
        for n in range(300):
            data = random_source(r)
            with self.subTest(n=n, source=data):
                raw, status = self.run_case(Run(data))
                self.check(data, raw, status, repr(data))

    def test_refused_at_every_block(self):
        """Each block in turn refused, as sumc prints it: the trace up to it, the dump only
        when it is the table's, then the refusal; the stop names the block."""
        data = b"a = 5\n\n b = a + 3\n"
        raw, _ = self.run_case(Run(data))
        trace = re.findall(rb"\[MALLOC\] INFO new address: (\d+) allocated (\d+) bytes\n", raw)
        dump_at = raw.index(b"\n\n") + 1
        table_at = raw.rindex(b"[MALLOC]")
        for k in range(len(trace)):
            end = int(trace[k - 1][0]) if k else int(trace[0][0]) - int(trace[0][1])
            lines = raw[:dump_at].split(b"\n")[:k]
            head = b"".join(line + b"\n" for line in lines)
            if k == len(trace) - 1:
                head = raw[:table_at]
            cut = head + b"[MALLOC] ERROR rax address: %d\nrdx address: %d" % (
                end, end + int(trace[k][1])) + b"[ERROR] Malloc fialed!\n"
            with self.subTest(block=k):
                found = self.check_refused(data, cut, k)
                self.assertIn(f", {int(trace[k][1])} bytes,", found[-1].says)

    def check_refused(self, data, cut, k):
        out = read(cut, 1, data)
        found = steps_of(out, data)
        self.assertEqual([s.block for s in found if s.phase not in ("dump", "error")],
                         list(range(k)))
        self.assertEqual(found[-1].phase, "error")
        self.assertEqual(work.explained(cut, found).count(b"\n"),
                         cut.count(b"\n") + len(found))
        return found

    def test_cut_short_anywhere(self):
        """sumc killed after any line of its output: the steps of what it wrote, the
        blocks told as in the whole run, and the output given back whole."""
        data = b"a = 1\n\nb = a + 22\nc = b -\n"
        raw, status = self.run_case(Run(data))
        whole = steps_of(read(raw, status, data), data)
        told = {s.block: s.says for s in whole if s.block is not None and s.word is None
                or s.phase == "words"}
        lines = raw.split(b"\n")[:-1]
        for k in range(len(lines) + 1):
            cut = b"".join(line + b"\n" for line in lines[:k])
            with self.subTest(lines=k):
                found = steps_of(read(cut, -9, data), data)
                shown = work.explained(cut, found).split(b"\n")
                self.assertEqual(b"\n".join(x for x in shown if not x.startswith(b";")), cut)
                for s in found:
                    if s.block is not None and s.word is None or s.phase == "words":
                        self.assertEqual(s.says, told[s.block])

    def test_every_error_kind(self):
        """Each of sumc's stops, with the word it names."""
        cases = [
            (b"a = 1\nb = a +\nc = + 1\n", "a variable or a constant must", b"+"),
            (b"x = a b\n", "an operator, + or -, must", b"b"),
            (b"x = a = b\n", "an operator, + or -, must", b"="),
            (b"x = print\n", "a variable or a constant must", b"print"),
            (b"a = 1\nfoo a b c\n", "no function", b"foo"),
            (b"x + 1\n", "no function", b"x"),
            (b"  x = 1\n", "first word is empty", b""),
            (b"\n", "first word is empty", b""),
            (b"putnumber 5\n", "constant has no slot", b"5"),
            (b"putnumber\n", "exactly one argument", b"putnumber"),
            (b"putnumber a b\n", "exactly one argument", b"b"),
            (b"putnumber +\n", "variable or a constant", b"+"),
            (b"putnumber a\n", "no code for calls", b"putnumber"),
        ]
        for data, says, word in cases:
            with self.subTest(source=data):
                raw, status = self.run_case(Run(data))
                found = self.check(data, raw, status, repr(data))
                stop = found[-1]
                self.assertEqual(stop.phase, "error")
                self.assertIn(says, stop.says)
                if stop.word is not None:
                    self.assertEqual(data[stop.start:stop.end], word)
        for args, says, read_as in ((b"@tmp/missing", "cannot open", None),
                                    (b"@tmp", "cannot read", None),
                                    (b"/dev/stdin", "cannot measure", None),
                                    (b"/dev/null", "first word is empty", b"")):
            with self.subTest(args=args):
                raw, status = self.run_case(Run(None, [args], b"a = 1\n"))
                found = self.check(None, raw, status, repr(args), read_as)
                self.assertIn(says, found[-1].says)

    def test_characters_of_the_text_as_sent(self):
        """The answer's offsets count characters of the UTF-8 text, not bytes."""
        text = "é = 1\n🙂b = é + 2\n  ü\n"
        data = text.encode()
        raw, status = self.run_case(Run(data))
        shown = answer_rows.work({"work": work.as_json(steps_of(read(raw, status, data), data),
                                                       data)})
        words = [s for s in shown if s["phase"] == "words" and s["word"] is not None]
        self.assertEqual([text[s["start"]:s["end"]] for s in words],
                         ["é", "=", "1", "🙂b", "=", "é", "+", "2", "", "ü"])
        self.assertEqual([s["line"] for s in words], [1, 1, 1, 2, 2, 2, 2, 2, 3, 3])

    def test_names_shown_by_the_one_rule(self):
        """A sentence shows printable UTF-8 as itself and a direction mark escaped, as
        every other place that shows a name does."""
        data = "café = 1\n\u202ex = 2\n".encode()
        raw, status = self.run_case(Run(data))
        says = [s.says for s in steps_of(read(raw, status, data), data)]
        self.assertTrue(any('"café"' in s for s in says), says)
        self.assertTrue(any('"\\u202ex"' in s for s in says), says)
        self.assertFalse(any("\u202e" in s or "\\xc3" in s for s in says), says)

    def test_a_source_other_than_the_one_read(self):
        """A source that does not agree with the output gives steps without places."""
        raw, status = self.run_case(Run(b"a = 1\n"))
        for other in (b"a = 1\nb = 2\n", b"b = 1\n", b"a = 12345678\n"):
            found = steps_of(read(raw, status, other), other)
            self.assertTrue(all(s.start is None and s.line is None for s in found), other)


class Explain(Checks):
    """sumc-run --explain: without its comments, sumc's output; its comments, the steps."""

    def explain(self, data):
        path = self.write(data)
        p = subprocess.run([SUMC_RUN, "--explain", path], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=60)
        raw, status = sumc(path)
        return p, raw, status

    def test_explain_is_sumc_output_with_the_steps(self):
        r = random.Random(2027)
        sources = [case.data for _, case in golden_cases()
                   if case.data is not None and case.args is None and case.limit is None]
        sources += [random_source(r) for _ in range(60)]
        for data in sources:
            with self.subTest(source=data[:200]):
                p, raw, status = self.explain(data)
                lines = p.stdout.split(b"\n")
                comments = [line for line in lines if line.startswith(b";")]
                plain = b"\n".join(line for line in lines if not line.startswith(b";"))
                self.assertEqual(normalized(plain, status == 1), normalized(raw, status == 1))
                found = steps_of(read(plain, status, data), data)
                self.assertEqual(comments, [b"; %s: %s" % (s.phase.encode(), s.says.encode())
                                            for s in found])
                self.check_places_in_output(lines, found)
                self.assertEqual(p.returncode, status)
                if status:
                    self.assertTrue(p.stderr.startswith(b"sumc-run: "), p.stderr)
                    self.assertEqual(found[-1].phase, "error")
                else:
                    self.assertEqual(p.stderr.count(b"note"), 0)

    def check_places_in_output(self, lines, found):
        """Each comment stands right before the lines of its step."""
        steps = iter(found)
        for i, line in enumerate(lines):
            if not line.startswith(b";"):
                continue
            step, after = next(steps), lines[i + 1]
            if step.phase == "variables" and step.word is not None:
                self.assertTrue(after.startswith((b";", b"xor ", b"[FUNC_ERROR]")) or
                                after == b"", step.says)
            elif step.block is not None:
                self.assertTrue(after.startswith(b"[MALLOC] INFO "), step.says)
            elif step.phase == "dump":
                self.assertEqual((after, lines[i + 2], lines[i + 3]),
                                 (b"", b"---------", b"Expr "), step.says)
            elif step.phase == "code":
                self.assertRegex(after, rb"^(xor|add|sub|mov) ", step.says)
            else:
                self.assertTrue(after.startswith((b"[MALLOC] ERROR", b"[ERROR]",
                                                  b"[FUNC_ERROR]")) or
                                after == b"" and lines[i + 2].startswith(b"[LEX_ERROR]"),
                                step.says)

    def test_explain_with_other_options(self):
        for args in (["--explain", "--steps"], ["--explain", "--asm"], ["--trace", "--explain"]):
            p = subprocess.run([SUMC_RUN, *args, "x"], capture_output=True, timeout=60)
            self.assertEqual(p.returncode, 1)
            self.assertRegex(p.stderr, rb"^sumc-run: --[a-z]+ and --[a-z]+ cannot be combined; "
                                       rb"usage: ")


class Answer(unittest.TestCase):
    """POST /api/run with "explain": the steps as work; without it, no work."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="sumc-work-server-")
        cls.server = server.Server(("127.0.0.1", 0), SUMC, cls.tmp, cpus=2)
        cls.thread = threading.Thread(target=cls.server.serve_forever, daemon=True)
        cls.thread.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def post(self, body):
        c = http.client.HTTPConnection("127.0.0.1", self.server.server_address[1], timeout=60)
        try:
            c.request("POST", "/api/run", json.dumps(body).encode(),
                      {"Content-Type": "application/json"})
            r = c.getresponse()
            return r.status, r.read()
        finally:
            c.close()

    def test_explain_adds_work(self):
        text = "a = 5\nb = a + 3\nc = b +\n"
        status, body = self.post({"source": text, "explain": True})
        self.assertEqual(status, 200)
        sent = json.loads(body)
        answer = rows(sent)
        shown = answer["work"]
        self.assertEqual([s["block"] for s in shown if "block" in s and (
            s["phase"] != "variables" or s["word"] is None)], list(range(len(answer["trace"]))))
        codes = [s for s in shown if s["phase"] == "code"]
        self.assertEqual(len(codes), sum(len(s["code"]) for s in answer["statements"]))
        for s in shown:
            self.assertEqual(set(s) - {"block", "statement", "instruction"},
                             {"phase", "line", "word", "start", "end", "says"})
            if s["phase"] == "words" and s["word"] is not None:
                self.assertEqual(text[s["start"]:s["end"]],
                                 answer["statements"][[t["line"] for t in answer["statements"]]
                                                      .index(s["line"])]["tokens"][s["word"]]
                                 ["value"])
        for body in ({"source": text}, {"source": text, "explain": False}):
            status, plain = self.post(body)
            self.assertEqual(status, 200)
            self.assertEqual(set(json.loads(plain)), set(sent) - {"work"})

    def test_explain_must_be_true_or_false(self):
        for value in (1, "yes", None, []):
            status, body = self.post({"source": "a = 1\n", "explain": value})
            self.assertEqual(status, 400, value)
            self.assertIn(b"explain", body)


if __name__ == "__main__":
    unittest.main()
