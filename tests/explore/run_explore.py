#!/usr/bin/env python3
"""Checks sumc-explore's server as a script or a page meets it, over HTTP on the loopback.

  run_explore.py --sumc PATH --explore PATH [--part NAME]... [--group NAME]...
  run_explore.py --list                     (each part's name and group)

PATH of --explore is the sumc-explore beside the built sumc. "answers": for a table of
sources, /api/run's status and output equal a direct run of sumc on the same bytes
(addresses made relative), its statements and trace agree with that output, its values
and steps with an independent evaluation, its error line with the table. The other parts
hold one case per rule of the server: host and origin, sizes and reasons, paths and
methods, headers, the time limit, the number of runs at once, slow clients, signals and
the command line. Every server runs with a TMPDIR of its own, which must be empty when it
has stopped.
"""
import argparse
import http.client
import json
import os
import random
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from sumc_test import driver  # noqa: E402
from sumc_test.answer_rows import rows  # noqa: E402
from sumc_test import evaluate as evaluation  # noqa: E402
from sumc_test.run import run_sumc, write_file  # noqa: E402
from sumc_test.trace import TraceError, normalized  # noqa: E402
from sumc_test.words import TYPE_TEXT, slot_offsets, tokens_of  # noqa: E402

WAIT = 60  # seconds: only a bound against a hang, never a measure
DEFAULT_PORT = 8731
IDLE_CLOSED = 60  # a silent connection must be closed by the server well before this
IDLE_END = 5  # a signal ends the server before an idle connection's own time is up (10 s)
MAX_BODY = 256 * 1024
TIME_LIMIT = re.compile(r"time limit")
FIELDS = ["status", "output", "error", "statements", "trace", "ran", "ran_up_to",
          "why_not_run", "values", "program", "stepping_stops", "notes", "frame", "forms"]


def lines_of(*rows):
    return "".join(row + "\n" for row in rows)


# ---------------------------------------------------------------- the independent reading

statement_lines = evaluation.statement_lines


def evaluate(source, upto=None):
    """(final values in slot order, steps, rax after each instruction of each statement)
    as the answer gives them, by the suites' one evaluation; upto: only the statements
    before that one ran (a later statement failed)."""
    texts = evaluation.statement_texts(source)
    ran = source if upto is None else b"\n".join(texts[:upto])
    found = evaluation.evaluate(ran)
    numbers = statement_lines(source)
    slots = list(slot_offsets(tokens_of(source)))
    final = dict(zip(found.slots, found.values))
    values = [{"name": n.decode(), "value": str(final.get(n, 0))} for n in slots]
    steps = [{"line": numbers[k], "name": step.name.decode(), "value": str(step.value)}
             for k, step in enumerate(found.steps)]
    rax = [[str(r) for r in step.rax()] for step in found.steps]
    return values, steps, rax


def named(values):
    """The answer's values without their slots' addresses (the machine suite checks them)."""
    return [{"name": v["name"], "value": v["value"]} for v in values]


def doubling():
    # 2^31 doubled 32 times is 2^63, which wraps to -2^63.
    return lines_of("x = 2147483647 + 1", *["x = x + x"] * 32, "y = x - 1", "z = y + 1",
                    "w = x + x", "m = 0 - y")


# name, source (text), the error's line and word (None: no error), what the answer must also say:
# "ran" False with why_not_run matching a pattern, or the steps' lines given by hand.
CASES = [
    ("assignments", lines_of("a = 5", "b = a + 3", "c = b - a - 1"), None, {}),
    ("read_before_assign", lines_of("a = b + 1", "b = 5", "c = b - a"), None, {}),
    ("wrap_past_2_63", doubling(), None, {}),
    ("below_zero", lines_of("x = 0 - 1", "y = x - 2147483647 - 2147483647"), None, {}),
    ("blank_lines", "a = 1\n\n\nb = a + a\n\n\nc = b\n", None, {"step_lines": [1, 4, 7]}),
    ("no_final_newline", "a = 2\nb = a + a", None, {}),
    ("odd_names", lines_of("\u00e9t\u00e9 = 3", "rax] = \u00e9t\u00e9 + 1", ";x = rax] - 10",
                           "x\rmov = ;x", "\t = 1", "\\ = 2", "\x01\x7f = \\ + \t",
                           "\"' = 4", "-5 = 3", "x=5 = -5 + 1", "putnumber = 1",
                           "\U0001f600 = \u00e9t\u00e9"), None, {}),
    ("crlf", "a = 5\r\nb = a + 3\r\n", None, {}),
    ("nul_ends_the_text", "a = 1\nb = a\0c = 5\n", None, {}),
    ("leading_zeros", lines_of("a = 007", "b = 0002147483647 + a"), None, {}),
    ("imm_max", lines_of("a = 2147483647", "b = 0 - 2147483647"), None, {}),
    ("constant_too_large", lines_of("a = 1", "b = a + 2147483648"), None,
     {"ran": r"^line 2: constant 2147483648 does not fit"}),
    ("constant_too_large_zeros", lines_of("a = 00000000002147483648"), None,
     {"ran": r"^line 1: constant 00000000002147483648 does not fit"}),
    ("empty_source", "", (1, 0), {}),
    ("only_newlines", "\n\n\n", (1, 0), {}),
    ("leading_newlines", "\n\na = 1\n", (1, 0), {}),
    ("expected_variable", lines_of("a = 1", "b = = 1"), (2, 2), {}),
    ("expected_operator", lines_of("a = 1 2"), (1, 3), {}),
    ("trailing_operator_then_error", lines_of("a = 1 +", "", "b = a a"), (3, 3), {}),
    ("undefined_function", lines_of("a = 1", "foo a"), (2, 0), {}),
    ("undefined_constant_argument", lines_of("a = 1", "putnumber 5"), (2, 1), {}),
    ("call_without_argument", lines_of("putnumber"), (1, None), {}),
    ("call_two_arguments", lines_of("a = 1", "putnumber a a"), (2, 2), {}),
    ("call_passing_checks", lines_of("a = 1", "\n", "putnumber a"), (4, 0), {}),
    ("call_operator_argument", lines_of("putnumber +"), (1, 1), {}),
    ("starts_with_a_number", lines_of("5 = a"), (1, 0), {}),
    ("starts_with_a_space", lines_of("a = 1", " b = a"), (2, 0), {}),
    ("error_in_first_of_many", lines_of("x", *["a = 1"] * 50), (1, 0), {}),
    ("names_of_every_byte", "".join(chr(b) + "q = %d\n" % b for b in range(1, 256)
                                    if chr(b) not in "\n ").replace("\0", "\x01"), None, {}),
    ("many_variables", "".join("v%d = v%d + %d\n" % (i, i - 1, i) for i in range(1, 5001)),
     None, {}),
    ("error_after_many", lines_of(*["a = a + 1"] * 50, "b = a - - 1", "c = 1"), (51, 4), {}),
    ("leading_operator", lines_of("a = 2", "b = + a"), (2, 2), {}),
    ("print_as_operand", lines_of("a = 2", "b = a + print"), (2, 4), {}),
    ("assign_after_operand", lines_of("a = 2", "b = a = 1"), (2, 3), {}),
]


# ---------------------------------------------------------------- the suite's parts

PARTS = {}  # name -> (group, the function)


def part(group):
    """Marks a part of the suite and its group; the build runs each group as one test.
    "limits" holds the parts that wait seconds: time limits, many requests at once, slow
    clients and signals."""
    def mark(function):
        PARTS[function.__name__.removeprefix("part_")] = (group, function)
        return function
    return mark


# ---------------------------------------------------------------- talking to a server

class Taken(Exception):
    """The server refused its port, exactly as a taken port must be refused."""


class Served:
    """One sumc-explore with a TMPDIR of its own, on a free loopback port."""

    def __init__(self, work, name, explore, args=(), path=None, cpus=None, port=0,
                 nofile=None):
        """port None: no --port at all; nofile: its soft limit on open files, the one it
        must go by (the hard limit is left higher)."""
        self.name = name
        self.tmp = os.path.join(work, name + ".tmp")
        os.mkdir(self.tmp)
        env = dict(os.environ, TMPDIR=self.tmp)
        if path is not None:
            env["PATH"] = path

        def pre():
            if cpus:
                os.sched_setaffinity(0, cpus)
            if nofile:
                hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
                resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, hard))
        ports = [] if port is None else ["--port", str(port)]
        self.proc = subprocess.Popen([explore, *ports, *args], env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, preexec_fn=pre)
        guard = threading.Timer(WAIT, self.proc.kill)
        guard.start()
        self.first = self.proc.stdout.readline().decode()
        guard.cancel()
        m = re.fullmatch(r"http://(\[[0-9a-f:]+(?:%25[0-9A-Za-z]+)?\]|[0-9.]+):([0-9]+)/\n",
                         self.first)
        if not m:
            self.proc.kill()
            err = self.proc.stderr.read()
            listened = DEFAULT_PORT if port is None else port
            if not self.first and self.proc.wait() == 1 and listened and \
                    err == taken(listened):
                raise Taken(listened)
            raise AssertionError(f"{name}: first line {self.first!r}, not the page's URL; "
                                 f"stderr {err!r}")
        self.host, self.port = m[1].strip("[]").replace("%25", "%"), int(m[2])
        self.netloc = f"{m[1]}:{m[2]}"

    def request(self, method, path, body=None, headers=None, timeout=WAIT):
        """(status, headers with lower-case names, body)."""
        conn = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, {k.lower(): v for k, v in resp.getheaders()}, resp.read()
        finally:
            conn.close()

    def run(self, source, headers=None, **more):
        """The answer to a source (text or bytes), more the body's other fields: (status,
        the decoded JSON or body)."""
        if isinstance(source, bytes):
            source = source.decode()
        status, _, body = self.request("POST", "/api/run", json.dumps({"source": source, **more}),
                                       dict({"Content-Type": "application/json"},
                                            **(headers or {})))
        return status, rows(json.loads(body)) if status == 200 else body

    def raw(self, data, timeout=WAIT, end=True):
        """Sends data as it is, gives all the server answered until it closed; end False
        leaves the connection open for writing, as a client waiting for its answer."""
        with socket.create_connection((self.host, self.port), timeout=timeout) as s:
            s.sendall(data)
            if end:
                s.shutdown(socket.SHUT_WR)
            parts = []
            while chunk := s.recv(65536):
                parts.append(chunk)
            return b"".join(parts)

    def tmp_left(self):
        return os.listdir(self.tmp)

    def stop(self, sig=signal.SIGINT, err=b""):
        """Problems with ending it by sig: its status, its standard error (err exactly, or
        a pattern), anything left in its TMPDIR."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            _, got_err = self.proc.communicate(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            try:
                self.proc.communicate(timeout=WAIT)
            except subprocess.TimeoutExpired:
                pass  # a process it left holds its standard error
            return [f"{self.name}: still running {WAIT} s after {sig.name}"]
        problems = []
        want = 0 if sig == signal.SIGINT else -sig
        if self.proc.returncode != want:
            problems.append(f"{self.name}: status {self.proc.returncode} after {sig.name}, "
                            f"expected {want}")
        ok = err.fullmatch(got_err) if isinstance(err, re.Pattern) else got_err == err
        if not ok:
            problems.append(f"{self.name}: stderr {got_err[-600:]!r}")
        if self.tmp_left():
            problems.append(f"{self.name}: left in TMPDIR: {self.tmp_left()}")
        return problems


def split_answer(data, head=False):
    """(status, headers with lower-case names, body, what follows it) of the first answer
    in data, the answer to a HEAD when head; status None when data does not begin with
    one."""
    top, sep, rest = data.partition(b"\r\n\r\n")
    m = re.fullmatch(rb"HTTP/1\.1 ([0-9]{3}) [^\r\n]*((?:\r\n[^\r\n]*)*)", top)
    if not sep or not m:
        return None, {}, b"", data
    headers = {}
    for line in m[2].split(b"\r\n")[1:]:
        name, _, value = line.decode("latin-1").partition(":")
        headers[name.strip().lower()] = value.strip()
    size = 0 if head else int(headers.get("content-length", "0"))
    return int(m[1]), headers, rest[:size], rest[size:]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


class Env:
    def __init__(self, args, work):
        self.sumc, self.explore, self.work = os.path.abspath(args.sumc), \
            os.path.abspath(args.explore), work
        self.n = 0

    def unique(self, name):
        self.n += 1
        return f"{name}{self.n}"

    def serve(self, name, **kw):
        return Served(self.work, self.unique(name), self.explore, **kw)

    def beside(self, name, sumc_script, hook=""):
        """A copy of sumc-explore in a directory of its own, with a fake sumc beside it; hook,
        Python run in the server before its main, changes it for a test."""
        d = os.path.join(self.work, self.unique(name))
        os.mkdir(d)
        shutil.copy2(self.explore, d)
        if hook:
            copy = os.path.join(d, os.path.basename(self.explore))
            with open(copy) as f:
                text = f.read()
            main = "from sumc_companions import explore_cli"
            assert main in text, "the launcher's import of its main has moved"
            write_file(copy, text.replace(main, hook + "\n" + main, 1).encode())
        os.symlink(os.path.join(os.path.dirname(self.explore), "sumc_companions"),
                   os.path.join(d, "sumc_companions"))
        write_file(os.path.join(d, "sumc"), sumc_script.encode())
        os.chmod(os.path.join(d, "sumc"), 0o755)
        return os.path.join(d, os.path.basename(self.explore))

    def tool_dir(self, name, scripts, links=()):
        """A directory to stand for the whole PATH: scripts by name, links to real tools."""
        d = os.path.join(self.work, self.unique(name))
        os.mkdir(d)
        for tool, text in scripts.items():
            write_file(os.path.join(d, tool), text.encode())
            os.chmod(os.path.join(d, tool), 0o755)
        for tool in links:
            os.symlink(shutil.which(tool), os.path.join(d, tool))
        return d

    def asm(self, source):
        """What sumc-run --asm prints for source, the sumc-run beside sumc-explore."""
        path = write_file(os.path.join(self.work, self.unique("asm") + ".sumc"), source)
        run = os.path.join(os.path.dirname(self.explore), "sumc-run")
        p = subprocess.run([run, "--asm", path], capture_output=True, timeout=WAIT)
        return p.stdout.decode("utf-8", "replace") if p.returncode == 0 else None

    def hint(self, source):
        """The hint sumc-run writes after sumc's message for source, or None."""
        path = write_file(os.path.join(self.work, self.unique("hint") + ".sumc"), source)
        run = os.path.join(os.path.dirname(self.explore), "sumc-run")
        p = subprocess.run([run, path], capture_output=True, timeout=WAIT)
        said = re.search(rb"^sumc-run: (?:line [0-9]+: )?hint: (.*)$", p.stderr, re.M)
        return said[1].decode() if said else None

    def direct(self, source):
        path = write_file(os.path.join(self.work, self.unique("direct") + ".sumc"), source)
        return run_sumc([self.sumc, path], timeout=WAIT)


def parallel(count, job):
    """job(i) for i in range(count), all started together; their results (or exceptions)."""
    results = [None] * count
    barrier = threading.Barrier(count)

    def one(i):
        try:
            barrier.wait(WAIT)
            results[i] = job(i)
        except Exception as e:  # noqa: BLE001 - reported by the caller
            results[i] = e
    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(2 * WAIT)
    return results


# ---------------------------------------------------------------- answers

def answer_problems(env, answer, source, error_line, extra):
    """Everything wrong with one answer to source (bytes)."""
    problems = []
    sent = sorted(k for k in answer if k != "steps")  # the steps are made by rows()
    if sent != sorted(FIELDS):
        return [f"fields {sent}, expected {sorted(FIELDS)}"]
    direct = env.direct(source)
    if answer["status"] != direct.status:
        problems.append(f"status {answer['status']}, sumc gave {direct.status}")
    out = output_of(answer).encode()
    try:
        if normalized(out) != normalized(direct.out):
            problems.append("output differs from sumc's own beyond its addresses")
    except TraceError as e:
        problems.append(f"output: {e}")
    # The trace: exactly the served blocks of the output it came with.
    blocks = [{"address": int(a), "size": int(s)} for a, s in
              re.findall(rb"^\[MALLOC\] INFO new address: ([0-9]+) allocated ([0-9]+) bytes$",
                         out, re.M)]
    if [{"address": b["address"], "size": b["size"]} for b in answer["trace"]] != blocks:
        problems.append(f"trace {answer['trace'][:3]}... is not the output's blocks")
    # Every block of a real sumc is labelled, and a line's blocks name that line.
    lines = set(statement_lines(source)) | {None}
    if any(b["what"] is None or b["line"] not in lines for b in answer["trace"]):
        problems.append(f"unlabelled blocks: {[b for b in answer['trace'] if b['what'] is None][:3]}")
    lines = tokens_of(source)
    numbers = statement_lines(source)
    texts = evaluation.statement_texts(source)
    want_statements = [{"line": n, "text": t.decode(),
                        "tokens": [{"type": TYPE_TEXT[k].decode(), "value": w.decode()}
                                   for k, w in toks]}
                       for n, t, toks in zip(numbers, texts, lines)]
    got_statements = [{k: v for k, v in s.items() if k not in ("code", "rax", "bytes", "address")}
                      for s in answer["statements"]]
    if got_statements != want_statements:
        problems.append(f"statements {got_statements[:2]}..., expected {want_statements[:2]}...")
    code = "".join(line + "\n" for s in answer["statements"] for line in s["code"]).encode()
    if direct.status == 0 and not direct.out.endswith(b"bytes\n" + code):
        problems.append("the statements' code is not what follows sumc's last trace line")
    if direct.status == 1 and code not in direct.out:
        problems.append("the statements' code is not in sumc's output")
    # The error and its line.
    if error_line is None:
        if answer["error"] is not None:
            problems.append(f"error {answer['error']}, expected none")
    else:
        line, token = error_line
        message = direct.out.rstrip(b"\n").rsplit(b"\n", 1)[-1].decode()
        # The page's hint is the sentence sumc-run writes; every message of sumc has one.
        hint = env.hint(source)
        if hint is None or answer["error"] != {"line": line, "token": token, "message": message,
                                               "hint": hint}:
            problems.append(f"error {answer['error']}, expected line {line}, token {token}: "
                            f"{message!r}")
        if answer["program"] is not None:
            problems.append("a program for a source that did not translate")
        before = numbers.index(line) if line in numbers else 0
        if not before:
            if answer["ran"] or not answer["why_not_run"] or answer["values"] or \
                    answer["steps"] or answer["ran_up_to"] is not None:
                problems.append("a failed first statement ran, or says not why it did not")
            return problems
        # The statements before the failing one ran.
        if not answer["ran"] or answer["ran_up_to"] != line or answer["why_not_run"]:
            problems.append(f"ran {answer['ran']}, up to {answer['ran_up_to']}, why not "
                            f"{answer['why_not_run']!r}: expected the run up to line {line}")
        return problems + value_problems(answer, source, before)
    # The values.
    if "ran" in extra:
        if answer["ran"] or not re.search(extra["ran"], answer["why_not_run"] or ""):
            problems.append(f"ran {answer['ran']}, why_not_run {answer['why_not_run']!r}, "
                            f"expected not run: {extra['ran']}")
        if answer["values"] or answer["steps"]:
            problems.append("values of a program that did not run")
        return problems
    if not answer["ran"] or answer["why_not_run"] is not None:
        problems.append(f"not run: {answer['why_not_run']!r}")
    if answer["ran_up_to"] is not None:
        problems.append(f"ran up to {answer['ran_up_to']}, expected the whole run")
    problems += value_problems(answer, source)
    if answer["program"] != env.asm(source):
        problems.append("program is not what sumc-run --asm prints")
    if "step_lines" in extra and [s["line"] for s in answer["steps"]] != extra["step_lines"]:
        problems.append(f"steps on lines {[s['line'] for s in answer['steps']]}, "
                        f"expected {extra['step_lines']}")
    return problems


def without_bytes(answer, plain):
    """The answer asked for without bytes: no bytes, addresses or forms; the rest as with
    them, the heap's and the stack's addresses aside."""
    problems = []
    if plain["forms"] is not None or any("bytes" in s or "address" in s
                                         for s in plain["statements"]):
        problems.append("bytes false: the answer holds bytes")
    if (plain["frame"] is None) != (answer["frame"] is None):
        problems.append(f"bytes false: frame {plain['frame']}, with bytes {answer['frame']}")

    def rest(a):
        return {"statements": [{k: v for k, v in s.items() if k not in ("bytes", "address")}
                               for s in a["statements"]],
                "trace": [(b["size"], b["what"], b["line"]) for b in a["trace"]],
                "values": [(v["name"], v["value"]) for v in a["values"]],
                **{k: a[k] for k in ("status", "error", "ran", "ran_up_to", "why_not_run",
                                     "program", "notes", "stepping_stops", "steps")}}
    if rest(plain) != rest(answer):
        problems.append("bytes false: the answer differs beyond its bytes")
    return problems


def output_of(answer):
    """sumc's output as the page writes it again from the answer's parts: the trace before
    the dump and an empty line, the dump, the trace after it, the code, then the tail."""
    o, trace = answer["output"], answer["trace"]
    line = "[MALLOC] INFO new address: {address} allocated {size} bytes\n".format_map
    tokens = ["%sToken %d\ntype = %s\nvalue = %s\n" % (
        "" if k else "---------\nExpr \n---------\n\n", k, t["type"], t["value"])
        for s in answer["statements"] for k, t in enumerate(s["tokens"])]
    pieces = ["".join(map(line, trace[:o["trace_before"]])) + "\n", "\n".join(tokens),
              "".join(map(line, trace[o["trace_before"]:])),
              "".join(c + "\n" for s in answer["statements"] for c in s["code"])]
    return "".join(pieces[:o["parts"]]) + o["tail"]


def value_problems(answer, source, upto=None):
    """The values, steps and rax of the statements that ran, against the evaluation."""
    problems = []
    values, steps, rax = evaluate(source, upto)
    if named(answer["values"]) != values:
        problems.append(f"values {answer['values']}, evaluated {values}")
    if answer["steps"] != steps:
        problems.append(f"steps {answer['steps']}, evaluated {steps}")
    got = [s["rax"] for s in answer["statements"] if "rax" in s]
    if got != rax:
        problems.append(f"rax {got[:3]}..., evaluated {rax[:3]}...")
    if any("rax" in s for s in answer["statements"][len(rax):]):
        problems.append("rax for a statement that did not run")
    return problems


@part("interface")
def part_answers(env):
    server = env.serve("answers")
    try:
        for name, text, error_line, extra in CASES:
            source = text.encode()
            status, answer = server.run(text)
            if status != 200:
                yield name, [f"HTTP {status}: {answer!r}"]
                continue
            problems = driver.guarded(answer_problems, env, answer, source, error_line, extra)
            status, plain = server.run(text, bytes=False)
            problems += [f"bytes false: HTTP {status}"] if status != 200 else \
                without_bytes(answer, plain)
            if server.tmp_left():
                problems.append(f"left in TMPDIR after the answer: {server.tmp_left()}")
            yield name, problems
    finally:
        yield "answers: server ends", server.stop()


# name, source, the notes as (line, token) in order
NOTES = [
    ("none", lines_of("a = 5", "b = a + 3"), []),
    ("negative_name", lines_of("a = -5", "b = a + -5"), [(1, 2), (2, 4)]),
    ("glued", lines_of("a = 1", "b = a+1", "x=5"), [(2, 2), (3, 0)]),
    ("trailing_operator", lines_of("a = 5 +", "b = a -"), [(1, 3), (2, 3)]),
    ("read_before_assigned", lines_of("a = b + 1", "b = a", "a = a + c"), [(1, 2), (3, 4)]),
    ("own_target_first", lines_of("x = x + 1"), [(1, 2)]),
    # 2\r is a variable, read before it is assigned.
    ("tab_and_cr", "a\tb = 1\nc = 2\r\n", [(1, 0), (2, 2), (2, 2)]),
    ("empty_source", "", [(None, None)]),
    ("leading_space", lines_of("a = 1", " b = a"), [(2, 0)]),
    ("up_to_the_error", lines_of("a = b", "c = - 1", "d = e"), [(1, 2)]),
]


@part("interface")
def part_notes(env):
    """Notes for what is legal but likely not meant, each at its line and word; sumc's
    result is the same as without them."""
    server = env.serve("notes")
    try:
        for name, text, want in NOTES:
            status, answer = server.run(text)
            problems = [] if status == 200 else [f"HTTP {status}"]
            if status == 200:
                got = [(n["line"], n["token"]) for n in answer["notes"]]
                if got != want or not all(n["text"] for n in answer["notes"]):
                    problems.append(f"notes {answer['notes']}, expected at {want}")
            yield "notes_" + name, problems
    finally:
        yield "notes: server ends", server.stop()


@part("interface")
def part_random_rax(env):
    """Random programs: rax after each instruction agrees with sumc-run --trace and with
    the evaluation. (The bound of a trace lies beyond what a body may hold; sumc-run's
    suite and the unit tests cover it.)"""
    rng = random.Random(11)
    server = env.serve("random_rax")
    run = os.path.join(os.path.dirname(env.explore), "sumc-run")
    try:
        problems = []
        for k in range(40):
            names = rng.sample("abcdefgh", rng.randint(1, 5))
            rows = []
            for _ in range(rng.randint(1, 12)):
                words = [rng.choice(names), "="]
                for j in range(rng.randint(1, 6)):
                    if j:
                        words.append(rng.choice("+-"))
                    words.append(rng.choice(names) if rng.random() < 0.5
                                 else str(rng.choice([0, 1, 7, 2147483647])))
                rows.append(" ".join(words))
            text = lines_of(*rows)
            status, answer = server.run(text)
            if status != 200:
                problems.append(f"random {k}: HTTP {status}")
                continue
            _, _, rax = evaluate(text.encode())
            got = [s.get("rax") for s in answer["statements"]]
            path = write_file(os.path.join(env.work, env.unique("random") + ".sumc"), text.encode())
            trace = subprocess.run([run, "--trace", path], capture_output=True, timeout=WAIT)
            traced = re.findall(rb" ; [^ ]+ = (-?[0-9]+)\n", trace.stdout)
            if got != rax or [r.decode() for r in traced] != [r for s in rax for r in s]:
                problems.append(f"random {k}: {text!r}: rax {got}, --trace {traced[:8]}, "
                                f"evaluated {rax}")
                break
        yield "random_rax", problems
    finally:
        yield "random rax: server ends", server.stop()


# ---------------------------------------------------------------- the server's rules

@part("interface")
def part_host(env):
    server = env.serve("host")
    ok = lines_of("a = 1")
    port = server.port
    # The hosts a 403 names: those it answers for.
    hosts = f"this server answers only requests for 127.0.0.1:{port} or localhost:{port}\n"
    cases = [  # name, headers, the status expected, and for some the body expected
        ("host_own_address", {"Host": f"127.0.0.1:{port}"}, 200),
        ("host_localhost", {"Host": f"localhost:{port}"}, 200),
        ("host_localhost_upper", {"Host": f"LOCALHOST:{port}"}, 200),
        ("host_rebinding_name", {"Host": f"attacker.example:{port}"}, 403, hosts),
        ("host_other_port", {"Host": f"127.0.0.1:{port + 1 if port < 65535 else 1}"}, 403),
        ("host_without_port", {"Host": "127.0.0.1"}, 403),
        ("host_localhost_suffix", {"Host": f"localhost.attacker.example:{port}"}, 403),
        ("origin_none", {}, 200),
        ("origin_own", {"Origin": f"http://127.0.0.1:{port}"}, 200),
        ("origin_localhost", {"Origin": f"http://localhost:{port}", "Host": f"localhost:{port}"}, 200),
        ("origin_other_site", {"Origin": "http://attacker.example"}, 403),
        ("origin_other_port", {"Origin": f"http://127.0.0.1:{port + 1}"}, 403),
        ("origin_https_own", {"Origin": f"https://127.0.0.1:{port}"}, 403),
        ("origin_null", {"Origin": "null"}, 403),
    ]
    try:
        for name, headers, want, *reason in cases:
            status, body = server.run(ok, headers)
            problems = [] if status == want else [f"HTTP {status}, expected {want}: {body!r}"]
            if status == 403 and not re.fullmatch(rb"[^\n]+\n", body):
                problems.append(f"403 without a one-line reason: {body!r}")
            if reason and body != reason[0].encode():
                problems.append(f"reason {body!r}, expected {reason[0]!r}")
            yield name, problems
        # A page is refused under another name too, not only the interface.
        status, _, _ = server.request("GET", "/", headers={"Host": f"attacker.example:{port}"})
        yield "host_checked_on_pages", [] if status == 403 else [f"GET / for another host: {status}"]
        got = server.raw(b"GET / HTTP/1.0\r\n\r\n")
        yield "host_missing", [] if got.startswith(b"HTTP/1.1 403 ") else [f"answer {got[:80]!r}"]
    finally:
        yield "host: server ends", server.stop()
    # On port 80 a browser leaves the port out of Host: the names without it are its own.
    try:
        server = env.serve("host_80", port=80)
    except AssertionError as e:  # taken, or not ours to take
        server = None if "cannot listen" in str(e) else e
    if not isinstance(server, Served):
        yield "host_port_80", driver.Skip("port 80 cannot be listened on here") \
            if server is None else [str(server)]
        return
    try:
        problems = []
        for host, want in (("127.0.0.1", 200), ("localhost", 200), ("127.0.0.1:80", 200),
                           ("attacker.example", 403), ("127.0.0.1:8080", 403)):
            status, body = server.run(ok, {"Host": host})
            if status != want:
                problems.append(f"Host {host}: HTTP {status}, expected {want}: {body!r}")
        yield "host_port_80", problems
    finally:
        yield "host 80: server ends", server.stop()


def body_of_size(size):
    """A valid request body of exactly size bytes: a source, then JSON white space."""
    body = json.dumps({"source": "a = 1\n"}).encode()
    return body[:-1] + b" " * (size - len(body)) + b"}"


@part("interface")
def part_bodies(env):
    server = env.serve("bodies")
    cases = [  # name, body, status, the reason's pattern
        ("not_utf8", b'{"source": "\xff"}', 400, rb"not UTF-8"),
        ("not_json", b"source=a+%3D+1", 400, rb"not JSON"),
        ("truncated_json", b'{"source": "a = 1', 400, rb"not JSON"),
        ("json_array", b'["a = 1"]', 400, rb"not a JSON object"),
        ("json_string", b'"a = 1"', 400, rb"not a JSON object"),
        ("no_source", b"{}", 400, rb"no \"source\""),
        ("source_not_string", b'{"source": 5}', 400, rb"no \"source\""),
        ("source_null", b'{"source": null}', 400, rb"no \"source\""),
        ("unknown_field", b'{"source": "a = 1", "x": 1}', 400, rb"unknown field"),
        ("bytes_not_bool", b'{"source": "a = 1", "bytes": 1}', 400, rb'"bytes" is not true or false'),
        ("bytes_null", b'{"source": "a = 1", "bytes": null}', 400, rb'"bytes" is not true or false'),
        ("lone_surrogate", b'{"source": "a = \\ud800"}', 400, rb"lone surrogate"),
        ("deep_nesting", b"[" * 100000 + b"]" * 100000, 400, rb"not JSON"),
        ("long_number", b'{"source": "a = 1", "bytes": ' + b"9" * 5000 + b"}", 400,
         rb"number of too many digits"),
        ("largest_body", body_of_size(MAX_BODY), 200, None),
        ("one_byte_over", body_of_size(MAX_BODY + 1), 413, rb"256 KiB"),
        ("far_over", body_of_size(4 * MAX_BODY), 413, rb"256 KiB"),
        # Far more than the kernel holds: closed with it unread, the client's sending fails.
        ("sixty_four_times_over", body_of_size(64 * MAX_BODY), 413, rb"256 KiB"),
        ("escaped_nul_and_pair", b'{"source": "\\ud83d\\ude00 = 1\\u0000x"}', 200, None),
    ]
    try:
        for name, body, want, reason in cases:
            try:
                status, headers, got = server.request("POST", "/api/run", body)
            except (ConnectionError, http.client.HTTPException) as e:
                yield name, [f"no answer: {e!r}"]
                continue
            problems = [] if status == want else [f"HTTP {status}, expected {want}: {got[:200]!r}"]
            if reason is not None and not (re.fullmatch(rb"[^\n]+\n", got) and re.search(reason, got)):
                problems.append(f"reason {got[:200]!r}, expected one line with {reason!r}")
            if want == 200 and status == 200 and json.loads(got)["status"] != 0:
                problems.append(f"answer {got[:200]!r}")
            # None of them stops the server.
            if server.run(lines_of("a = 1"))[0] != 200:
                problems.append("the server does not answer after it")
            yield name, problems
        got = server.raw(b"POST /api/run HTTP/1.1\r\nHost: %s\r\n\r\n" % server.netloc.encode())
        yield "no_content_length", [] if got.startswith(b"HTTP/1.1 411 ") else [f"{got[:80]!r}"]
        for name, request, want, end in closing_cases(server.netloc.encode()):
            problems = driver.guarded(closing_problems, server, request, want, end)
            if server.run(lines_of("a = 1"))[0] != 200:
                problems.append("the server does not answer after it")
            yield name, problems
        # A body within the limit: "100 Continue", then the answer.
        body = json.dumps({"source": "a = 1\n"}).encode()
        got = server.raw(b"POST /api/run HTTP/1.1\r\nHost: %s\r\nExpect: 100-continue\r\n"
                         b"Content-Length: %d\r\nConnection: close\r\n\r\n%s"
                         % (server.netloc.encode(), len(body), body))
        yield "expect_continue", [] if got.startswith(b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 ") \
            else [f"answer {got[:120]!r}"]
        # An HTTP/1.0 client knows no chunks: an answer sent as it is made (a source over
        # 16 KiB) ends with the connection instead.
        body = json.dumps({"source": "v = 1\n" * 4000}).encode()
        got = server.raw(b"POST /api/run HTTP/1.0\r\nHost: %s\r\nContent-Length: %d\r\n\r\n%s"
                         % (server.netloc.encode(), len(body), body))
        top, _, rest = got.partition(b"\r\n\r\n")
        problems = [] if top.startswith(b"HTTP/1.1 200 ") else [f"answer {got[:120]!r}"]
        if re.search(rb"(?im)^transfer-encoding:", top):
            problems.append(f"chunks to an HTTP/1.0 client: {top!r}")
        try:
            if json.loads(rest)["status"] != 0:
                problems.append(f"answer {rest[:120]!r}")
        except ValueError:
            problems.append(f"the body is not the answer's JSON: {rest[:120]!r}")
        yield "streamed_to_http_1_0", problems
    finally:
        yield "bodies: server ends", server.stop()


def closing_cases(netloc):
    """Requests whose body is not read: the answer must end the connection, else the rest
    would be read as the next request (one follows each). Name, the request, the status,
    whether the client ends its sending (False: it waits for the answer first)."""
    host = b"Host: %s\r\n" % netloc
    post = b"POST /api/run HTTP/1.1\r\n" + host
    smuggled = b"GET / HTTP/1.1\r\n" + host + b"\r\n"
    chunk = b"%x\r\n%s\r\n0\r\n\r\n" % (len(smuggled), smuggled)
    return [
        ("no_length_closes", post + b"\r\n", 411, True),
        ("chunked", post + b"Transfer-Encoding: chunked\r\n\r\n" + chunk, 411, True),
        ("chunked_with_length", post + b"Transfer-Encoding: chunked\r\nContent-Length: %d\r\n"
         b"\r\n" % len(chunk) + chunk, 411, True),
        ("one_byte_over_closes", post + b"Content-Length: %d\r\n\r\n" % (MAX_BODY + 1), 413, True),
        # "\xb2" is a digit to str.isdigit(), not to int().
        ("length_superscript_two", post + b"Content-Length: \xb2\r\n\r\n", 400, True),
        ("length_not_a_number", post + b"Content-Length: +5\r\n\r\n", 400, True),
        ("length_of_many_digits", post + b"Content-Length: " + b"9" * 5000 + b"\r\n\r\n", 413, True),
        ("two_lengths", post + b"Content-Length: 2\r\nContent-Length: %d\r\n\r\n{}"
         % (len(smuggled) + 2), 400, True),
        ("body_cut_short", post + b"Content-Length: %d\r\n\r\n" % (len(smuggled) + 1), 400, True),
        ("refused_with_a_body", b"POST / HTTP/1.1\r\n" + host + b"Content-Length: %d\r\n\r\n"
         % len(smuggled), 405, True),
        # Refused without "100 Continue" first, the body never sent.
        ("expect_over_limit", post + b"Expect: 100-continue\r\nContent-Length: %d\r\n\r\n"
         % (MAX_BODY + 1), 413, False),
    ]


def closing_problems(server, request, want, end):
    got = server.raw(request if not end else request + b"GET / HTTP/1.1\r\nHost: %s\r\n\r\n"
                     % server.netloc.encode(), end=end)
    status, headers, body, rest = split_answer(got)
    problems = [] if status == want else [f"answer {got[:120]!r}, expected {want}"]
    if status is not None and headers.get("connection") != "close":
        problems.append(f"Connection {headers.get('connection')!r}, expected close")
    if status is not None and not re.fullmatch(rb"[^\n]+\n", body):
        problems.append(f"not a one-line reason: {body[:200]!r}")
    if rest:
        problems.append(f"answered more after it: {rest[:80]!r}")
    return problems


STATIC_TYPES = {".html": "text/html", ".js": "text/javascript", ".css": "text/css",
                ".svg": "image/svg+xml"}


@part("interface")
def part_paths(env):
    server = env.serve("paths")
    static = os.path.join(os.path.dirname(env.explore), "sumc_companions", "static")
    try:
        cases = [  # name, method, path, status, Allow
            ("unknown_path", "GET", "/nope", 404, None),
            ("traversal", "GET", "/../../../etc/passwd", 404, None),
            ("traversal_escaped", "GET", "/%2e%2e/%2e%2e/etc/passwd", 404, None),
            ("subdirectory", "GET", "/static/index.html", 404, None),
            ("directory", "GET", "/panels", 404, None),
            ("two_directories", "GET", "/panels/x/code.js", 404, None),
            ("up_from_directory", "GET", "/panels/../index.html", 404, None),
            ("package_source", "GET", "/../server.py", 404, None),
            ("dot_file", "GET", "/.index.html", 404, None),
            ("absolute_form", "GET", "//etc/passwd", 404, None),
            ("api_get", "GET", "/api/run", 405, "POST"),
            ("api_put", "PUT", "/api/run", 405, "POST"),
            ("api_delete", "DELETE", "/api/run", 405, "POST"),
            ("page_post", "POST", "/", 405, "GET, HEAD"),
            ("page_put", "PUT", "/index.html", 405, "GET, HEAD"),
        ]
        for name, method, path, want, allow in cases:
            status, headers, body = server.request(method, path, body=b"" if method != "GET" else None)
            problems = [] if status == want else [f"HTTP {status}, expected {want}"]
            if allow is not None and headers.get("allow") != allow:
                problems.append(f"Allow {headers.get('allow')!r}, expected {allow!r}")
            if not re.fullmatch(rb"[^\n]+\n", body):
                problems.append(f"not a one-line reason: {body[:200]!r}")
            if b"root:" in body:
                problems.append("a file outside the page was served")
            yield name, problems
        # Every file of the page, by its name, with its type; / is index.html.
        names = sorted(os.path.relpath(os.path.join(top, n), static)
                       for top, _, files in os.walk(static) for n in files)
        problems = [] if "index.html" in names else ["no index.html in the page's files"]
        for path, name in [("/", "index.html"), ("/?x=1", "index.html")] + \
                [("/" + n, n) for n in names]:
            status, headers, body = server.request("GET", path)
            with open(os.path.join(static, name), "rb") as f:
                if status != 200 or body != f.read():
                    problems.append(f"GET {path}: HTTP {status}, not the file {name}")
            kind = STATIC_TYPES.get(os.path.splitext(name)[1])
            if kind and not headers.get("content-type", "").startswith(kind):
                problems.append(f"GET {path}: Content-Type {headers.get('content-type')!r}")
        status, headers, body = server.request("HEAD", "/")
        if status != 200 or body or not int(headers.get("content-length", 0)):
            problems.append(f"HEAD /: HTTP {status}, body {body[:40]!r}")
        yield "page_files", problems
        # HEAD's answer ends with its headers: the next answer follows at once.
        host = b"Host: %s\r\n" % server.netloc.encode()
        got = server.raw(b"HEAD / HTTP/1.1\r\n" + host + b"\r\nGET /nope HTTP/1.1\r\n" + host +
                         b"Connection: close\r\n\r\n")
        status, headers, _, rest = split_answer(got, head=True)
        yield "head_without_body", [] if status == 200 and int(headers.get("content-length", 0)) \
            and rest.startswith(b"HTTP/1.1 404 ") else [f"answer {got[:300]!r}"]
        # A GET or HEAD with a body: the body is never read as a request of its own.
        smuggled = b"GET /nosuch HTTP/1.1\r\n" + host + b"\r\n"
        chunk = b"%x\r\n%s\r\n0\r\n\r\n" % (len(smuggled), smuggled)
        for name, method, framing, body in [
                ("get_with_a_body", b"GET", b"Content-Length: %d\r\n" % len(smuggled), smuggled),
                ("head_with_a_body", b"HEAD", b"Content-Length: %d\r\n" % len(smuggled), smuggled),
                ("get_chunked", b"GET", b"Transfer-Encoding: chunked\r\n", chunk)]:
            got = server.raw(method + b" / HTTP/1.1\r\n" + host + framing + b"\r\n" + body)
            status, headers, _, rest = split_answer(got, head=method == b"HEAD")
            yield name, [] if status == 200 and b"404" not in rest and not rest.strip() else \
                [f"answer {got[:200]!r} ... {got[-200:]!r}"]
        for name, request, want in base_errors(server.netloc.encode()):
            got = server.raw(request)
            status, headers, body, rest = split_answer(got)
            problems = [] if status == want else [f"answer {got[:120]!r}, expected {want}"]
            if status is not None:
                if headers.get("connection") != "close" or \
                        headers.get("x-content-type-options") != "nosniff":
                    problems.append(f"headers {headers}")
                if not re.fullmatch(rb"[^\n]+\n", body) or rest:
                    problems.append(f"not one line of text: {body[:200]!r} {rest[:80]!r}")
            yield name, problems
    finally:
        yield "paths: server ends", server.stop()


def base_errors(netloc):
    """Requests that the base library refuses before they reach the server's own code:
    each is answered, with the same headers as every answer."""
    host = b"Host: %s\r\n" % netloc
    return [  # name, the request, the status
        ("request_line_over_64_kib", b"GET /" + b"a" * (1 << 20) + b" HTTP/1.1\r\n" + host +
         b"\r\n", 414),
        ("header_over_64_kib", b"GET / HTTP/1.1\r\n" + host + b"X: " + b"a" * (1 << 17) +
         b"\r\n\r\n", 431),
        ("too_many_headers", b"GET / HTTP/1.1\r\n" + host + b"X: 1\r\n" * 200 + b"\r\n", 431),
        # The whole header section is bounded too: 64 KiB, 100 fields.
        ("header_section_over_64_kib", b"GET / HTTP/1.1\r\n" + host +
         b"X: %s\r\n" % (b"a" * 1000) * 66 + b"\r\n", 431),
        ("header_section_at_64_kib", b"GET /nosuch HTTP/1.1\r\n" + host +
         b"X: %s\r\n" % (b"a" * 990) * 65 + b"Connection: close\r\n\r\n", 404),
        ("fields_100", b"GET /nosuch HTTP/1.1\r\n" + host + b"X: 1\r\n" * 98 +
         b"Connection: close\r\n\r\n", 404),
        ("fields_101", b"GET /nosuch HTTP/1.1\r\n" + host + b"X: 1\r\n" * 99 +
         b"Connection: close\r\n\r\n", 431),
        ("malformed_request_line", b"GET / HTTP/1.1 x\r\n\r\n", 400),
        ("http_2", b"GET / HTTP/2.0\r\n" + host + b"\r\n", 505),
        # Its answer would have no headers, none of those that keep the page safe.
        ("http_0_9", b"GET /\r\n", 505),
        ("unknown_method", b"BREW / HTTP/1.1\r\n" + host + b"\r\n", 501),
    ]


# what, method, path, body, the headers it must carry beside those of every answer (None:
# must not carry)
HEADERS = [
    ("the interface", "POST", "/api/run", json.dumps({"source": "a = 1"}),
     {"cache-control": "no-store", "content-type": "application/json; charset=utf-8",
      "connection": None}),
    ("the page", "GET", "/", None,
     {"cache-control": "no-cache", "content-type": "text/html; charset=utf-8", "connection": None}),
    ("the page's icon", "GET", "/favicon.svg", None,
     {"cache-control": "no-cache", "content-type": "image/svg+xml"}),
    ("a refusal", "GET", "/nope", None,
     {"cache-control": "no-store", "content-type": "text/plain; charset=utf-8", "connection": None}),
    ("a refusal that ends the connection", "POST", "/api/run", body_of_size(MAX_BODY + 1),
     {"cache-control": "no-store", "content-type": "text/plain; charset=utf-8",
      "connection": "close"}),
]


@part("interface")
def part_headers(env):
    version = run_cli(env, ["--version"]).stdout.decode().split()[-1]
    every = {"x-content-type-options": "nosniff", "referrer-policy": "no-referrer",
             "x-frame-options": "DENY", "server": f"sumc-explore/{version}"}
    server = env.serve("headers")
    try:
        problems = []
        for what, method, path, body, want in HEADERS:
            _, headers, _ = server.request(method, path, body)
            csp = headers.get("content-security-policy", "")
            if not re.search(r"(^|;)\s*default-src 'self'(;|$)", csp) or \
                    not re.search(r"(^|;)\s*frame-ancestors 'none'(;|$)", csp):
                problems.append(f"{what}: Content-Security-Policy {csp!r}")
            for name, value in dict(every, **want).items():
                if headers.get(name) != value:
                    problems.append(f"{what}: {name} {headers.get(name)!r}, expected {value!r}")
        yield "security_headers", problems
    finally:
        yield "headers: server ends", server.stop()


def pids_gone(mark):
    """Waits (bounded) until every process whose id stands in the file mark has ended."""
    with open(mark) as f:
        pids = [int(p) for p in f.read().split()]
    deadline = time.monotonic() + WAIT
    alive = pids
    while alive and time.monotonic() < deadline:
        alive = []
        for pid in pids:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                        alive.append(pid)
            except FileNotFoundError:
                pass
        time.sleep(0.05)
    for pid in alive:  # so that a failure leaves nothing behind
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return [] if not alive else [f"processes {alive} of the run still alive"]


def hanging_tool(mark, holding=False):
    """A tool that starts a child of its own, writes both ids to mark and never ends;
    holding, both ignore the signals that end a run."""
    return ("#!/bin/sh\n%ssleep 1000 &\necho $$ $! > '%s.part'\nmv '%s.part' '%s'\nwait\n"
            % ("trap '' INT TERM HUP\n" if holding else "", mark, mark, mark))


@part("limits")
def part_time_limit(env):
    # sumc itself runs past the limit.
    explore = env.beside("slow_sumc", "#!/bin/sh\nexec sleep 1000\n")
    server = Served(env.work, env.unique("slow_sumc"), explore)
    try:
        status, answer = server.run(lines_of("a = 1"))
        problems = [] if status == 200 else [f"HTTP {status}"]
        if status == 200:
            if answer["status"] is not None or answer["ran"] or \
                    not TIME_LIMIT.search((answer["error"] or {}).get("message", "")) or \
                    answer["why_not_run"] != answer["error"]["message"] or \
                    answer["output"] != {"trace_before": 0, "parts": 0, "tail": ""} or \
                    answer["error"]["token"] is not None or answer["error"]["hint"] is not None:
                problems.append(f"answer {answer}")
        if server.tmp_left():
            problems.append(f"left in TMPDIR: {server.tmp_left()}")
        yield "time_limit_sumc", problems
    finally:
        yield "time limit: server ends", server.stop()
    # nasm runs past it, with a child of its own: the whole group must go. The program
    # itself outruns it (a nasm that makes it wait for a signal first): the limit ended
    # it, not "killed by signal 9".
    mark = os.path.join(env.work, env.unique("nasm_pids"))
    pausing = ("#!/bin/sh\nfor f; do :; done\nsed -i 's/^_start:$/_start:\\n    mov eax, 34\\n"
               "    syscall/' \"$f\"\nexec '%s' \"$@\"\n" % shutil.which("nasm"))
    for name, nasm, links, who, pids in [
            ("nasm", hanging_tool(mark), ["ld", "sleep", "mv"], "nasm", mark),
            ("program", pausing, ["ld", "sed"], "the program", None)]:
        path = env.tool_dir(name + "_past_the_limit", {"nasm": nasm}, links)
        server = env.serve(name + "_past_the_limit", path=path)
        try:
            status, answer = server.run(lines_of("a = 1", "b = a + 2"))
            problems = [] if status == 200 else [f"HTTP {status}"]
            if status == 200 and (answer["status"] != 0 or answer["ran"] or answer["error"] or
                                  answer["why_not_run"] != f"{who} was ended by the time limit "
                                  "(5 s for sumc, nasm, ld and the program)" or
                                  len(answer["statements"]) != 2):
                problems.append(f"answer {answer}")
            if pids:
                problems += pids_gone(pids) if os.path.exists(pids) else ["the fake nasm never ran"]
            if server.tmp_left():
                problems.append(f"left in TMPDIR: {server.tmp_left()}")
            yield "time_limit_" + name, problems
        finally:
            yield f"time limit {name}: server ends", server.stop()
    # nasm leaves a process behind and assembles: the run goes on at once, and that
    # process is ended with nasm's group.
    mark = os.path.join(env.work, env.unique("left_pid"))
    leaving = "#!/bin/sh\nsleep 60 &\necho $! > '%s'\nexec '%s' \"$@\"\n" % (
        mark, shutil.which("nasm"))
    path = env.tool_dir("leaving_nasm", {"nasm": leaving}, ["ld", "sleep"])
    server = env.serve("leaving_nasm", path=path)
    try:
        began = time.monotonic()
        status, answer = server.run(lines_of("a = 1", "b = a + 2"))
        took = time.monotonic() - began
        problems = [] if status == 200 else [f"HTTP {status}"]
        if status == 200 and (not answer["ran"] or answer["values"][1]["value"] != "3"):
            problems.append(f"ran {answer['ran']}, why not {answer['why_not_run']!r} "
                            f"after {took:.1f} s")
        problems += pids_gone(mark) if os.path.exists(mark) else ["the fake nasm never ran"]
        if server.tmp_left():
            problems.append(f"left in TMPDIR: {server.tmp_left()}")
        yield "nasm_leaves_a_process", problems
    finally:
        yield "leaving nasm: server ends", server.stop()


TRACE_LINE = "[MALLOC] INFO new address: 4104 allocated 8 bytes\n"
# name, what the fake sumc prints, how it ends, the answer's status and error message,
# and its output's fields: without a translation, all of it the tail; with one, the blocks
# before the dump counted.
SUMC_FAULTS = [
    ("sumc_output_of_another_shape", TRACE_LINE + "hello\n", "exit 0", None,
     r"unexpected line 2 in the output of sumc \(.*\)",
     {"trace_before": 0, "parts": 0, "tail": TRACE_LINE + "hello\n"}),
    ("sumc_killed", TRACE_LINE, "kill -9 $$", None, r"sumc was killed by signal 9 \(SIGKILL\)",
     {"trace_before": 1, "parts": 0, "tail": TRACE_LINE}),
    ("sumc_odd_status", "", "exit 3", 3, r"sumc failed with status 3",
     {"trace_before": 0, "parts": 0, "tail": ""}),
]


@part("interface")
def part_sumc_faults(env):
    """A sumc that misbehaves: the answer says how, keeps what it printed, runs nothing."""
    for name, printed, ending, status, message, output in SUMC_FAULTS:
        saved = write_file(os.path.join(env.work, env.unique("printed")), printed.encode())
        explore = env.beside(name, f"#!/bin/sh\ncat '{saved}'\n{ending}\n")
        server = Served(env.work, env.unique(name), explore)
        try:
            got, answer = server.run(lines_of("a = 1"))
            problems = [] if got == 200 else [f"HTTP {got}"]
            if got == 200 and (answer["status"] != status or output_of(answer) != printed or
                               answer["ran"] or answer["values"] or
                               (answer["error"] or {}).get("line", 0) is not None or
                               not re.fullmatch(message, answer["error"]["message"]) or
                               answer["why_not_run"] != (answer["error"]["message"]
                                                         if "shape" in name else
                                                         "sumc did not translate the source")
                               or answer["output"] != output
                               or answer["error"]["token"] is not None
                               or answer["error"]["hint"] is not None):
                problems.append(f"answer {answer}")
            yield name, problems
        finally:
            yield name + ": server ends", server.stop()


@part("interface")
def part_source_file(env):
    """The source reaches sumc as one file, alone in a fresh directory under TMPDIR, byte
    for byte as the request's string encodes it."""
    mark = os.path.join(env.work, env.unique("seen"))
    saved = write_file(os.path.join(env.work, env.unique("printed")), env.direct(b"a = 1\n").out)
    explore = env.beside("source_file", "#!/bin/sh\n{ printf '%%s\\n' \"$1\"; ls -A \"${1%%/*}\"; } "
                         "> '%s'\ncp \"$1\" '%s.source'\nexec cat '%s'\n" % (mark, mark, saved))
    server = Served(env.work, env.unique("source_file"), explore)
    text = "a = 1\n\u00e9 = a\0 ../x"
    try:
        problems = []
        dirs = set()
        for _ in range(2):
            got, answer = server.run(text)
            if got != 200 or not answer["ran"]:
                problems.append(f"HTTP {got}: {answer!r}")
            with open(mark) as f:
                path, *listing = f.read().splitlines()
            where = os.path.dirname(path)
            dirs.add(where)
            if os.path.dirname(where) != server.tmp or listing != [os.path.basename(path)]:
                problems.append(f"sumc read {path}, beside {listing}, not a file alone in a "
                                f"directory of {server.tmp}")
            with open(mark + ".source", "rb") as f:
                if f.read() != text.encode():
                    problems.append("the file does not hold the source's bytes")
        if len(dirs) != 2:
            problems.append(f"two runs shared a directory: {dirs}")
        if server.tmp_left():
            problems.append(f"left in TMPDIR: {server.tmp_left()}")
        yield "source_file_alone", problems
    finally:
        yield "source file: server ends", server.stop()


@part("interface")
def part_tools(env):
    """Without nasm or ld the translation is still given, with why it did not run."""
    for name, links, why in (("no_nasm", [], "nasm not found; install the Debian package nasm"),
                             ("no_ld", ["nasm"], "ld not found; install the Debian package binutils")):
        path = env.tool_dir(name, {}, links)
        warning = re.compile(rb"(sumc-explore: warning: [^\n]*not found[^\n]*\n)+")
        server = env.serve(name, path=path)
        try:
            status, answer = server.run(lines_of("a = 5", "b = a + 3"))
            problems = [] if status == 200 else [f"HTTP {status}"]
            if status == 200 and (answer["ran"] or answer["why_not_run"] != why or
                                  answer["status"] != 0 or len(answer["statements"]) != 2 or
                                  not answer["trace"] or not output_of(answer)):
                problems.append(f"answer {answer}")
            yield name, problems
        finally:
            yield name + ": server ends", server.stop(err=warning)


@part("limits")
def part_many(env):
    """50 requests at once: each answered, each with its own source's values, the rest of
    the runs refused at once; then a server allowed two CPUs runs exactly two at once."""
    server = env.serve("many")
    try:
        sources = [lines_of(f"a = {i}", f"b = a + a + {i}", "c = b - 1000") for i in range(50)]

        def job(i):
            return server.run(sources[i])
        results = parallel(50, job)
        problems, ran = [], 0
        for i, result in enumerate(results):
            if isinstance(result, Exception):
                problems.append(f"request {i}: {result!r}")
            elif result[0] == 200:
                ran += 1
                values, steps, _ = evaluate(sources[i].encode())
                if named(result[1]["values"]) != values or result[1]["steps"] != steps:
                    problems.append(f"request {i}: values {result[1]['values']}, expected {values}")
            elif result[0] != 503:
                problems.append(f"request {i}: HTTP {result[0]}")
        if not ran:
            problems.append("no request of 50 was run")
        if server.tmp_left():
            problems.append(f"left in TMPDIR: {server.tmp_left()}")
        yield "fifty_at_once", problems
    finally:
        yield "many: server ends", server.stop()
    # A sumc that takes a while, so that all 50 arrive while the first runs are under way.
    out = env.direct(b"a = 1\n").out
    saved = write_file(os.path.join(env.work, env.unique("output")), out)
    explore = env.beside("slow_ok", f"#!/bin/sh\nsleep 3\nexec cat '{saved}'\n")
    cpus = sorted(os.sched_getaffinity(0))[:2]
    server = Served(env.work, env.unique("two_cpus"), explore, cpus=set(cpus))
    try:
        body = json.dumps({"source": "a = 1\n"})
        results = parallel(50, lambda i: server.request("POST", "/api/run", body))
        codes = [r[0] if not isinstance(r, Exception) else repr(r) for r in results]
        want = {200: len(cpus), 503: 50 - len(cpus)}
        got = {c: codes.count(c) for c in set(codes)}
        problems = [] if got == want else [f"answers {got}, expected {want}"]
        busy = b"%d runs are under way; try again\n" % len(cpus)
        problems += sorted({f"503 with Retry-After {r[1].get('retry-after')!r}: {r[2]!r}"
                            for r in results if not isinstance(r, Exception) and r[0] == 503
                            and (r[1].get("retry-after") != "1" or r[2] != busy)})
        yield "runs_bounded_by_cpus", problems
    finally:
        yield "two cpus: server ends", server.stop()
    yield from connections_capped(env, out)
    yield "runs_forgotten", driver.guarded(runs_forgotten, env)


def held(pid):
    """(open descriptors, children, threads) of the process pid."""
    tasks, children = 0, []
    for t in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{t}/children") as f:
                children += f.read().split()
        except FileNotFoundError:  # a thread that ended since the listing
            continue
        tasks += 1
    return len(os.listdir(f"/proc/{pid}/fd")), len(children), tasks


def beyond(now, idle):
    return any(n > i for n, i in zip(now, idle))


def runs_forgotten(env):
    """After 200 runs, some refused by sumc, some ended by the time limit, some answered
    by a child: the server holds no more descriptors, children or threads than idle."""
    # The program of a source holding 7654321 waits for a signal: the time limit ends it.
    pausing = ("#!/bin/sh\nfor f; do :; done\nif grep -q 7654321 \"$f\"; then "
               "sed -i 's/^_start:$/_start:\\n    mov eax, 34\\n    syscall/' \"$f\"; fi\n"
               "exec '%s' \"$@\"\n" % shutil.which("nasm"))
    path = env.tool_dir("forgetting", {"nasm": pausing}, ["ld", "grep", "sed"])
    server = env.serve("forgetting", path=path, args=["--time-limit", "0.5"])
    # Over 16 KiB, so a child answers it, in few statements, so that the limit is not
    # reached on a loaded machine.
    name = "v" * 4096
    big = "".join("%s%d = %d\n" % (name, i, i) for i in range(5))
    problems = []
    try:
        idle = held(server.proc.pid)
        for k in range(200):
            source = (lines_of("a = 7654321") if k % 50 == 7 else big if k % 50 == 9 else
                      lines_of("a = = 1") if k % 5 == 3 else lines_of("a = 1", f"b = a + {k}"))
            status, answer = server.run(source)
            ended = TIME_LIMIT.search(answer.get("why_not_run") or "") if status == 200 else None
            if status != 200 or (k % 50 == 7) != (ended is not None):
                problems.append(f"request {k}: HTTP {status} {str(answer)[:200]}")
                break
        # The last connections' threads end when they see their clients gone.
        deadline = time.monotonic() + WAIT
        now = held(server.proc.pid)
        while beyond(now, idle) and time.monotonic() < deadline:
            time.sleep(0.05)
            now = held(server.proc.pid)
        if beyond(now, idle):
            problems.append("descriptors, children, threads: %s after 200 runs, %s idle"
                            % (now, idle))
        if server.tmp_left():
            problems.append(f"left in TMPDIR: {server.tmp_left()}")
    finally:
        problems += server.stop()
    return problems


CAPPED_NOFILE = 32  # the server's limit on open files: a quarter of it, 8 connections


def newcomers(cap):
    """name, runs under way, connections waiting on their clients beside them that are
    ended for later ones and whose threads are held at their close, descriptors left to
    the server (None: as many as its limit gives), the newcomer's 503 (None: answered
    once the limit is back)."""
    full = b"%d connections are open; try again\n" % cap
    return [("connections_capped", cap, 0, None, full),
            # Ended, not yet closed, they still hold their descriptors.
            ("ended_for_newcomers_counted", 0, cap, None, full),
            ("descriptors_out_after_accept", 2, 0, 1,
             b"the server is out of open files; try again\n"),
            ("descriptors_out_at_accept", 2, 0, 0, None)]


# In the server: the thread of a connection ended for a newcomer waits at its close while
# the gate (its path in place of GATE) is there.
HELD_AT_CLOSE = """
import time
from sumc_companions import server
shutdown_request = server.Server.shutdown_request


def held(self, request):
    with self.lock:
        ended = request in self.ending
    while ended and os.path.exists(GATE):
        time.sleep(0.05)
    shutdown_request(self, request)


server.Server.shutdown_request = held
"""


def connections_capped(env, out):
    """A newcomer beside runs under way, when every connection the server keeps runs a
    source or when its descriptors run out: a 503 at once, or an answer once there are
    descriptors again; the runs are answered, and then the newcomers again."""
    cap = CAPPED_NOFILE // 4
    cpus = sorted(os.sched_getaffinity(0))[:cap]
    if len(cpus) < cap:
        yield "connections_capped", driver.Skip(f"fewer than {cap} CPUs to run on")
        return
    saved = write_file(os.path.join(env.work, env.unique("output")), out)
    for name, runs, ended, left, want in newcomers(cap):
        yield name, driver.guarded(newcomer_problems, env, saved, cpus, runs, ended, left,
                                   want)


def settled_descriptors(pid):
    """The descriptors pid holds once they stop changing: a run marked by its sumc may
    still have the pipe ends its server gives back after the start, or one still to take."""
    deadline = time.monotonic() + WAIT
    held = len(os.listdir(f"/proc/{pid}/fd"))
    while time.monotonic() < deadline:
        time.sleep(0.2)
        now = len(os.listdir(f"/proc/{pid}/fd"))
        if now == held:
            break
        held = now
    return held


def newcomer_problems(env, saved, cpus, runs, ended, left, want):
    marks = os.path.join(env.work, env.unique("marks"))
    gate = marks + ".gate"
    os.mkdir(marks)
    write_file(gate, b"")
    # Each run waits at the gate, marked, until the newcomer has been refused; so does the
    # close of each connection ended for another.
    explore = env.beside("gated", "#!/bin/sh\n: > '%s/'$$\nwhile [ -e '%s' ]; do sleep 0.05; "
                         "done\nexec cat '%s'\n" % (marks, gate, saved),
                         HELD_AT_CLOSE.replace("GATE", repr(gate)) if ended else "")
    server = Served(env.work, env.unique("capped"), explore, cpus=set(cpus),
                    nofile=CAPPED_NOFILE)
    results = []
    threads = []
    problems = []
    idle = []
    try:
        for k in range(runs):  # one after another: the runs' pipes are not made at once
            t = threading.Thread(target=lambda: results.append(
                _ignore(server.run, lines_of("a = 1")) or "no answer"))
            t.start()
            threads.append(t)
            deadline = time.monotonic() + WAIT
            while len(os.listdir(marks)) <= k and time.monotonic() < deadline:
                time.sleep(0.01)
        # Waiting on their clients: as many as the cap leaves beside the runs, then the
        # ended ones' number more, each of which ends one that waits (the one whose thread
        # marked it waiting first: not always the first connected).
        room = CAPPED_NOFILE // 4 - runs if ended else 0
        idle += [socket.create_connection((server.host, server.port), timeout=WAIT)
                 for _ in range(room + ended)]
        gone, deadline = set(), time.monotonic() + WAIT
        while len(gone) < ended and time.monotonic() < deadline:
            for s in select.select([s for s in idle if s not in gone], [], [], 0.1)[0]:
                if s.recv(1) == b"":
                    gone.add(s)
        if len(gone) != ended:
            problems.append(f"{len(gone)} connections ended for {ended} later ones")
        if left is not None:
            held_now = settled_descriptors(server.proc.pid)
            resource.prlimit(server.proc.pid, resource.RLIMIT_NOFILE,
                             (held_now + left, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
        if want is None:
            # Not accepted until there are descriptors again: connected, it waits.
            s = socket.create_connection((server.host, server.port), timeout=WAIT)
            s.sendall(b"GET / HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n"
                      % server.netloc.encode())
            resource.prlimit(server.proc.pid, resource.RLIMIT_NOFILE,
                             (CAPPED_NOFILE, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
            got = b""
            with s:
                while chunk := s.recv(65536):
                    got += chunk
            if split_answer(got)[0] != 200:
                problems.append(f"a newcomer once the limit is back: {got[:200]!r}")
        else:
            status, headers, body = server.request("GET", "/")
            if status != 503 or headers.get("retry-after") != "1" or body != want or \
                    headers.get("connection") != "close":
                problems.append(f"a newcomer beside {runs} runs: HTTP {status} {headers} "
                                f"{body!r}")
        if left is not None:
            resource.prlimit(server.proc.pid, resource.RLIMIT_NOFILE,
                             (CAPPED_NOFILE, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
        os.unlink(gate)
        for t in threads:
            t.join(WAIT)
        if [r[0] if isinstance(r, tuple) else r for r in results] != [200] * runs:
            problems.append(f"the runs: {results}")
        page, deadline = server.request("GET", "/")[0], time.monotonic() + WAIT
        while ended and page == 503 and time.monotonic() < deadline:  # their closes to come
            time.sleep(0.05)
            page = server.request("GET", "/")[0]
        if page != 200:
            problems.append("after the runs, no page")
    finally:
        if os.path.exists(gate):
            os.unlink(gate)
        for s in idle:
            s.close()
        problems += server.stop()
    return problems


@part("limits")
def part_slow_clients(env):
    """Clients that send slowly or never finish hold up neither other requests nor the
    one run a server on one CPU may make; the server closes them in time."""
    cpu = {sorted(os.sched_getaffinity(0))[0]}
    server = env.serve("slow_clients", cpus=cpu)
    head = (b"POST /api/run HTTP/1.1\r\nHost: %s\r\nContent-Length: 100\r\n\r\n{\"so"
            % server.netloc.encode())
    slow = []
    try:
        for data in (b"", b"POST /api/run HTTP/1.1\r\nHo", head):
            s = socket.create_connection((server.host, server.port), timeout=WAIT)
            s.sendall(data)
            slow.append(s)
        status, answer = server.run(lines_of("a = 1", "b = a + 1"))
        problems = [] if status == 200 and answer["ran"] else [f"HTTP {status}: {answer!r}"]
        yield "slow_beside_fast", problems
        problems = []
        for k, s in enumerate(slow):
            s.settimeout(IDLE_CLOSED)
            try:
                while s.recv(65536):
                    pass
            except socket.timeout:
                problems.append(f"slow client {k} still connected after {IDLE_CLOSED} s")
            except ConnectionError:
                pass
        yield "slow_clients_closed", problems
        yield "trickle_closed", trickle_closed(server, time.monotonic() + IDLE_CLOSED)
    finally:
        for s in slow:
            s.close()
        yield "slow clients: server ends", server.stop()
    # More clients than the server has descriptors: it answers a fast one throughout, and
    # nothing goes to its standard error.
    server = env.serve("crowd", nofile=CROWD_NOFILE)
    try:
        for name, first, more in crowds(server.netloc.encode()):
            yield name, driver.guarded(crowd_problems, server, first, more)
    finally:
        yield "crowd: server ends", server.stop()


TRICKLE = 1  # seconds between the bytes of a slow client


def trickle_closed(server, deadline):
    """Problems with a client that sends a byte of its request every TRICKLE seconds: the
    server must end it (a limit for each read alone would let it go on for ever)."""
    request = b"POST /api/run HTTP/1.1\r\nHost: %s\r\nContent-Length: 100\r\n\r\n" % \
        server.netloc.encode() + b"{" * 100
    with socket.create_connection((server.host, server.port), timeout=WAIT) as s:
        for k in range(len(request)):
            try:
                s.send(request[k:k + 1])
            except OSError:
                return []
            r, _, _ = select.select([s], [], [], TRICKLE)
            if r:
                try:
                    if not s.recv(65536):
                        return []
                except OSError:
                    return []
            if time.monotonic() > deadline:
                break
    return [f"a client sending a byte each {TRICKLE} s still connected after {IDLE_CLOSED} s"]


class Crowd:
    """count clients, each sending first at once and then a byte of more every 2 s, and
    connecting again when the server ends it, until stop()."""

    def __init__(self, server, count, first, more):
        self.server, self.count, self.first, self.more = server, count, first, more
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def connect(self):
        try:
            sock = socket.create_connection((self.server.host, self.server.port), timeout=2)
        except OSError:
            return None
        try:
            sock.sendall(self.first)
        except OSError:
            sock.close()
            return None
        return [sock, 0]

    def run(self):
        clients = [None] * self.count
        try:
            while not self.done.is_set():
                for k in range(self.count):
                    if self.done.is_set():
                        break
                    if clients[k] is None:
                        clients[k] = self.connect()
                        continue
                    sock, sent = clients[k]
                    try:
                        sock.send(self.more[sent % len(self.more):][:1])
                        clients[k][1] += 1
                    except OSError:
                        sock.close()
                        clients[k] = self.connect()
                self.done.wait(2)
        finally:
            for c in clients:
                if c is not None:
                    c[0].close()

    def stop(self):
        self.done.set()
        self.thread.join(2 * WAIT)


CROWD_NOFILE = 128  # the server's limit on open files under a crowd
CROWD = 150  # clients in a crowd: more than that limit
CROWD_TIME = 15  # seconds of a fast client beside a crowd: past a request's whole time


def crowds(netloc):
    """name, what each client of the crowd sends at once, what it sends slowly after."""
    head = b"POST /api/run HTTP/1.1\r\nHost: %s\r\n" % netloc
    return [
        ("crowd_of_slow_requests", b"", head + b"Content-Length: 200\r\n\r\n" + b" " * 200),
        # Each refused at once, then keeping its connection, which the server drains.
        ("crowd_of_refused_requests", head + b"\r\n", b" "),
    ]


def crowd_problems(server, first, more):
    """A fast client beside the crowd: every request answered, the page and runs alike."""
    problems = []
    crowd = Crowd(server, CROWD, first, more)
    try:
        end = time.monotonic() + CROWD_TIME
        k = 0
        while time.monotonic() < end and not problems:
            k += 1
            try:
                if k % 2:
                    status, _, _ = server.request("GET", "/")
                else:
                    status, _ = server.run(lines_of("a = 1", f"b = a + {k}"))
                if status != 200:
                    problems.append(f"request {k} beside the crowd: HTTP {status}")
            except (OSError, http.client.HTTPException) as e:
                problems.append(f"request {k} beside the crowd: {e!r}")
            time.sleep(0.2)
    finally:
        crowd.stop()
    return problems


@part("limits")
def part_signals(env):
    """A signal while a run is under way: its processes and its directory go, and the
    server ends as the signal asks, with nothing on standard error."""
    # Over 16 KiB, a source is answered by a child of the server, which ends its own run.
    big = "".join("v%d = v%d + %d\n" % (i, i - 1, i) for i in range(2000))
    small = lines_of("a = 1")
    # The client closes its connection before the signal, or as the server ends its runs
    # while a second signal follows the first.
    # Held: nasm and its child ignore the signal, and are ended all the same.
    for name, sig, source, gone, held in [
            ("SIGINT", signal.SIGINT, small, None, False),
            ("SIGTERM", signal.SIGTERM, small, None, False),
            ("SIGHUP", signal.SIGHUP, small, None, False),
            ("SIGTERM_answered_by_a_child", signal.SIGTERM, big, None, False),
            ("SIGINT_client_gone_before", signal.SIGINT, small, "before", False),
            ("SIGINT_client_gone_after", signal.SIGINT, small, "after", False),
            ("SIGTERM_client_gone_after", signal.SIGTERM, big, "after", False),
            ("SIGTERM_held_by_the_run", signal.SIGTERM, small, None, True),
            ("SIGINT_held_by_the_run_of_a_child", signal.SIGINT, big, None, True)]:
        mark = os.path.join(env.work, env.unique("signal_pids"))
        path = env.tool_dir("signal_nasm", {"nasm": hanging_tool(mark, held)},
                            ["ld", "sleep", "mv"])
        server = env.serve("signal", path=path)
        problems = []
        client = None
        if gone:
            body = json.dumps({"source": source}).encode()
            client = socket.create_connection((server.host, server.port), timeout=WAIT)
            client.sendall(b"POST /api/run HTTP/1.1\r\nHost: %s\r\nContent-Length: %d\r\n"
                           b"\r\n" % (server.netloc.encode(), len(body)) + body)
        request = threading.Thread(target=lambda: None if gone else _ignore(server.run, source))
        request.start()
        deadline = time.monotonic() + WAIT
        while not os.path.exists(mark) and time.monotonic() < deadline:
            time.sleep(0.01)
        if len(server.tmp_left()) != 1:
            problems.append(f"TMPDIR holds {server.tmp_left()} while nasm runs, not one directory")
        if gone == "before":
            client.close()
        elif gone == "after":
            server.proc.send_signal(sig)
            client.close()
        problems += server.stop(sig)
        problems += pids_gone(mark) if os.path.exists(mark) else ["the fake nasm never ran"]
        request.join(WAIT)
        yield "signal_" + name, problems
    # TERM or HUP at any moment of many long runs: nothing is left in TMPDIR.
    source = "".join("v%d = v%d + %d\n" % (i, i - 1, i) for i in range(5000))
    rng = random.Random(5)
    left = []
    for trial in range(8):
        sig = (signal.SIGTERM, signal.SIGHUP)[trial % 2]
        server = env.serve("many_signalled")
        requests = [threading.Thread(target=lambda: _ignore(server.run, source))
                    for _ in range(20)]
        for r in requests:
            r.start()
        time.sleep(rng.uniform(0.05, 1.5))
        problems = server.stop(sig)
        for r in requests:
            r.join(WAIT)
        if problems:
            left.append(f"{sig.name}: {problems}")
    yield "signal_during_many_runs", left[:2]
    # Ctrl-C beside an idle kept connection: the server ends without waiting for it.
    server = env.serve("idle_interrupt")
    with socket.create_connection((server.host, server.port), timeout=WAIT) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: %s\r\n\r\n" % server.netloc.encode())
        got = b""
        while split_answer(got)[0] is None or len(split_answer(got)[2]) < \
                int(split_answer(got)[1].get("content-length", "0")):
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
        problems = [] if split_answer(got)[0] == 200 else [f"answer {got[:80]!r}"]
        server.proc.send_signal(signal.SIGINT)
        try:
            server.proc.wait(IDLE_END)
        except subprocess.TimeoutExpired:
            problems.append(f"still running {IDLE_END} s after SIGINT beside an idle connection")
        yield "interrupt_beside_idle_connection", problems + server.stop()


def _ignore(call, *args):
    """call(*args), or None when it fails."""
    try:
        return call(*args)
    except (OSError, http.client.HTTPException, ValueError):
        return None


def run_cli(env, args, **kw):
    return subprocess.run([env.explore, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=WAIT, **kw)


@part("interface")
def part_command(env):
    p = run_cli(env, ["--version"])
    yield "version", [] if p.returncode == 0 and re.fullmatch(
        rb"sumc-explore [0-9]+\.[0-9]+\.[0-9]+\n", p.stdout) and not p.stderr else [f"{p}"]
    p = run_cli(env, ["--help"])
    yield "help", [] if p.returncode == 0 and p.stdout.startswith(
        b"usage: sumc-explore [--port N] [--bind ADDRESS] [--time-limit SECONDS]\n") and \
        re.search(rb"\n  --port N +[^\n]*default %d\)\n" % DEFAULT_PORT, p.stdout) and \
        b"--bind" in p.stdout and not p.stderr else [f"{p}"]
    for name, args in (("unknown_option", ["--nope"]), ("port_not_number", ["--port", "x"]),
                       ("port_too_large", ["--port", "65536"]), ("port_missing", ["--port"]),
                       ("bind_not_address", ["--bind", "not an address", "--port", "0"]),
                       ("bind_host_name", ["--bind", "localhost", "--port", "0"]),
                       ("time_limit_zero", ["--time-limit", "0", "--port", "0"]),
                       ("time_limit_word", ["--time-limit", "soon", "--port", "0"]),
                       ("time_limit_nan", ["--time-limit", "nan", "--port", "0"])):
        p = run_cli(env, args)
        yield "command_" + name, [] if p.returncode == 1 and not p.stdout and re.fullmatch(
            rb"sumc-explore: [^\n]+\n", p.stderr) else [f"{p}"]
    p = run_cli(env, ["-h"])
    yield "help_short", [] if p.returncode == 0 and p.stdout.startswith(b"usage: sumc-explore ") \
        and re.search(rb"\n  --time-limit S +[^\n]*\n +\(default 5\)\n", p.stdout) else [f"{p}"]
    # Valid limits are taken, as a word of their own or after "=": a run of a source that
    # sleeps past the limit is ended by it, one well within it is not.
    out = env.direct(b"a = 1\n").out
    saved = write_file(os.path.join(env.work, env.unique("output")), out)
    sleepy = env.beside("sleepy", f"#!/bin/sh\nsleep 1\nexec cat '{saved}'\n")
    for name, args, ends in (("time_limit_half", ["--time-limit", "0.5"], True),
                             ("time_limit_two", ["--time-limit=2"], False)):
        server = Served(env.work, env.unique(name), sleepy, args=args)
        try:
            status, answer = server.run("a = 1\n")
            ended = status == 200 and TIME_LIMIT.search((answer["error"] or {}).get("message", ""))
            yield name, [] if status == 200 and bool(ended) == ends else [f"HTTP {status}: {answer}"]
        finally:
            yield name + ": server ends", server.stop()
    # No TMPDIR at all: /tmp.
    env_without = {k: v for k, v in os.environ.items() if k != "TMPDIR"}
    proc = subprocess.Popen([env.explore, "--port", "0"], env=env_without, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        first = proc.stdout.readline().decode()
        m = re.fullmatch(r"http://127\.0\.0\.1:([0-9]+)/\n", first)
        problems = [] if m else [f"first line {first!r}"]
        if m:
            conn = http.client.HTTPConnection("127.0.0.1", int(m[1]), timeout=WAIT)
            try:
                conn.request("POST", "/api/run", json.dumps({"source": "a = 1\n"}))
                got = json.loads(conn.getresponse().read())
                if not got["ran"]:
                    problems.append(f"not run: {got['why_not_run']}")
            finally:
                conn.close()
        yield "tmpdir_unset", problems
    finally:
        proc.send_signal(signal.SIGINT)
        proc.communicate(timeout=WAIT)
    # A port that is taken.
    server = env.serve("taken")
    try:
        p = run_cli(env, ["--port", str(server.port)])
        yield "port_taken", [] if p.returncode == 1 and p.stderr == taken(server.port) \
            else [f"{p}"]
    finally:
        yield "taken: server ends", server.stop()
    # The port asked for is the one listened on; none asked for, the default.
    for name, port in (("port_given", free_port()), ("port_highest", 65535),
                       ("port_default", None)):
        want = DEFAULT_PORT if port is None else port
        server = serve_where_others_may(env, name, port, want)
        if server is None:
            if port is None:
                yield name, driver.Skip(f"port {want} is taken on this machine")
            else:  # still a port: only the listening fails, as it must (Taken)
                yield name, []
            continue
        try:
            yield name, driver.guarded(listens_on, server, want)
        finally:
            yield name + ": server ends", server.stop()
    # Another loopback address: no warning; its own address and localhost are its names.
    server = env.serve("loopback2", args=["--bind", "127.0.0.2"])
    try:
        problems = [] if server.host == "127.0.0.2" else [f"URL {server.first!r}"]
        for host, want in ((f"127.0.0.2:{server.port}", 200), (f"localhost:{server.port}", 200),
                           (f"127.0.0.1:{server.port}", 403)):
            status, _ = server.run(lines_of("a = 1"), {"Host": host})
            if status != want:
                problems.append(f"Host {host}: HTTP {status}, expected {want}")
        yield "bind_other_loopback", problems
    finally:
        yield "loopback2: server ends", server.stop()
    if socket.has_ipv6 and _ipv6_loopback():
        server = env.serve("ipv6", args=["--bind", "::1"])
        try:
            problems = [] if server.first.startswith("http://[::1]:") else [f"URL {server.first!r}"]
            for host in (f"[::1]:{server.port}", f"localhost:{server.port}"):
                status, answer = server.run(lines_of("a = 1"), {"Host": host})
                if status != 200:
                    problems.append(f"Host {host}: HTTP {status}")
            yield "bind_ipv6_loopback", problems
        finally:
            yield "ipv6: server ends", server.stop()
        # A zone: the URL writes its "%" as "%25", and that Host is this server's name.
        zone = socket.if_nametoindex("lo")
        server = env.serve("ipv6_zone", args=["--bind", f"::1%{zone}"])
        try:
            url = f"[::1%25{zone}]:{server.port}"
            problems = [] if server.first == f"http://{url}/\n" else [f"URL {server.first!r}"]
            for host in (url, f"[::1%{zone}]:{server.port}"):
                status, _, _ = server.request("GET", "/", headers={"Host": host})
                if status != 200:
                    problems.append(f"Host {host}: HTTP {status}")
            yield "bind_ipv6_zone", problems
        finally:
            yield "ipv6 zone: server ends", server.stop()
        # Every IPv6 address, and no IPv4 one.
        server = env.serve("ipv6_all", args=["--bind", "::"])
        try:
            problems = [] if server.first.startswith("http://[::]:") else [f"URL {server.first!r}"]
            conn = http.client.HTTPConnection("::1", server.port, timeout=WAIT)
            try:
                conn.request("GET", "/", headers={"Host": f"[::1]:{server.port}"})
                if conn.getresponse().status != 200:
                    problems.append("GET / on [::1]: not 200")
            finally:
                conn.close()
            try:
                socket.create_connection(("127.0.0.1", server.port), timeout=WAIT).close()
                problems.append("it listens on IPv4 too")
            except ConnectionRefusedError:
                pass
            yield "bind_ipv6_only", problems
        finally:
            yield "ipv6 all: server ends", server.stop(err=re.compile(
                rb"sumc-explore: warning: listening on \[::\]: anyone [^\n]*\n"))
    # Every address: a warning; only the URL is read, then it ends.
    server = env.serve("all_addresses", args=["--bind", "0.0.0.0"])
    yield "bind_all_warns", server.stop(err=re.compile(
        rb"sumc-explore: warning: listening on 0\.0\.0\.0: anyone who can reach that address "
        rb"can run translations on this machine\n"))


def peak_rss(pid):
    """The most memory the process pid has held at once, in bytes."""
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^VmHWM:\s+([0-9]+) kB$", f.read(), re.M)[1]) * 1024


@part("limits")
def part_header_flood(env):
    """100 connections at once, each sending 100 header fields of 64 KiB: each gets its
    431 once its header section passes 64 KiB, and the server stays small."""
    server = env.serve("header_flood")
    try:
        host = b"Host: %s\r\n" % server.netloc.encode()
        field = b"X: " + b"a" * (64 * 1024 - 5) + b"\r\n"

        def flood(_):
            with socket.create_connection((server.host, server.port), timeout=WAIT) as s:
                try:
                    s.sendall(b"GET / HTTP/1.1\r\n" + host + field * 100 + b"\r\n")
                except OSError:
                    pass  # refused and closed before all of it was sent
                got = b""
                try:
                    while chunk := s.recv(65536):
                        got += chunk
                except OSError:
                    pass
                return split_answer(got)[0]
        statuses = parallel(100, flood)
        peak = peak_rss(server.proc.pid)
        problems = [f"{peak >> 20} MiB at its peak"] if peak > 100 << 20 else []
        wrong = [s for s in statuses if s not in (431, None)]
        if wrong or statuses.count(431) < 90:
            problems.append(f"answers {statuses}, expected 431 (a reset may lose a few)")
        yield "header_flood", problems
    finally:
        yield "header flood: server ends", server.stop()


@part("limits")
def part_server_memory(env):
    """The answer is made in a child of the server: answering requests at the body limit,
    one and then 8 at once, the server's own memory stays within 50 MB of its idle size,
    and every request gets its answer, run, or a 503 with Retry-After."""
    server = env.serve("memory")
    try:
        idle = peak_rss(server.proc.pid)
        source = "a = a + 1\n" * ((MAX_BODY - 20) // 11)
        status, answer = server.run(source)
        problems = [] if status == 200 and answer["ran"] else [f"HTTP {status}"]
        got = parallel(8, lambda _: server.request(
            "POST", "/api/run", json.dumps({"source": source}),
            {"Content-Type": "application/json"}, timeout=4 * WAIT))
        # Each run, or refused at once: none ended by the time limit (one alone takes
        # well under half of it).
        for g in got:
            if isinstance(g, Exception) or not (
                    g[0] == 200 and json.loads(g[2])["ran"] or
                    g[0] == 503 and g[1].get("retry-after") == "1"):
                problems.append(f"answer {str(g)[:200]}")
        peak = peak_rss(server.proc.pid)
        if peak > idle + (50 << 20):
            problems.append(f"the server grew from {idle >> 20} MiB to {peak >> 20} MiB")
        yield "server_memory", problems
    finally:
        yield "memory: server ends", server.stop()


def taken(port):
    return (b"sumc-explore: cannot listen on 127.0.0.1:%d: Address already in use (try "
            b"--port 0 for a free port)\n" % port)


def serve_where_others_may(env, name, port, want):
    """A server on a fixed port, which other suites on this machine use too: they may
    take it or give it back at any moment. Served once it listens; None when it was
    taken when first looked at, or at every try since it looked free."""
    was_free = port_free(want)
    deadline = time.monotonic() + WAIT
    while True:
        try:
            return env.serve(name, port=port)
        except Taken:
            if not was_free or time.monotonic() > deadline:
                return None
            time.sleep(0.1)


def listens_on(server, port):
    """Problems with server's printed address and its page on 127.0.0.1:port itself."""
    problems = [] if server.first == f"http://127.0.0.1:{port}/\n" else [f"URL {server.first!r}"]
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
    try:
        conn.request("GET", "/")
        resp = conn.getresponse()
        if resp.status != 200 or b"<html" not in resp.read().lower():
            problems.append(f"GET / on port {port}: HTTP {resp.status}")
    finally:
        conn.close()
    return problems


def _ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


class ListParts(argparse.Action):
    def __call__(self, parser, namespace, values, option_string=None):
        for name, (group, _) in PARTS.items():
            print(name, group)
        parser.exit()


def add_arguments(ap):
    ap.add_argument("--explore", required=True, help="path of sumc-explore beside the built sumc")
    ap.add_argument("--part", action="append", choices=list(PARTS))
    ap.add_argument("--group", action="append", choices=sorted({g for g, _ in PARTS.values()}),
                    help="run the parts of this group")
    ap.add_argument("--list", nargs=0, action=ListParts, help="print each part's name and group")


def results(args):
    chosen = [name for name, (group, _) in PARTS.items()
              if name in (args.part or ()) or group in (args.group or ())]
    work = tempfile.mkdtemp(prefix="sumc-explore-test-")
    try:
        env = Env(args, work)
        for name in chosen or PARTS:
            try:
                yield from PARTS[name][1](env)
            except Exception as e:  # noqa: BLE001 - one part failing must not stop the rest
                yield name, [f"raised {type(e).__name__}: {e}"]
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    driver.main(__doc__, add_arguments, results, jobs=False)
