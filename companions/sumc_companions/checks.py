"""What a translation that succeeded must also pass before its code is built, and what
it is warned of."""
import re

from .failure import Failure

IMM_MAX = 2147483647  # add and sub take a signed 32-bit immediate
CONSTANT = re.compile(rb"(?:add|sub) rax, ([0-9]+)")


def check_constants(output):
    """A constant that add or sub cannot take as an immediate, by its line; compared as
    digits, since they may run to any length."""
    for statement in output.statements:
        for code in statement.code:
            # "add rax, " and ten digits, the fewest that may not fit
            m = len(code) >= 19 and CONSTANT.fullmatch(code)
            if m and len(digits := m[1].lstrip(b"0")) >= 10 and \
                    (len(digits) > 10 or int(digits) > IMM_MAX):
                raise Failure(b"constant " + m[1] + b" does not fit the signed 32-bit "
                              b"immediate of add and sub (at most %d)" % IMM_MAX,
                              statement.line)


def warnings(output):
    """What is legal but likely a mistake: a file saved with CRLF line ends, named by its
    first such line."""
    for statement in output.statements:
        if statement.line is not None and statement.text.endswith(b"\r"):
            return [f"warning: line {statement.line} ends in a carriage return (a file saved "
                    "with CRLF line ends?); sumc takes it as part of the line's last word"]
    return []
