"""The machine code of sumc's instructions taken apart, field by field.

sumc's emitters write a handful of forms: the REX prefix 48 (W set: 64-bit operands),
one opcode, mostly a ModRM byte, and then a displacement or an immediate. decode() reads
those bytes and names every field; it refuses (Unknown) any byte it does not know
rather than guess at it."""

REGISTERS = ("rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi")
REX_W = 0x48

# Opcodes whose ModRM names both operands: (mnemonic, which operand r/m is, what it does).
PAIRS = {
    0x01: ("add", 0, "add a register into r/m"),
    0x03: ("add", 1, "add r/m into a register"),
    0x29: ("sub", 0, "subtract a register from r/m"),
    0x2B: ("sub", 1, "subtract r/m from a register"),
    0x31: ("xor", 0, "xor a register into r/m"),
    0x89: ("mov", 0, "move a register into r/m"),
    0x8B: ("mov", 1, "move r/m into a register"),
}
# Opcodes whose ModRM reg field selects the operation (/digit) and an immediate follows:
# its size in bytes, and the operations by digit.
GROUPS = {0x83: (1, "ib", "an 8-bit immediate, sign-extended")}
GROUP_OPERATIONS = {0: ("add", "add"), 5: ("sub", "subtract")}
# Opcodes that imply rax and take a 32-bit immediate.
ACCUMULATOR = {0x05: ("add", "add a 32-bit immediate to rax, sign-extended"),
               0x2D: ("sub", "subtract a 32-bit immediate from rax, sign-extended")}
MODES = {0b00: "memory, no displacement", 0b01: "memory, 8-bit displacement",
         0b10: "memory, 32-bit displacement", 0b11: "register"}


class Unknown(ValueError):
    """Bytes that are not one of the forms the decoder knows."""


class Field:
    """Some consecutive bytes of an instruction and what they mean."""

    __slots__ = ("name", "start", "end", "about", "value")

    def __init__(self, name, start, end, about, value=None):
        self.name = name  # REX, opcode, ModRM, displacement or immediate
        self.start, self.end = start, end  # the bytes [start, end) of the instruction
        self.about = about  # one line; {} stands for the value its bytes hold, if any
        self.value = value  # a displacement's or immediate's signed value

    @property
    def meaning(self):
        return self.about if self.value is None else self.about.replace("{}", str(self.value))

    def __repr__(self):
        return f"Field({self.name!r}, {self.start}, {self.end}, {self.meaning!r})"


class Instruction:
    """What decode() read: the fields in order, and the instruction they spell."""

    def __init__(self, data, fields, mnemonic, operands):
        self.data = data
        self.fields = fields
        self.mnemonic = mnemonic
        self.operands = operands  # Intel order: destination first

    @property
    def text(self):
        return f"{self.mnemonic} {', '.join(self.operands)}"

    def spans(self):
        """Each field as (name, its bytes as hexadecimal pairs, meaning)."""
        return [(f.name, self.data[f.start:f.end].hex(" "), f.meaning) for f in self.fields]

    def form(self):
        """The bytes before the displacement or immediate, which fix every field's length
        and meaning, and each field as (name, length, about)."""
        valued = next((f.start for f in self.fields if f.value is not None), len(self.data))
        return self.data[:valued], [(f.name, f.end - f.start, f.about) for f in self.fields]


def _signed(data):
    return int.from_bytes(data, "little", signed=True)


def _order(size):
    return ", least significant byte first" if size > 1 else ""


def _rex(byte):
    if byte & 0xF0 != 0x40:
        raise Unknown(f"{byte:02x} is no REX prefix: every form known has one")
    if not byte & 0x08:
        raise Unknown(f"REX {byte:02x} without W: only 64-bit operands are known")
    if byte != REX_W:
        raise Unknown(f"REX {byte:02x} extends a register field: r8-r15 are in no form known")
    return "REX.W: 64-bit operands"


def _modrm(data, at, reg_meaning):
    """The ModRM byte at data[at] and the displacement after it: the fields, the r/m
    operand's text, the reg field's number, and where the next field starts."""
    if at >= len(data):
        raise Unknown("the ModRM byte is missing")
    byte = data[at]
    mod, reg, rm = byte >> 6, byte >> 3 & 7, byte & 7
    if mod != 0b11 and rm == 0b100:
        raise Unknown(f"ModRM {byte:02x} needs a SIB byte: no form known has one")
    if mod == 0b00 and rm == 0b101:
        raise Unknown(f"ModRM {byte:02x} is rip-relative: no form known is")
    size = {0b00: 0, 0b01: 1, 0b10: 4, 0b11: 0}[mod]
    where = REGISTERS[rm] if mod == 0b11 else \
        f"[{REGISTERS[rm]}]" if mod == 0b00 else f"[{REGISTERS[rm]} + displacement]"
    fields = [Field("ModRM", at, at + 1, f"ModRM: mod {mod:02b} ({MODES[mod]}), reg {reg:03b} "
                    f"{reg_meaning(reg)}, r/m {rm:03b} = {where}")]
    at += 1
    if mod == 0b11:
        return fields, REGISTERS[rm], reg, at
    if at + size > len(data):
        raise Unknown("the displacement is cut short")
    disp = _signed(data[at:at + size])
    if size:
        fields.append(Field("displacement", at, at + size,
                            f"displacement {{}} ({8 * size}-bit, signed{_order(size)})", disp))
    operand = f"[{REGISTERS[rm]}{disp:+d}]" if disp else f"[{REGISTERS[rm]}]"
    return fields, operand, reg, at + size


def _immediate(data, at, size):
    if at + size > len(data):
        raise Unknown("the immediate is cut short")
    value = _signed(data[at:at + size])
    how = f" ({8 * size}-bit{_order(size)})" if size > 1 else ""
    return Field("immediate", at, at + size, f"the immediate {{}}{how}", value), value, at + size


def decode(data):
    """The Instruction that data (bytes, one whole instruction) holds; Unknown for bytes
    of any other form, and for bytes left over after it."""
    data = bytes(data)
    if not data:
        raise Unknown("no bytes")
    fields = [Field("REX", 0, 1, _rex(data[0]))]
    if len(data) < 2:
        raise Unknown("the opcode is missing")
    op = data[1]
    if op in PAIRS:
        mnemonic, rm_first, does = PAIRS[op]
        fields.append(Field("opcode", 1, 2, f"/r: {does}"))
        more, rm_text, reg, at = _modrm(data, 2, lambda r: "= " + REGISTERS[r])
        reg_text = REGISTERS[reg]
        operands = [rm_text, reg_text] if rm_first == 0 else [reg_text, rm_text]
        fields += more
    elif op in GROUPS:
        size, code, what = GROUPS[op]
        if len(data) < 3:
            raise Unknown("the ModRM byte is missing")
        digit = data[2] >> 3 & 7
        if digit not in GROUP_OPERATIONS:
            raise Unknown(f"{op:02x} /{digit} is no operation known")
        mnemonic, verb = GROUP_OPERATIONS[digit]
        fields.append(Field("opcode", 1, 2, f"/{digit} {code}: {verb} {what}"))
        more, rm_text, _, at = _modrm(data, 2, lambda r: f"(the /{r})")
        fields += more
        imm, value, at = _immediate(data, at, size)
        fields.append(imm)
        operands = [rm_text, str(value)]
    elif op in ACCUMULATOR:
        mnemonic, does = ACCUMULATOR[op]
        fields.append(Field("opcode", 1, 2, f"id: {does}"))
        imm, value, at = _immediate(data, 2, 4)
        fields.append(imm)
        operands = ["rax", str(value)]
    else:
        raise Unknown(f"opcode {op:02x} is not one of the forms known")
    if at != len(data):
        raise Unknown(f"{len(data) - at} bytes after the instruction")
    return Instruction(data, fields, mnemonic, operands)


def forms(instructions):
    """The fields of every form among instructions (bytes), by the hexadecimal of the
    bytes that fix them: [name, length, meaning] each, {} in a meaning standing for the
    signed value its bytes hold. The few forms sumc writes stand for all its code."""
    found, tried = {}, set()
    for data in instructions:
        # The REX prefix, opcode and ModRM and the length decide the form, never the
        # displacement's or immediate's value: one instruction of each is decoded.
        shape = data[:3], len(data)
        if shape in tried:
            continue
        tried.add(shape)
        try:
            key, fields = decode(data).form()
        except Unknown:
            continue  # the page says it knows no form of these bytes
        found.setdefault(key.hex(), [list(f) for f in fields])
    return dict(sorted(found.items()))
