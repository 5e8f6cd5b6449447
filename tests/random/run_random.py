#!/usr/bin/env python3
"""Randomized sources against the real sumc binary.

  run_random.py --sumc PATH [--seed N] [--count N] [--jobs N] [--only INDEX] [--keep DIR]

Source i of a run is made from its own generator seeded with (seed, i), so a failure is
replayed with --seed S --only I. Every run must end with status 0 or 1, by no signal,
with nothing on stderr and a well-formed heap trace; the number of token dumps must match
the source's word count, the ending must fit the status, and the whole output must equal
the one the model predicts, heap addresses taken relative to the start. The code of a
translated source, run, must give rax after every instruction and the final values that
the independent evaluation of the source gives.
"""
import os
import random
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from sumc_test import driver  # noqa: E402
from sumc_test.evaluate import NotEvaluable, code_of, code_problems, evaluate  # noqa: E402
from sumc_test.model import model_problems  # noqa: E402
from sumc_test.run import private_copy, run_sumc, write_file  # noqa: E402

# Words that classify unlike they look, or that sit next to keywords.
ODD_NAMES = [b"putnumber", b"Putnumber", b"putnumber2", b"print2", b"Print", b"x=5", b"-5",
             b"+3", b"==", b"3x", b"a+1", b"_", b"X", b"\xc3\xa9t\xc3\xa9", b"\xff", b"a\tb",
             b"\t", b"\r", b"x\x7f", b"[rbp-8]", b"rax,"]
POOL = [b"a", b"b", b"c", b"x", b"y1", b"sum", b"tmp_2"]
KEYWORDS = [b"=", b"+", b"-", b"print", b"putnumber"]


class Style:
    """How often a source gets the costly shapes: long words and long operand lists."""

    def __init__(self, long_word, long_list):
        self.long_word, self.long_list = long_word, long_list


def name(r, style):
    k = r.random()
    if k < 0.70:
        return r.choice(POOL)
    if k < 0.85:
        return r.choice(ODD_NAMES)
    if r.random() >= style.long_word:
        alphabet = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"
        return bytes([r.choice(alphabet[:52])]) + bytes(r.choices(alphabet, k=r.randint(0, 12)))
    return b"v" + bytes(r.choices(b"abcxyz0\x80\xfe", k=r.randint(300, 6000)))


def const(r, style):
    k = r.random()
    if k < 0.80:
        return b"%d" % r.randint(0, 1000)
    if k < 0.90:
        return b"0" * r.randint(1, 3) + b"%d" % r.randint(0, 99)
    if r.random() >= style.long_word:
        return b"%d" % r.randint(2**63, 2**70)
    return bytes(r.choices(b"0123456789", k=r.randint(200, 5000)))


def operand(r, style):
    return name(r, style) if r.random() < 0.6 else const(r, style)


def assignment(r, style):
    words = [name(r, style), b"="]
    if r.random() < style.long_list:
        count = r.randint(5, 300)
    else:
        count = 0 if r.random() < 0.05 else r.randint(1, 4)
    for i in range(count):
        if i:
            words.append(r.choice([b"+", b"-"]))
        words.append(operand(r, style))
    if r.random() < 0.05:
        words.append(r.choice([b"+", b"-"]))  # a trailing operator is harmless
    return words


def faulty(r, style):
    """A statement that stops the run, of one of the kinds the translator rejects."""
    target = name(r, style)
    op = lambda: operand(r, style)  # noqa: E731
    misplaced = [b"+", b"-", b"=", b"print"]
    kind = r.randrange(14)
    if kind == 0:
        return [target, b"=", r.choice(misplaced), op()]
    if kind == 1:
        return [target, b"=", op(), op()]
    if kind == 2:
        return [target, b"=", op(), r.choice([b"+", b"-"]), r.choice(misplaced)]
    if kind == 3:
        return [target, b"=", op(), b"=", op()]
    if kind == 4:
        return [b"putnumber", name(r, style)]
    if kind == 5:
        return [b"putnumber", const(r, style)]
    if kind == 6:
        return [b"putnumber"] + [op() for _ in range(r.choice([0, 2, 3]))]
    if kind == 7:
        return [b"putnumber", r.choice(misplaced)]
    if kind == 8:
        return [b"print", op()]
    if kind == 9:
        return [target, r.choice([b"+", b"-", b"x"]), op()]
    if kind == 10:
        return [const(r, style), b"=", op()]
    if kind == 11:
        return [target]
    if kind == 12:
        return [b""] + assignment(r, style)  # a leading space makes an empty first word
    return [r.choice(KEYWORDS + POOL + [b"1"]) for _ in range(r.randint(1, 6))]


def spaced(r, words, oddness):
    """Joins words with one space mostly; with some chance runs of spaces, trailing
    spaces or a carriage return at the end, which mostly leave a statement whole."""
    def maybe(p):
        return r.random() < p * oddness
    line = words[0]
    for w in words[1:]:
        line += b" " * (r.randint(2, 6) if maybe(0.1) else 1) + w
    if maybe(0.2):
        line += b" " * r.randint(1, 4)
    if maybe(0.1):
        line += b"\r"
    return line


def source(seed, index):
    r = random.Random(seed * 1_000_003 + index)
    shape = r.random()
    if shape < 0.03:
        return bytes(r.choices(b"ab1 =+-\n\r\t\0\xff", k=r.randint(0, 60)))
    if shape < 0.05:
        return r.choice([b"", b"\n", b"\n\n\n", b"   ", b" \n \n", b"\0", b"\0x = 1\n",
                         b"x = 1\0", b"\r\n", b"x = 1\r\n"])
    many = shape < 0.08
    nlines = r.randint(100, 400) if many else r.randint(1, 2) if shape < 0.40 else r.randint(3, 30)
    oddness = min(1.0, 3 / nlines)
    style = Style(0, 0) if many else Style(0.2 / nlines, 0.3 / nlines)
    statements = [assignment(r, style) for _ in range(nlines)]
    lines = [spaced(r, s, oddness) for s in statements]
    seps = [b"\n" * (r.randint(2, 4) if r.random() < 0.1 else 1) for _ in lines]
    if r.random() < 0.5:
        # One fault of the statement kind or of the layout kind.
        where = r.randint(0, len(lines))
        kind = r.randrange(7)
        if kind < 3:
            lines.insert(where, spaced(r, faulty(r, style), 1.0))
            seps.insert(where, b"\n")
        elif kind == 3:
            lines.insert(where, b" " * r.randint(1, 4))
            seps.insert(where, b"\n")
        elif kind == 4 and where < len(lines):
            lines[where] = b" " * r.randint(1, 3) + lines[where]
        elif kind == 5 and where < len(lines):
            lines[where] = lines[where].replace(b" ", b"\t", 1)  # two words become one
        else:
            lines[0] = b"\n" * r.randint(1, 3) + lines[0]
    text = b"".join(l + s for l, s in zip(lines, seps))
    if r.random() < 0.2:
        text = text.rstrip(b"\n")
    if r.random() < 0.04:
        cut = r.randint(0, len(text))
        text = text[:cut] + b"\0" + text[cut:]
    return text


def check_source(sumc, path, data):
    run = run_sumc([sumc, write_file(path, data)], timeout=60)
    problems = model_problems(run, data)
    if run.status == 0 and not run.timed_out:
        try:
            problems += code_problems(code_of(run.out), evaluate(data))
        except NotEvaluable as e:
            problems.append(f"status 0 for a source that does not evaluate: {e}")
    return problems


_worker_path = None


def _init_worker(tmpdir):
    global _worker_path
    _worker_path = os.path.join(tmpdir, f"source-{os.getpid()}")


def _job(args):
    sumc, seed, index = args
    data = source(seed, index)
    return index, data, driver.guarded(check_source, sumc, _worker_path, data)


def add_arguments(ap):
    ap.add_argument("--seed", type=int, default=None, help="default: from the clock")
    ap.add_argument("--count", type=int, default=3000)
    ap.add_argument("--only", type=int, default=None, help="run source INDEX alone")
    ap.add_argument("--keep", default=None, help="write failing sources to this directory")


def results(args):
    seed = args.seed if args.seed is not None else int(time.time())
    print(f"seed {seed}", flush=True)
    indexes = [args.only] if args.only is not None else range(args.count)
    with tempfile.TemporaryDirectory(prefix="sumc-random-") as tmp:
        sumc = private_copy(os.path.abspath(args.sumc), tmp)
        jobs = ((sumc, seed, i) for i in indexes)
        for index, data, problems in driver.pool_map(_job, jobs, args.jobs, _init_worker, (tmp,),
                                                     ordered=False, chunksize=8):
            if problems and args.keep:
                os.makedirs(args.keep, exist_ok=True)
                write_file(os.path.join(args.keep, f"seed{seed}-{index}"), data)
            shown = data if len(data) <= 300 else data[:300] + b"..."
            yield (f"source {index} (--seed {seed} --only {index}), {len(data)} bytes", problems,
                   [repr(shown)])


if __name__ == "__main__":
    driver.main(__doc__, add_arguments, results, show_passes=False, shown=20)
