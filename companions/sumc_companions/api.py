"""One source through sumc, nasm, ld and the program, as the answer of sumc-explore's
/api/run: sumc's status and output, its statements with their lines, tokens and code, the
allocation trace, and the values the program computed, after each statement and at the
end. The values are read back from the program's own output, never from the source."""
import os
import shutil
import subprocess
import threading

from . import frame, linemap, runner

LIMIT = 5  # seconds for sumc, nasm, ld and the program together
SOURCE_NAME = "source.sumc"


def _text(data):
    return data.decode("utf-8", "replace")


class Runs:
    """The runs under way, so that a signal can end their processes and remove their
    directories; once closed, no run starts."""

    def __init__(self):
        self._lock = threading.RLock()  # a signal handler may take it over a run's thread
        self._runs = {}  # Children -> its directory, or None before it has one
        self.closed = False

    def start(self, children):
        with self._lock:
            if self.closed:
                return False
            self._runs[children] = None
            return True

    def make_tmp(self, children, parent):
        # Under the lock, so that a directory is either known to close() or not yet made.
        with self._lock:
            if self.closed:
                raise runner.Timeout("the server is ending")
            tmp = runner.make_tmpdir(parent)
            self._runs[children] = tmp
            return tmp

    def finish(self, children):
        children.close()
        with self._lock:
            tmp = self._runs.pop(children, None)
            if tmp is not None:
                shutil.rmtree(tmp, ignore_errors=True)

    def close(self):
        with self._lock:
            self.closed = True
            for children, tmp in self._runs.items():
                children.end_all(True)
                if tmp is not None:
                    shutil.rmtree(tmp, ignore_errors=True)


def _statements(output, lines):
    result = []
    for k, statement in enumerate(output.statements):
        line = lines[k] if k < len(lines) else None
        result.append({
            "line": line.number if line else None,
            "text": _text(line.text) if line else "",
            "tokens": [{"type": _text(kind), "value": _text(value)}
                       for kind, value in statement.tokens],
            "code": [_text(code) for code in statement.code],
        })
    return result


def _error(failure):
    return {"line": failure.line, "message": _text(failure.message.replace(b"\n", b"\\n"))}


def run_source(source, sumc, tmp_parent, runs=None, limit=LIMIT):
    """The answer for source (bytes): a dict of the interface's fields. Raises nothing for
    anything a source can do; the time limit gives an answer too."""
    runs = runs if runs is not None else Runs()
    answer = {"status": None, "output": "", "error": None, "statements": [], "trace": [],
              "ran": False, "why_not_run": None, "values": [], "steps": []}
    children = runner.Children(limit=limit, own_group=True)
    if not runs.start(children):
        children.close()
        answer["error"] = {"line": None, "message": "the server is ending"}
        answer["why_not_run"] = "the server is ending"
        return answer
    try:
        _run(answer, source, sumc, tmp_parent, runs, children, limit)
    finally:
        runs.finish(children)
    return answer


def _limit_text(failure, limit):
    return f"{_text(failure.message)} ({limit:g} s for sumc, nasm, ld and the program)"


def _run(answer, source, sumc, tmp_parent, runs, children, limit):
    lines = linemap.source_lines(source)
    try:
        tmp = runs.make_tmp(children, tmp_parent)
        path = os.path.join(tmp, SOURCE_NAME)
        with open(path, "wb") as f:
            f.write(source)
        translation = runner.translate(children, sumc, path, keep=True)
    except runner.Failure as e:
        # sumc did not give a translation: ended by the limit, or its output unreadable.
        answer["output"] = _text(e.raw or b"")
        message = _limit_text(e, limit) if isinstance(e, runner.Timeout) else _text(e.text())
        answer["error"] = {"line": None, "message": message}
        answer["why_not_run"] = message
        return
    except OSError as e:
        answer["error"] = {"line": None, "message": f"cannot write the source in TMPDIR: {e.strerror}"}
        answer["why_not_run"] = answer["error"]["message"]
        return
    output = translation.output
    # A signal's negative status is no exit status of sumc's.
    answer["status"] = translation.status if translation.status >= 0 else None
    answer["output"] = _text(translation.raw)
    answer["statements"] = _statements(output, lines)
    answer["trace"] = [{"address": _text(a), "size": _text(s)} for a, s in output.blocks]
    if translation.status != 0:
        answer["error"] = _error(runner.sumc_error(translation, lines))
        answer["why_not_run"] = "sumc did not translate the source"
        return
    try:
        runner.check_constants(output, lines)
        labels = frame.labels_for(output, lines, steps=True, values=True)
        program = frame.render(output, lines, steps=True, values=True)
        exe = runner.build(children, program, tmp, tmp_parent)
        printed = _execute(children, exe, tmp, tmp_parent)
        got = frame.parse_printed(printed, labels)
    except runner.Timeout as e:
        answer["why_not_run"] = _limit_text(e, limit)
        return
    except runner.Failure as e:
        answer["why_not_run"] = _text(e.text())
        return
    except ValueError as e:
        answer["why_not_run"] = str(e)
        return
    n = len(output.statements)
    answer["steps"] = [{"line": linemap.line_of(lines, k), "name": _text(s.target),
                        "value": str(v)} for k, (s, v) in enumerate(zip(output.statements, got))]
    answer["values"] = [{"name": _text(name), "value": str(v)}
                        for name, v in zip(output.slots, got[n:])]
    answer["ran"] = True


def _execute(children, exe, tmp, tmp_name):
    """What the program printed; Failure when it did not end well."""
    proc = runner.start_program(children, exe, tmp_name, cwd=tmp, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.communicate()[0]
    if children.expired:
        raise runner.Timeout("the program was ended by the time limit")
    if proc.returncode != 0:
        raise runner.program_failed(proc.returncode)
    return out
