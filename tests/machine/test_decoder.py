"""The decoder against the bytes nasm made of every instruction of the golden cases and
of random programs: its reading must be the instruction text, and bytes of any other
form are refused."""
import os
import re
import unittest

import machine_check as mc
from sumc_companions import decoder, frame, pipeline, reader

CASES = os.path.join(mc.HERE, "..", "golden", "cases")
CONSTANT = re.compile(rb"(?:add|sub) rax, ([0-9]+)")


class Part:
    """Some statements of a translation and its slots, as frame.render takes them."""

    def __init__(self, statements, slots):
        self.statements, self.slots = statements, slots


def fits(statement):
    return all(int(m[1]) <= mc.IMM_MAX for m in map(CONSTANT.fullmatch, statement.code) if m)


def golden_parts():
    """(name, Part) of every golden case with code: its complete statements whose
    constants fit an immediate."""
    for name in sorted(os.listdir(CASES)):
        path = os.path.join(CASES, name)
        with open(os.path.join(path, "expected"), "rb") as f:
            out = re.sub(rb"HEAP\+([0-9]+)", lambda m: b"%d" % (0x555555559000 + int(m[1])),
                         f.read())
        with open(os.path.join(path, "status"), "rb") as f:
            status = int(f.read())
        r = reader.Reader()
        r.feed(out)
        got = r.finish(status)
        statements = [s for s in got.statements if s.complete and fits(s)]
        if statements:
            yield name, Part(statements, got.slots)


def placed_of(part, tmp):
    run = pipeline.Run(None, "test", tmp)
    try:
        exe = run.build(frame.render(part, [], "test"), listed=True)
        return run.placed(exe, part.statements)
    finally:
        run.close()


def placed_source(source, tmp):
    run = pipeline.Run(mc.SUMC, "test", tmp)
    try:
        result = run.execute(pipeline.Ask(source=source, machine=True, build_only=True))
    finally:
        run.close()
    if result.error or result.not_run:
        raise AssertionError((result.error or result.not_run).text())
    return result.output.statements, result.placed


class Readings(unittest.TestCase):
    def check(self, statements, placed):
        count = 0
        for statement, here in zip(statements, placed, strict=True):
            self.assertEqual(len(here.data), len(statement.code))
            for code, data in zip(statement.code, here.data):
                try:
                    got = decoder.decode(data)
                except decoder.Unknown as e:
                    self.fail(f"{code!r} {data.hex()}: {e}")
                self.assertEqual(mc.canonical(got.text), mc.canonical(code), data.hex())
                # The fields cover every byte once, in order.
                self.assertEqual([(f.start, f.end) for f in got.fields],
                                 list(zip([0] + [f.end for f in got.fields[:-1]],
                                          [f.end for f in got.fields])))
                self.assertEqual(got.fields[-1].end, len(data))
                # Cut short or followed by a byte, it is no instruction of a known form.
                for wrong in (data[:-1], data + b"\x90"):
                    with self.assertRaises(decoder.Unknown, msg=wrong.hex()):
                        decoder.decode(wrong)
                count += 1
        return count

    def test_golden_cases(self):
        with mc.temporary() as tmp:
            total = 0
            for name, part in golden_parts():
                with self.subTest(name):
                    total += self.check(part.statements, placed_of(part, tmp))
            self.assertGreater(total, 100)

    def test_table_and_random_programs(self):
        with mc.temporary() as tmp:
            sources = [(name, src) for name, src in mc.SOURCES.items()] + \
                [(f"random {seed}", mc.random_source(seed)) for seed in range(25)]
            for name, source in sources:
                with self.subTest(name):
                    self.check(*placed_source(source, tmp))


# Every line emitter's form, as in sumc's emitters: the six no statement uses too.
EMITTERS = [b"xor rax, rax", b"mov [rbp-24], rax", b"add rax, [rbp-24]", b"sub rax, 7",
            b"mov [rbp-24], rdi", b"mov rdi, [rbp-24]", b"mov rax, [rbp-24]",
            b"sub rax, [rbp-24]", b"add [rbp-24], rax", b"sub [rbp-24], rax",
            b"add rax, 300", b"sub rax, 2147483647", b"mov [rbp-2147483640], rax"]
LISTED = re.compile(rb"^ *[0-9]+ [0-9A-F]{8} ([0-9A-F]+) +(.*)$", re.M)


class Emitters(unittest.TestCase):
    def test_every_emitter(self):
        """nasm's bytes of every emitter's line read back as that line."""
        with mc.temporary() as tmp:
            src, lst = f"{tmp}/e.asm", f"{tmp}/e.lst"
            with open(src, "wb") as f:
                f.write(b"BITS 64\n" + b"".join(line + b"\n" for line in EMITTERS))
            mc.run_checked(["nasm", "-f", "bin", "-o", f"{tmp}/e.bin", "-l", lst, src])
            with open(lst, "rb") as f:
                listed = LISTED.findall(f.read())
        self.assertEqual([line for _, line in listed], EMITTERS)
        for data, line in listed:
            with self.subTest(line):
                got = decoder.decode(bytes.fromhex(data.decode()))
                self.assertEqual(mc.canonical(got.text), mc.canonical(line))


class Fields(unittest.TestCase):
    def test_what_each_field_says(self):
        """Two constants that need different encodings, and the two sizes of a slot's
        displacement, field by field."""
        cases = {
            "4883c005": [("REX", "48", "REX.W: 64-bit operands"),
                         ("opcode", "83", "/0 ib: add an 8-bit immediate, sign-extended"),
                         ("ModRM", "c0", "ModRM: mod 11 (register), reg 000 (the /0), "
                                         "r/m 000 = rax"),
                         ("immediate", "05", "the immediate 5")],
            "48052c010000": [("REX", "48", "REX.W: 64-bit operands"),
                             ("opcode", "05", "id: add a 32-bit immediate to rax, "
                                              "sign-extended"),
                             ("immediate", "2c 01 00 00", "the immediate 300 (32-bit, least "
                                                          "significant byte first)")],
            "48894580": [("REX", "48", "REX.W: 64-bit operands"),
                         ("opcode", "89", "/r: move a register into r/m"),
                         ("ModRM", "45", "ModRM: mod 01 (memory, 8-bit displacement), reg "
                                         "000 = rax, r/m 101 = [rbp + displacement]"),
                         ("displacement", "80", "displacement -128 (8-bit, signed)")],
            "48898578ffffff": [("REX", "48", "REX.W: 64-bit operands"),
                               ("opcode", "89", "/r: move a register into r/m"),
                               ("ModRM", "85", "ModRM: mod 10 (memory, 32-bit displacement), "
                                               "reg 000 = rax, r/m 101 = [rbp + displacement]"),
                               ("displacement", "78 ff ff ff", "displacement -136 (32-bit, "
                                "signed, least significant byte first)")],
            "482d00000080": [("REX", "48", "REX.W: 64-bit operands"),
                             ("opcode", "2d", "id: subtract a 32-bit immediate from rax, "
                                              "sign-extended"),
                             ("immediate", "00 00 00 80", "the immediate -2147483648 (32-bit, "
                                                          "least significant byte first)")],
        }
        for data, spans in cases.items():
            with self.subTest(data):
                self.assertEqual(decoder.decode(bytes.fromhex(data)).spans(), spans)

    def test_unknown_bytes(self):
        """Each refused, none guessed at."""
        cases = {
            "": "no bytes",
            "31c0": "no REX",  # xor eax, eax
            "4031c0": "without W",
            "4a31c0": "extends a register field",
            "48": "opcode is missing",
            "4890": "opcode 90",
            "48ab": "opcode ab",  # stosq
            "4803": "ModRM byte is missing",
            "48034424f8": "SIB",  # add rax, [rsp-8]
            "480305f8ffffff": "rip-relative",
            "480345": "displacement is cut short",
            "480385f8ffff": "displacement is cut short",
            "4883c8": "/1",  # or rax, imm8
            "4883c0": "immediate is cut short",
            "4805ffff": "immediate is cut short",
            "4905ffffffff": "extends a register field",
            "4c83c005": "extends a register field",  # add r8, 5
            "4c8945f8": "extends a register field",  # mov [rbp-8], r9
            "498945f8": "extends a register field",  # mov [r13-8], rax
            "4881c02c010000": "opcode 81",  # add rax, 300 in the long form
            "66480345f8": "no REX",
            "488945f800": "1 bytes after",
        }
        for data, why in cases.items():
            with self.subTest(data):
                with self.assertRaisesRegex(decoder.Unknown, re.escape(why)):
                    decoder.decode(bytes.fromhex(data))


if __name__ == "__main__":
    unittest.main()
