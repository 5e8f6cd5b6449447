"""sumc-run --listing and the interface's bytes and addresses against objdump -d -M intel
of the program each run linked."""
import itertools
import re
import unittest
from unittest import mock

import machine_check as mc
from sumc_companions import answer, decoder, listing, pipeline
from sumc_test import evaluate
from sumc_test import answer_rows

ROW = re.compile(rb"^ *([0-9a-f]+):  ((?:[0-9a-f]{2} )*[0-9a-f]{2}) +(.*)$")
HEAD = re.compile(rb"^; ([0-9]+): (.*)$")
TOTAL = re.compile(rb"^; ([0-9]+) instructions, ([0-9]+) bytes$")


def sources():
    return list(mc.SOURCES.items()) + [(f"random {seed}", mc.random_source(seed))
                                       for seed in range(20)]


class Listing(unittest.TestCase):
    def read(self, text):
        """The listing's statements: (line, text, [(address, bytes, instruction)]), and
        its closing count and size."""
        statements, total = [], None
        for row in text.split(b"\n")[:-1]:
            if (m := HEAD.match(row)):
                statements.append((int(m[1]), m[2], []))
            elif (m := ROW.match(row)):
                statements[-1][2].append((int(m[1], 16), bytes.fromhex(m[2].decode()), m[3]))
            else:
                m = TOTAL.match(row)
                self.assertIsNotNone(m, row)
                total = (int(m[1]), int(m[2]))
        self.assertTrue(text.endswith(b"\n") and total is not None)
        return statements, total

    def test_against_objdump(self):
        """Every instruction of the listing is objdump's at its address, in its bytes and
        text; the code's instructions are all of objdump's between its first and last."""
        for name, source in sources():
            with self.subTest(name), mc.temporary() as tmp:
                path = f"{tmp}/s.sumc"
                with open(path, "wb") as f:
                    f.write(source)
                p = mc.run([mc.SUMC_RUN, "--listing", path])
                self.assertEqual(p.returncode, 0, p.stderr)
                statements, total = self.read(p.stdout)
                asm = mc.run([mc.SUMC_RUN, "--asm", path])
                dumped = mc.objdump(mc.build(asm.stdout, tmp))
                rows = [row for _, _, rows in statements for row in rows]
                ev = evaluate.evaluate(source)
                self.assertEqual([n for n, _, _ in statements], evaluate.statement_lines(source))
                self.assertEqual([[i for _, _, i in rows] for _, _, rows in statements],
                                 [step.code(ev.offsets) for step in ev.steps])
                for address, data, instruction in rows:
                    self.assertIn(address, dumped, instruction)
                    self.assertEqual(dumped[address][0], data, instruction)
                    self.assertEqual(mc.canonical(dumped[address][1]), mc.canonical(instruction))
                between = [a for a in dumped if rows[0][0] <= a <= rows[-1][0]]
                self.assertEqual(between, [a for a, _, _ in rows])
                self.assertEqual(total, (len(rows), sum(len(d) for _, d, _ in rows)))

    def test_refusals(self):
        """A source that does not translate lists nothing, and --listing takes no other
        kind of output."""
        with mc.temporary() as tmp:
            path = f"{tmp}/s.sumc"
            with open(path, "wb") as f:
                f.write(b"a = 1\nb = +\n")
            p = mc.run([mc.SUMC_RUN, "--listing", path])
            self.assertEqual((p.returncode, p.stdout), (1, b""))
            self.assertEqual(p.stderr, b"sumc-run: line 2: [LEX_ERROR] expected: variable\n"
                             b"sumc-run: line 2: hint: A `+` right after `=` has nothing to "
                             b"add to: delete it.\n")
            with open(path, "wb") as f:
                f.write(b"a = 2147483648\n")
            p = mc.run([mc.SUMC_RUN, "--listing", path])
            self.assertEqual((p.returncode, p.stdout), (1, b""))
            self.assertIn(b"line 1: constant 2147483648 does not fit", p.stderr)
            p = mc.run([mc.SUMC_RUN, "--listing", "-"], input=b"a = 1\n")
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertTrue(p.stdout.startswith(b"; 1: a = 1\n"))
            for other in ("--steps", "--trace", "--asm"):
                p = mc.run([mc.SUMC_RUN, "--listing", other, path])
                self.assertEqual((p.returncode, p.stdout), (1, b""))
                self.assertIn(b"usage: sumc-run", p.stderr)


class Interface(unittest.TestCase):
    def answer_and_dump(self, source):
        """The answer for source, and objdump's reading of the program that run linked."""
        dumped = []
        building = pipeline.Run.building

        def build_and_dump(run, program, listed=False):
            for exe in building(run, program, listed):
                if exe is not None:
                    dumped.append(mc.objdump(exe))
                yield exe

        with mc.temporary() as tmp, mock.patch.object(pipeline.Run, "building", build_and_dump):
            got = answer_rows.rows(answer_rows.read(answer.answer_for(source, mc.SUMC, tmp,
                                                                      limit=60)))
        self.assertEqual(len(dumped), 1)
        return got, dumped[0]

    def test_against_objdump(self):
        """Each instruction's bytes and address are objdump's, in the program that ran;
        the frame's rbp and rsp hold the slots between them."""
        table = sources() + [("stops_at_line_3", b"a = 1\nb = a + 300\nc = +\nd = 4\n")]
        # The listing read a part at a time: also in parts shorter than one of its lines.
        for (name, source), part in itertools.product(table, (listing.PART, 61)):
            with self.subTest(name, part=part), mock.patch.object(listing, "PART", part):
                got, dumped = self.answer_and_dump(source)
                self.assertTrue(got["ran"], got["why_not_run"])
                ran = [s for s in got["statements"] if "rax" in s]
                self.assertTrue(ran)
                for s in got["statements"]:
                    self.assertEqual("bytes" in s and "address" in s, s in ran, s["line"])
                for s in ran:
                    self.assertEqual(len(s["bytes"]), len(s["code"]))
                    self.assertEqual(len(s["address"]), len(s["code"]))
                    for code, data, address in zip(s["code"], s["bytes"], s["address"]):
                        self.assertRegex(data, "^(?:[0-9a-f]{2})+$")
                        self.assertIn(address, dumped, code)
                        self.assertEqual(dumped[address][0].hex(), data, code)
                        self.assertEqual(mc.canonical(dumped[address][1]), mc.canonical(code))
                self.check_forms(got["forms"], [d for s in ran for d in s["bytes"]])
                frame = got["frame"]
                slots = len(got["values"])
                self.assertEqual([v["address"] for v in got["values"]],
                                 [frame["rbp"] - 8 * k for k in range(1, slots + 1)])
                # Two guard slots lie between the last variable and rsp.
                self.assertEqual(frame["rbp"] - frame["rsp"], 8 * (slots + 2))
                self.assertEqual(frame["rsp"] % 8, 0)
                self.assertGreater(frame["rsp"], 1 << 40)  # on the stack, not in the image

    def check_forms(self, forms, instructions):
        """Every instruction's fields, as the page reads them from its form (the bytes
        before a displacement or immediate, the signed value of those filled in), are
        the decoder's."""
        for data in instructions:
            form = forms.get(data[:6]) or forms.get(data[:4]) or forms.get(data)
            self.assertIsNotNone(form, data)
            spans, at = [], 0
            for name, length, about in form:
                part = bytes.fromhex(data[at:at + 2 * length])
                at += 2 * length
                value = int.from_bytes(part, "little", signed=True)
                spans.append((name, part.hex(" "), about.replace("{}", str(value))))
            self.assertEqual(at, len(data))
            self.assertEqual(spans, decoder.decode(bytes.fromhex(data)).spans())

    def test_not_built(self):
        """No bytes, addresses or frame where no program was built."""
        for source in (b"a = +\n", b"a = 2147483648\n", b""):
            with self.subTest(source):
                with mc.temporary() as tmp:
                    got = answer_rows.rows(answer_rows.read(answer.answer_for(
                        source, mc.SUMC, tmp, limit=60)))
                self.assertIsNone(got["frame"])
                self.assertIsNone(got["forms"])
                self.assertFalse(any("bytes" in s or "address" in s for s in got["statements"]))


if __name__ == "__main__":
    unittest.main()
