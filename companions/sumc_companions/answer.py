"""sumc-explore's answer to POST /api/run: a run's Result as the interface's JSON text:
sumc's status and output, its statements with their lines, tokens and code, the
allocation trace, and the values the program computed, after each statement and at the
end. The values are read back from the program's own output, never from the source.

The answer is made in one pass, in the order of its fields, each field written as soon as
it is made and let go: what sumc made of the source while nasm runs, the rest once the
run is over. So a long source's output, what was read from it and the answer are never
all held at once."""
import json
from itertools import islice

from . import blocks, decoder, frame, output_parts, pipeline, work
from .failure import Failure
from .output_parts import TEXT

LIMIT = 5  # seconds for sumc, nasm, ld and the program together
NAME = "sumc-explore"
PROGRAM_OF = "sumc-run"  # the page's program is the one sumc-run --asm prints
# No spaces: an answer runs to megabytes, and the browser reads it in one task.
JSON = json.JSONEncoder(ensure_ascii=False, separators=(",", ":")).encode

# The answer's tables, each a list per field, a row's fields at the same place in each:
# with the statements' token kinds and the trace's kinds of block, which their lists
# number. Some lists stop short (bytes and address where the program was not built, rax
# where it did not run).
NO_STATEMENTS = {"line": [], "text": [], "tokens": [], "code": [], "bytes": [],
                 "address": [], "rax": [], "token_kinds": []}
NO_TRACE = {"address": [], "size": [], "what": [], "line": [], "kinds": []}
NO_VALUES = {"name": [], "value": []}


def answer_for(source, sumc, tmp_parent, runs=None, limit=LIMIT, explain=False, machine=True,
               within=None):
    """The answer for source (bytes): the JSON text of the interface's fields, given in
    pieces (str) as they are made, with sumc's work as steps when explain is true, without
    the instructions' bytes, addresses and forms when machine is false, its run's
    directory made within that directory when given. Raises nothing for anything a
    source can do; the time limit gives an answer too."""
    run = pipeline.Run(sumc, NAME, tmp_parent, limit=limit, within=within)
    try:
        if runs is not None and not runs.add(run):
            result = pipeline.Result()
            result.error = Failure("the server is ending")
        else:
            result = run.begin(pipeline.Ask.page(source, PROGRAM_OF, listed=machine))
            result.program = None  # written for nasm already
        done = result.translation
        if done is None:
            # sumc gave no translation: ended by the limit, its output unreadable, or no run.
            message = result.error.within(limit)
            yield JSON({"status": None, "output": {
                "trace_before": 0, "parts": 0, "tail": TEXT(result.raw or b"")},
                "error": {"line": None, "token": None, "message": message,
                          "hint": result.error.hint},
                "statements": NO_STATEMENTS, "trace": NO_TRACE, "ran": result.ran,
                "ran_up_to": None, "why_not_run": message, "values": NO_VALUES,
                "program": None, "stepping_stops": None, "notes": [], "frame": None,
                "forms": None, **({"work": None} if explain else {})})
            return

        # What sumc made of the source, while nasm runs: written before the run's end.
        output, error = done.output, result.error
        before, whole, tail = output_parts.parts(done.raw, output)
        done.raw = result.raw = None  # told by its parts from here on
        # A signal's negative status is no exit status of sumc's.
        yield '{"status":' + JSON(done.status if done.status >= 0 else None)
        yield ',"output":' + JSON({"trace_before": before, "parts": whole, "tail": TEXT(tail)})
        yield ',"error":' + JSON(None if error is None else {
            "line": error.line, "token": error.token,
            "message": TEXT(error.message.replace(b"\n", b"\\n")), "hint": error.hint})
        # Each table a column at a time, each let go once written.
        columns = output_parts.statements(output)
        yield ',"statements":{' + ",".join(
            JSON(name) + ":" + JSON(column) for name, column in islice(columns, 4))
        if not explain:
            output.let_go_of_tokens()
        # Refused before the dump, sumc has blocks of lines that are no statement yet.
        lines = [s.line for s in output.statements] if output.refused is None else [
            line.number for line in done.lines or ()]
        # The trace comes after the statements' run: held as text, its blocks let go.
        labels = blocks.labels(output)
        trace = "{" + ",".join(JSON(name) + ":" + JSON(column)
                               for name, column in blocks.trace(output, labels, lines)) + "}"
        del lines
        if not explain:
            output.let_go_of_blocks()
            labels = done.lines = None

        result = run.finish()
        placed = result.placed
        # Each instruction's bytes and address in the program that was built and ran.
        yield ',"bytes":' + JSON([] if placed is None else [
            [data.hex() for data in each.data] for each in placed])
        yield ',"address":' + JSON([] if placed is None else [each.address for each in placed])
        forms = None if placed is None else decoder.forms(
            data for each in placed for data in each.data)
        del placed
        result.placed = None
        ran = result.ran
        stop = result.ran_up_to
        rax = []
        if ran:
            # rax after each instruction, beside each statement's code; past the bound,
            # the statements' lists stop short.
            at, told = 0, list(map(str, result.rax))
            for statement in output.statements[:stop]:
                rax.append(told[at:at + len(statement.code)])
                at += len(statement.code)
            del told
        yield ',"rax":' + JSON(rax) + ',"token_kinds":' + JSON(next(columns)[1]) + "}"
        del rax
        yield ',"trace":' + trace
        del trace

        why = None
        if error is not None and not (stop is not None and ran) and result.not_run is None:
            why = "sumc did not translate the source"
        if result.not_run is not None:
            why = result.not_run.within(limit)
        yield "," + JSON({
            "ran": ran,
            "ran_up_to": output.statements[stop].line
            if error is not None and stop is not None and ran else None,
            "why_not_run": why})[1:-1]
        # Values pass 2^53: they stay decimal text.
        yield ',"values":' + JSON({"name": list(map(TEXT, output.slots)),
                                   "value": list(map(str, result.finals))} if ran else NO_VALUES)
        yield ',"program":' + JSON(None if result.shown_program is None
                                   else TEXT(result.shown_program))
        result.shown_program = None
        yield "," + JSON({
            "stepping_stops": {"after": len(result.rax), "instructions": result.instructions,
                               "bound": frame.TRACE_BOUND}
            if ran and len(result.rax) < result.instructions else None,
            "notes": [{"line": n.line, "token": n.token, "text": n.text} for n in result.notes],
            "frame": {"rbp": result.frame[0], "rsp": result.frame[1]}
            if ran and result.frame is not None else None,
            "forms": forms})[1:-1]
        if explain:
            # sumc's work as steps; None where its output could not be read or strays from
            # sumc's layout.
            yield ',"work":' + JSON(work.as_json(work.steps(output, labels, source, done.lines),
                                                    source))
        yield "}"
    finally:
        run.close()
        run.finish()  # a run left begun, by a client gone, ends at once once closed
        if runs is not None:
            runs.remove(run)
