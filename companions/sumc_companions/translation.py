"""sumc's run on one source: its output read as it streams, each statement given its
source line once, and a failed translation turned into its message."""
import fcntl
import os
import select
import signal
import time

from . import hints, language, linemap, reader, source_file
from .failure import Failure, Timeout, killed

F_SETPIPE_SZ = 1031
GATHER = 0.005  # seconds; sumc fills far less than the pipe in that time
GATHER_AFTER = 1 << 16  # bytes: a short output is read at once


class Translation:
    """What sumc made of a source: its exit status (negative: the signal that ended it)
    and what the reader made of its output; the output itself when it was kept."""

    def __init__(self, status, output, raw):
        self.status, self.output, self.raw = status, output, raw
        self.source = None  # the source's bytes as read beside sumc, when they could be
        self.lines = None  # and its lines, linemap.Line each


def translate(run, sumc, path, keep=False, **kw):
    """Runs sumc on path and reads its output as it streams. Raises Failure when the
    output is not of sumc's shape (with what came so far in .raw when kept); a failed
    translation is returned, not raised."""
    kept = [] if keep else None
    proc = run.start("sumc", [sumc, path], stdout=-1, **kw)
    fd = proc.stdout.fileno()
    try:
        fcntl.fcntl(fd, F_SETPIPE_SZ, reader.CHUNK)
    except OSError:
        pass  # a smaller pipe only means more, shorter reads
    read = reader.Reader()
    taken = 0
    # Held from the start to the end: a descriptor taken and given back while sumc runs
    # would make the server's count of open files flicker.
    ended = _pidfd(proc)
    try:
        if ended is not None:
            # A short output is then read in one piece, where waking for each of sumc's
            # small writes costs more than its whole run; a long one fills part of the
            # pipe meanwhile.
            select.select([ended], [], [], GATHER)
        while True:
            chunk = os.read(fd, reader.CHUNK)
            if not chunk:
                break
            taken += len(chunk)
            if len(chunk) < reader.CHUNK // 4 and taken > GATHER_AFTER:
                # sumc writes a few bytes per call: on a long output let them gather,
                # since every read and every feed costs far more than the bytes it takes.
                time.sleep(GATHER)
            if kept is not None:
                kept.append(chunk)
            read.feed(chunk)
        status = proc.wait()
        run.check_time("sumc")
        output = read.finish(status)
    except reader.ShapeError as e:
        run.end_group(proc)
        status = proc.wait()
        run.check_time("sumc")
        failure = sumc_failed(status) if status not in (0, -signal.SIGKILL) else Failure(str(e))
        failure.raw = b"".join(kept) if keep else None
        raise failure from None
    except Timeout as e:
        e.raw = b"".join(kept) if keep else None
        raise
    finally:
        proc.stdout.close()
        if ended is not None:
            os.close(ended)
    return Translation(status, output, b"".join(kept) if keep else None)


def _pidfd(proc):
    try:
        return os.pidfd_open(proc.pid)
    except OSError:
        return None  # sumc's output is then read at once, as it comes


def place(output, source):
    """Gives each statement its line number and text, from source (bytes), once; a source
    that is not what sumc read (its statements do not match) leaves them unknown. Returns
    source's lines (linemap.Line), cut here once for the whole run; None without source."""
    if source is None:
        # Not read again (a device, say): an empty text is still known by its one
        # empty word, as sumc reads /dev/null.
        if len(output.statements) == 1 and output.statements[0].tokens == [(language.CONST, b"")]:
            output.statements[0].line, output.statements[0].text = 1, b""
        return None
    lines = linemap.source_lines(source)
    if len(lines) == len(output.statements):
        for statement, line in zip(output.statements, lines):
            statement.line, statement.text = line.number, line.text
    return lines


def sumc_failed(status):
    if status < 0:
        return killed("sumc", -status)
    return Failure(f"sumc failed with status {status}")


def error_of(translation, path):
    """The Failure a failed translation gives: sumc's message, with the line of the
    statement it stopped in when it names one; for the file's own errors, the reason."""
    out = translation.output
    if translation.status != 1 or out.message is None:
        return sumc_failed(translation.status)
    line = token = reason = None
    words, text, alone = [], None, len(out.statements) == 1
    message = out.message
    if message.startswith((language.LEX_ERROR, language.FUNC_ERROR)):
        if out.stopped is not None and out.stopped < len(out.statements):
            statement = out.statements[out.stopped]
            line, token = statement.line, language.stopped_at(statement.tokens, message)
            words = statement.words
            text = statement.text if statement.line is not None else None
    elif path is not None and message.startswith(language.FILE_ERRORS):
        reason = source_file.reason(path, message.startswith(language.FILE_ERRORS[2]))
    hint = hints.hint_for(message, words, token, text, alone, reason)
    if reason:
        message += b" (" + reason.encode() + b")"
    return Failure(message, line, token, hint)
