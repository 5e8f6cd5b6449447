"""sumc's output for small sources, as files beside this one."""
import os
import shutil
import sys
import tempfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
# The suites' shared support, as every suite takes it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))


def load(name):
    with open(os.path.join(HERE, name), "rb") as f:
        return f.read()


# two.out: `a = 5`, `b = a + 3` translated. lex_error.out: `a = 1`, ``, `b = a +`,
# `x = - 1`, `c = 2`, stopped in its third statement. func_error.out: `a = 1`,
# `putnumber a`. open_failed.out: a path holding a newline.
TWO = load("two.out")
LEX_ERROR = load("lex_error.out")
FUNC_ERROR = load("func_error.out")
OPEN_FAILED = load("open_failed.out")


def fake_sumc(test, prefix, script):
    """A directory of the test's own, removed after it, holding a sumc that runs the given
    shell lines, with $here naming that directory: (the directory, the sumc's path)."""
    d = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, d, True)
    sumc = os.path.join(d, "sumc")
    with open(sumc, "w") as f:
        f.write(f"#!/bin/sh\nhere='{d}'\n{script}\n")
    os.chmod(sumc, 0o755)
    return d, sumc
