"""The long sources the benchmarks and the browser suites run: random assignments over
a..z, and a source with a variable of its own on every line."""
import random

NAMES = "abcdefghijklmnopqrstuvwxyz"


def random_assignments(lines, seed):
    """lines assignments of one to four operands, names or constants, each line ended."""
    rnd = random.Random(seed)
    out = []
    for _ in range(lines):
        words = [rnd.choice(NAMES), "="]
        for k in range(rnd.randint(1, 4)):
            if k:
                words.append(rnd.choice("+-"))
            words.append(rnd.choice(NAMES) if rnd.random() < 0.6 else str(rnd.randint(0, 999)))
        out.append(" ".join(words))
    return "\n".join(out) + "\n"


def one_variable_per_line(lines):
    """v1 = 1 + 1, v2 = 2 + 1, ...: as many final values as lines."""
    return "".join(f"v{i} = {i} + 1\n" for i in range(1, lines + 1))
