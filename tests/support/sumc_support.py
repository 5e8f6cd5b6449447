"""The names a script not yet moved to the sumc_test package imports (tests/docs);
remove this file once it imports from sumc_test."""
from sumc_test.run import Run, private_copy, process_problems, run_sumc  # noqa: F401
from sumc_test.trace import EMALLOC, MASK, PAGE, REFUSED, SERVED, Trace, read_trace  # noqa: F401
from sumc_test.words import ADD, CONST, FUNC, LOAD, SUB, VAR, WORD_KIND, classify, cut, \
    lines_of_words  # noqa: F401
