"""Which line of the source file each statement stands on.

sumc cuts its text, which ends at the first NUL byte, at runs of newlines: every line
but an empty first one is a statement, and blank lines vanish. Statement k's line number
counts every newline before it, blank lines included."""
import re

PLAIN = re.compile(rb"[ -\[\]-~]*")  # printable ASCII but the backslash


class Line:
    __slots__ = ("number", "start", "text", "rest", "_cut")

    def __init__(self, number, text, start=0, rest=0):
        self.number = number  # 1 for the file's first line
        self.text = text  # without its newline
        self.start = start  # its first byte's offset in the source
        self.rest = rest  # how much of sumc's text is left from its start on
        self._cut = None

    def __repr__(self):
        return f"Line({self.number}, {self.text!r})"

    def _words(self):
        # Cut only when asked: sumc-run's translation needs the lines, never their words.
        if self._cut is None:
            words, starts, at = [], [], 0
            for k, piece in enumerate(self.text.split(b" ")):
                if piece or k == 0:  # runs of spaces are one cut; only the first may be empty
                    words.append(piece)
                    starts.append(at)
                at += len(piece) + 1
            self._cut = words, starts
        return self._cut

    @property
    def words(self):
        """Its words as sumc cuts them."""
        return self._words()[0]

    @property
    def starts(self):
        """Where each of its words starts in the line."""
        return self._words()[1]


def source_lines(source):
    """The statements of source (bytes) as sumc cuts them, with their line numbers."""
    text = source.split(b"\0", 1)[0]
    lines, at = [], 0
    for number, piece in enumerate(text.split(b"\n"), 1):
        # Only the first piece may be empty: later empty pieces are blank lines or the
        # end after the last newline.
        if piece or number == 1:
            lines.append(Line(number, piece, at, len(text) - at))
        at += len(piece) + 1
    return lines


def escaped(text):
    """text (bytes) as printable ASCII: other bytes, and the backslash, as \\xHH. Safe in
    an assembler comment, where a trailing backslash would join the next line."""
    if PLAIN.fullmatch(text):
        return text.decode("ascii")
    return "".join(chr(b) if 0x20 <= b < 0x7F and b != 0x5C else "\\x%02x" % b for b in text)
