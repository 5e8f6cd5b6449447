"""What the end-to-end suites of sumc share: running the binary (run), its allocation
trace and the rules the trace obeys (trace), words, tokens and the walk over an
assignment's operands (words), the model that predicts a whole output (model), the values
a source's assignments compute and a run of code against them (evaluate), lines of
another shape in each section of an output (shapes), and the tail every driver ends
with (driver).

A script puts tests/support on sys.path, relative to its own file, and imports from here.
"""
