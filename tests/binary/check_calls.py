#!/usr/bin/env python3
"""Fails when the freestanding sumc calls or jumps through a pointer outside the heap.

Every output piece is its own write system call, so a pointer call on the way to it (as the
output seam once was) costs a fifth of a write. The one pointer call allowed is the heap's
break source, in the allocator's own routines: it runs once per break move, a few hundred
times in a 10,000-line run. A jump table would show here too and would need a reason.

Usage: check_calls.py OBJDUMP SUMC
"""

import re
import subprocess
import sys

FUNCTION = re.compile(r"^[0-9a-f]+ <(.*)>:$")
INDIRECT = re.compile(r"\t(?:notrack )?(?:call|jmp)q?\s+\*(\S+)(.*)$")
# The routines that call the break source, with or without inlining or cloning.
HEAP = re.compile(r"^core::(malloc|brk_find_break|\(anonymous namespace\)::reach)\b")
SOURCE = "<core::heap+0x10>"


def main():
    objdump, sumc = sys.argv[1:3]
    text = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", sumc], check=True,
                          stdout=subprocess.PIPE, text=True).stdout
    function, bad, allowed = "?", [], 0
    for line in text.splitlines():
        m = FUNCTION.match(line)
        if m:
            function = m.group(1)
            continue
        m = INDIRECT.search(line)
        if not m:
            continue
        operand, note = m.groups()
        # Through a register the target cannot be read here; through memory it is named.
        if HEAP.match(function) and (operand.startswith("%") or SOURCE in note):
            allowed += 1
        else:
            bad.append(f"  {function}: {line.strip()}")
    if bad:
        print(f"{sumc}: {len(bad)} calls or jumps through a pointer outside the heap's "
              "break source:")
        print("\n".join(bad))
        return 1
    print(f"{sumc}: no call through a pointer but the heap's break source ({allowed})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
