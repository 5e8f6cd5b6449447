"""The reader against every golden case's output: what sumc really writes, kept up to date
by the golden suite, read in chunks of any size."""
import os
import re
import unittest

import fixtures  # noqa: F401 -- puts the suites' support on the path
from sumc_companions import reader
from sumc_test import evaluate

CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "golden", "cases")
BASE = 0x555555559000  # a page-aligned heap start, as a real run's
CHUNKS = (1, 5, 64, 4096, reader.CHUNK)
REFUSAL_TAIL = re.compile(rb"rdx address: [0-9]+(.*)")


def rebased(expected):
    """The output as a run would write it: each HEAP+k an address again."""
    return re.sub(rb"HEAP\+([0-9]+)", lambda m: b"%d" % (BASE + int(m[1])), expected)


def golden_cases():
    """(name, output, status, source or None) of every golden case."""
    for name in sorted(os.listdir(CASES)):
        path = os.path.join(CASES, name)

        def part(file):
            if not os.path.exists(os.path.join(path, file)):
                return None
            with open(os.path.join(path, file), "rb") as f:
                return f.read()
        yield name, rebased(part("expected")), int(part("status")), part("source")


def read(data, status, chunk):
    r = reader.Reader()
    for i in range(0, len(data), chunk):
        r.feed(data[i:i + chunk])
    return r.finish(status)


class GoldenOutputs(unittest.TestCase):
    def test_every_case(self):
        """A translation reads without an error, its code that of the source's
        evaluation; a failure ends with its last line as the message (a refusal's after
        the addresses it reports)."""
        for name, out, status, source in golden_cases():
            last = out[:-1].rsplit(b"\n", 1)[-1]
            tail = REFUSAL_TAIL.fullmatch(last)
            for chunk in CHUNKS:
                with self.subTest(name, chunk=chunk):
                    got = read(out, status, chunk)
                    self.assertTrue(got.ended)
                    if status == 0:
                        self.assertIsNone(got.message)
                        self.assertTrue(all(s.complete for s in got.statements))
                        ev = evaluate.evaluate(source)
                        self.assertEqual([s.code for s in got.statements],
                                         [step.code(ev.offsets) for step in ev.steps])
                    else:
                        self.assertEqual(got.message, tail[1] if tail else last)


if __name__ == "__main__":
    unittest.main()
