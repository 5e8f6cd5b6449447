"""What the machine-code suites share: sources that reach every encoding sumc's code
takes, objdump's reading of a linked program, and instructions in one comparable form."""
import os
import random
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

SUMC = os.environ.get("SUMC", "sumc")
SUMC_RUN = os.environ.get("SUMC_RUN", "sumc-run")
TIMEOUT = 120  # guards against a hang only
IMM_MAX = 2147483647
# Constants at the edges of the two immediate sizes, and leading zeros.
CONSTANTS = ("0", "1", "5", "127", "128", "255", "256", "300", "32767", "65536", "007",
             "0000000128", str(IMM_MAX))

# Sources whose code takes every form: both immediate sizes, both displacement sizes (the
# 16th slot is the last within 8 bits), names of any byte, blank lines, a CR.
SOURCES = {
    "two_constants": b"a = 5\nb = a + 300\n",
    "edges": b"".join(b"v%d = %s - %s\n" % (k, c.encode(), c.encode())
                      for k, c in enumerate(CONSTANTS)),
    "seventeen_slots": b"".join(b"x%d = x%d + 1\n" % (k, k - 1) for k in range(1, 18)),
    "empty_sum": b"x =\ny = x -\n",
    "names_of_any_byte": b"\xff = 1\n-5 = \xff + \x01\n\n\nq\r = -5 - 2\r\n",
    "many_slots": b"".join(b"n%d = n%d - 3\n" % (k, k + 1) for k in range(5000)),
}


def random_source(seed, lines=60):
    """Assignments over up to 40 names (so past the 16 slots of an 8-bit displacement),
    with the constants above and random ones."""
    rnd = random.Random(seed)
    names = [f"n{k}" for k in range(rnd.randint(1, 40))]
    rows = []
    for _ in range(lines):
        words = [rnd.choice(names), "="]
        for k in range(rnd.randint(0, 5)):
            if k:
                words.append(rnd.choice("+-"))
            if rnd.random() < 0.5:
                words.append(rnd.choice(names))
            else:
                words.append(rnd.choice(CONSTANTS) if rnd.random() < 0.5
                             else str(rnd.randint(0, IMM_MAX >> rnd.randrange(32))))
        rows.append(" ".join(words))
    return ("\n".join(rows) + "\n").encode()


def run(argv, input=None):
    return subprocess.run(argv, input=input, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=TIMEOUT, stdin=None if input is not None else subprocess.DEVNULL)


def run_checked(argv):
    subprocess.run(argv, check=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL)


OBJDUMP_ROW = re.compile(r"^ *([0-9a-f]+):\t((?:[0-9a-f]{2} )+) *(?:\t(.*))?$")


def objdump(exe):
    """{address: (bytes, text)} of every instruction of exe, as objdump -d -M intel reads
    it (an instruction whose bytes go on in the next row taken whole)."""
    p = subprocess.run(["objdump", "-d", "-M", "intel", exe], stdout=subprocess.PIPE,
                       check=True, timeout=TIMEOUT, text=True)
    found, last = {}, None
    for row in p.stdout.splitlines():
        m = OBJDUMP_ROW.match(row)
        if not m:
            continue
        address, data = int(m[1], 16), bytes.fromhex(m[2])
        if m[3] is None and last is not None:
            found[last] = (found[last][0] + data, found[last][1])
        else:
            found[address], last = (data, m[3]), address
    return found


def build(asm, where):
    """The executable that the manual's two commands make of asm (bytes)."""
    src, obj, exe = (os.path.join(where, n) for n in ("prog.asm", "prog.o", "prog"))
    with open(src, "wb") as f:
        f.write(asm)
    subprocess.run(["nasm", "-w+error", "-f", "elf64", "-o", obj, src], check=True,
                   timeout=TIMEOUT)
    subprocess.run(["ld", "-o", exe, obj], check=True, timeout=TIMEOUT)
    return exe


NUMBER = re.compile(r"0x[0-9a-f]+|[0-9]+")


def canonical(text):
    """An Intel-syntax instruction as (mnemonic, operands), whoever wrote it: objdump's
    QWORD PTR and hexadecimal numbers, or sumc's decimal ones with their leading zeros."""
    if isinstance(text, bytes):
        text = text.decode()
    mnemonic, _, rest = text.strip().partition(" ")
    operands = tuple(NUMBER.sub(lambda m: str(int(m[0], 0 if m[0].startswith("0x") else 10)),
                                op.replace("QWORD PTR ", "").strip())
                     for op in rest.split(","))
    return mnemonic, operands


def temporary():
    return tempfile.TemporaryDirectory(prefix="sumc-machine.")
