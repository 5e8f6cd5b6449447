"""sumc-explore's answer read row by row: its tables come as columns (a list per field), and
the suites check rows. `rows` also checks the columns' shape: lists of one length, those
that may stop short no longer, kinds numbered within their table."""
import json


class Shape(AssertionError):
    """The answer's columns do not fit together."""


def _check(cond, what):
    if not cond:
        raise Shape(what)


def read(pieces):
    """The answer whose JSON text answer.answer_for gives in pieces."""
    return json.loads("".join(pieces))


def statements(answer):
    """Each statement as {line, text, tokens: [{type, value}], code} with bytes and address
    where the program was built, rax where it ran."""
    c = answer["statements"]
    n = len(c["line"])
    kinds = c["token_kinds"]
    for f in ("text", "tokens", "code"):
        _check(len(c[f]) == n, f"statements: {f} has {len(c[f])} rows, line {n}")
    _check(len(c["bytes"]) == len(c["address"]) <= n, "statements: bytes and address")
    _check(len(c["rax"]) <= n, "statements: rax longer than the statements")
    out = []
    for k in range(n):
        flat = c["tokens"][k]
        _check(len(flat) % 2 == 0 and all(type(t) is int and 0 <= t < len(kinds)
                                          for t in flat[::2]), f"statement {k}: tokens")
        row = {"line": c["line"][k], "text": c["text"][k],
               "tokens": [{"type": kinds[t], "value": v} for t, v in zip(flat[::2], flat[1::2])],
               "code": c["code"][k]}
        if k < len(c["bytes"]):
            _check(len(c["bytes"][k]) == len(c["address"][k]) == len(row["code"]),
                   f"statement {k}: bytes and address per instruction")
            row["bytes"], row["address"] = c["bytes"][k], c["address"][k]
        if k < len(c["rax"]):
            row["rax"] = c["rax"][k]
        out.append(row)
    return out


def trace(answer):
    """Each block as {address, size, what, line}: numbers, what its kind's text or None."""
    t = answer["trace"]
    n = len(t["address"])
    for f in ("size", "what", "line"):
        _check(len(t[f]) == n, f"trace: {f} has {len(t[f])} rows, address {n}")
    _check(all(w is None or 0 <= w < len(t["kinds"]) for w in t["what"]), "trace: what")
    _check(len(set(t["kinds"])) == len(t["kinds"]), "trace: a kind twice")
    return [{"address": a, "size": s, "what": None if w is None else t["kinds"][w], "line": line}
            for a, s, w, line in zip(t["address"], t["size"], t["what"], t["line"])]


def values(answer):
    """Each final value as {name, value}, with its slot's address where the frame is known."""
    v = answer["values"]
    _check(len(v["name"]) == len(v["value"]), "values: names and values")
    frame = answer.get("frame")
    out = [{"name": name, "value": value} for name, value in zip(v["name"], v["value"])]
    if frame:
        for k, row in enumerate(out, 1):
            row["address"] = frame["rbp"] - 8 * k
    return out


def results(rows):
    """What each statement whose code all ran assigned: {line, name, value}, from its rows."""
    return [{"line": s["line"], "name": s["tokens"][0]["value"] if s["tokens"] else "",
             "value": s["rax"][-1]} for s in rows
            if "rax" in s and s["code"] and len(s["rax"]) == len(s["code"])]


WORK_FIELDS = ("phase", "line", "word", "start", "end", "block", "statement", "instruction",
               "says")


def work(answer):
    """sumc's work as steps, each with the pointers that apply to it only (None without
    work)."""
    w = answer.get("work")
    if w is None:
        return None
    n = len(w["phase"])
    for f in WORK_FIELDS:
        _check(len(w[f]) == n, f"work: {f} has {len(w[f])} rows, phase {n}")
    _check(all(0 <= p < len(w["phases"]) for p in w["phase"]), "work: phase")
    out = []
    for k in range(n):
        step = {f: w[f][k] for f in ("line", "word", "start", "end")}
        step["phase"] = w["phases"][w["phase"][k]]
        for f in ("block", "statement", "instruction"):
            if w[f][k] is not None:
                step[f] = w[f][k]
        step["says"] = w["says"][k]
        out.append(step)
    return out


def rows(answer):
    """A copy of answer with statements, trace, values and work as rows, and the
    statements' results as steps."""
    shown = dict(answer)
    shown["statements"] = statements(answer)
    shown["trace"] = trace(answer)
    shown["values"] = values(answer)
    shown["steps"] = results(shown["statements"])
    if "work" in answer:
        shown["work"] = work(answer)
    return shown
