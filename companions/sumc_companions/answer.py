"""sumc-explore's answer to POST /api/run: a run's Result as the interface's JSON fields:
sumc's status and output, its statements with their lines, tokens and code, the
allocation trace, and the values the program computed, after each statement and at the
end. The values are read back from the program's own output, never from the source."""
from . import blocks, decoder, frame, linemap, output_parts, pipeline, work
from .failure import Failure, Timeout

LIMIT = 5  # seconds for sumc, nasm, ld and the program together
NAME = "sumc-explore"
PROGRAM_OF = "sumc-run"  # the page's program is the one sumc-run --asm prints


def _text(data):
    return data.decode("utf-8", "replace")


def _limit_text(failure, limit):
    return f"{_text(failure.message)} ({limit:g} s for sumc, nasm, ld and the program)"


def _why(failure, limit):
    return _limit_text(failure, limit) if isinstance(failure, Timeout) else failure.text()


def answer_for(source, sumc, tmp_parent, runs=None, limit=LIMIT, explain=False, machine=True):
    """The answer for source (bytes): a dict of the interface's fields, with sumc's work as
    steps when explain is true, without the instructions' bytes, addresses and forms when
    machine is false. Raises nothing for anything a source can do; the time limit gives an
    answer too."""
    run = pipeline.Run(sumc, NAME, tmp_parent, limit=limit)
    early = {}  # the fields of the translation, made while nasm runs
    if runs is not None and not runs.add(run):
        run.close()
        result = pipeline.Result()
        result.error = Failure("the server is ending")
    else:
        try:
            result = run.execute(pipeline.Ask.page(
                source, PROGRAM_OF, listed=machine,
                meanwhile=lambda done: early.update(translated(done, source))))
        finally:
            run.close()
            if runs is not None:
                runs.remove(run)
    shown = present(result, limit, source, early)
    if explain:
        # sumc's work as steps; None where its output could not be read or strays from
        # sumc's layout.
        done = result.translation
        shown["work"] = None if done is None else work.as_json(
            work.steps(done.output, source), source)
    return shown


def _whole(raw):
    """sumc's output when none of it can be told by the other fields: all of it the tail."""
    return {"trace_before": 0, "parts": 0, "tail": _text(raw or b"")}


# The answer's tables, each a list per field, a row's fields at the same place in each:
# with the statements' token kinds and the trace's kinds of block, which their lists
# number. Some lists stop short (bytes and address where the program was not built, rax
# where it did not run).
STATEMENT_FIELDS = ("line", "text", "tokens", "code", "bytes", "address", "rax")
TRACE_FIELDS = ("address", "size", "what", "line")
VALUE_FIELDS = ("name", "value")


def _columns(fields, **more):
    return {**{f: [] for f in fields}, **more}


def translated(done, source=None):
    """The fields that sumc's translation alone tells (status, output, statements but their
    run, trace), for done, a translation.Translation: made as soon as it is known, since
    they need no program."""
    output = done.output
    before, whole, tail = output_parts.parts(done.raw, output)
    # Names and instructions come back again and again: each is decoded once.
    seen = {}

    def text(data):
        shown = seen.get(data)
        if shown is None:
            shown = seen[data] = _text(data)
        return shown

    kinds = {}  # a token's kind, by its number in token_kinds

    def tokens(pairs):
        flat = []
        for kind, value in pairs:
            k = kinds.get(kind)
            if k is None:
                k = kinds[kind] = len(kinds)
            flat += (k, text(value))
        return flat

    statements = output.statements
    shown = _columns(STATEMENT_FIELDS)
    shown.update(
        line=[s.line for s in statements], text=[_text(s.text) for s in statements],
        tokens=[tokens(s.tokens) for s in statements],
        code=[list(map(text, s.code)) for s in statements])
    shown["token_kinds"] = [_text(kind) for kind in kinds]
    lines = shown["line"]
    if source is not None and output.refused is not None:
        # Refused before the dump, sumc has blocks of lines that are no statement yet.
        lines = [line.number for line in linemap.source_lines(source)]
    # A signal's negative status is no exit status of sumc's.
    return {"status": done.status if done.status >= 0 else None,
            "output": {"trace_before": before, "parts": whole, "tail": _text(tail)},
            "statements": shown, "trace": blocks.trace(output, lines)}


def present(result, limit, source=None, early=None):
    """The answer's fields for result; early, translated() of its translation where it was
    made already."""
    answer = {"status": None, "output": None, "error": None,
              "statements": _columns(STATEMENT_FIELDS, token_kinds=[]),
              "trace": _columns(TRACE_FIELDS, kinds=[]), "ran": result.ran, "ran_up_to": None,
              "why_not_run": None, "values": _columns(VALUE_FIELDS), "program": None,
              "stepping_stops": None, "notes": [], "frame": None, "forms": None}
    done = result.translation
    if done is None:
        # sumc gave no translation: ended by the limit, its output unreadable, or no run.
        answer["output"] = _whole(result.raw)
        message = _why(result.error, limit)
        answer["error"] = {"line": None, "token": None, "message": message,
                           "hint": result.error.hint}
        answer["why_not_run"] = message
        return answer
    answer.update(early or translated(done, source))
    # Its parts are told: the output itself, megabytes for a long source, is not needed.
    done.raw = result.raw = None
    output = done.output
    answer["notes"] = [{"line": n.line, "token": n.token, "text": n.text} for n in result.notes]
    if result.placed is not None:
        # Each instruction's bytes and address in the program that was built and ran.
        shown = answer["statements"]
        shown["bytes"] = [[data.hex() for data in placed.data] for placed in result.placed]
        shown["address"] = [placed.address for placed in result.placed]
        answer["forms"] = decoder.forms(data for placed in result.placed for data in placed.data)
    if result.shown_program is not None:
        answer["program"] = _text(result.shown_program)
    if result.error is not None:
        answer["error"] = {"line": result.error.line, "token": result.error.token,
                           "message": _text(result.error.message.replace(b"\n", b"\\n")),
                           "hint": result.error.hint}
        if result.ran_up_to is not None and result.ran:
            answer["ran_up_to"] = output.statements[result.ran_up_to].line
        elif result.not_run is None:
            answer["why_not_run"] = "sumc did not translate the source"
    if result.not_run is not None:
        answer["why_not_run"] = _why(result.not_run, limit)
    if not result.ran:
        return answer
    ran = output.statements[:result.ran_up_to if result.ran_up_to is not None else None]
    # Values pass 2^53: they stay decimal text.
    answer["values"] = {"name": [_text(name) for name in output.slots],
                        "value": list(map(str, result.finals))}
    if result.frame is not None:
        rbp, rsp = result.frame
        answer["frame"] = {"rbp": rbp, "rsp": rsp}
    # rax after each instruction, beside each statement's code; past the bound, the
    # statements' lists stop short.
    at, rax, shown = 0, list(map(str, result.rax)), []
    for statement in ran:
        shown.append(rax[at:at + len(statement.code)])
        at += len(statement.code)
    answer["statements"]["rax"] = shown
    if len(result.rax) < result.instructions:
        answer["stepping_stops"] = {"after": len(result.rax), "instructions": result.instructions,
                                    "bound": frame.TRACE_BOUND}
    return answer
