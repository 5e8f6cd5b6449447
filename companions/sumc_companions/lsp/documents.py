"""The open documents and their positions. A position counts lines as the protocol does
(at CR LF, CR or LF) and characters in the units the client and server agreed on:
UTF-16 code units unless the client offered UTF-8."""
import bisect
import re

BREAK = re.compile(r"\r\n|\r|\n")
UTF16, UTF8 = "utf-16", "utf-8"


class BadPosition(ValueError):
    pass


def _units(text, encoding):
    if text.isascii():
        return len(text)
    if encoding == UTF8:
        return len(text.encode("utf-8", "surrogatepass"))
    return len(text) + sum(1 for c in text if ord(c) > 0xFFFF)


def _unit_of(char, encoding):
    code = ord(char)
    if encoding == UTF8:
        return 1 if code < 0x80 else 2 if code < 0x800 else 3 if code < 0x10000 else 4
    return 2 if code > 0xFFFF else 1


def _position(position):
    """line and character of a protocol position."""
    if not isinstance(position, dict):
        raise BadPosition("a position is an object {line, character}")
    line, character = position.get("line"), position.get("character")
    if not all(isinstance(v, int) and not isinstance(v, bool) and v >= 0
               for v in (line, character)):
        raise BadPosition("a position's line and character are integers of 0 or more")
    return line, character


def _column(piece, character, encoding):
    """The characters of a line's content (piece) before a position's character; past
    its end, all of them."""
    if piece.isascii():
        return min(character, len(piece))
    at = 0
    for char in piece:
        character -= _unit_of(char, encoding)
        if character < 0:
            break
        at += 1
    return at


def _content(line):
    """A line without its break."""
    return line[:-2] if line.endswith("\r\n") else line[:-1] if line.endswith(("\n", "\r")) \
        else line


def _lines(text):
    """text's lines, each with its break; the last one has none (and may be empty)."""
    lines, at = [], 0
    for m in BREAK.finditer(text):
        lines.append(text[at:m.end()])
        at = m.end()
    lines.append(text[at:])
    return lines


class Text:
    """One version of a document's text, with its line starts."""

    def __init__(self, text, encoding):
        self.text = text
        self.encoding = encoding
        self.starts = [0]
        self.ends = []  # where each line's content ends, before its break
        for m in BREAK.finditer(text):
            self.ends.append(m.start())
            self.starts.append(m.end())
        self.ends.append(len(text))

    def position(self, offset):
        """The protocol position of a character offset; an offset inside a line break
        stands at the end of its line."""
        line = bisect.bisect_right(self.starts, offset) - 1
        start = self.starts[line]
        offset = min(offset, self.ends[line])
        return {"line": line, "character": _units(self.text[start:offset], self.encoding)}

    def range(self, start, end):
        return {"start": self.position(start), "end": self.position(end)}

    def line_end(self, line):
        return self.ends[line]

    def offset(self, position):
        """The character offset of a protocol position; past a line's end is its end, past
        the last line the text's end."""
        line, character = _position(position)
        if line >= len(self.starts):
            return len(self.text)
        start, end = self.starts[line], self.ends[line]
        return start + _column(self.text[start:end], character, self.encoding)


class Document:
    def __init__(self, uri, version, text, encoding):
        self.uri = uri
        self.version = version
        self.text = Text(text, encoding)

    def apply(self, changes, version):
        """Applies contentChanges in order: a change with a range replaces it, one without
        replaces the whole text. The ranges are applied to a list of lines, so that many
        changes in one message cost each only the lines it touches."""
        if not isinstance(changes, list):
            raise BadPosition("contentChanges is a list")
        text, lines, encoding = self.text, None, self.text.encoding
        for change in changes:
            if not isinstance(change, dict) or not isinstance(change.get("text"), str):
                raise BadPosition("a content change is an object with a text")
            if "range" not in change:
                text, lines = Text(change["text"], encoding), None
                continue
            where = change["range"]
            if not isinstance(where, dict):
                raise BadPosition("a range is an object {start, end}")
            if lines is None:
                lines = _lines(text.text)
            _replace(lines, where.get("start"), where.get("end"), change["text"], encoding)
        self.text = text if lines is None else Text("".join(lines), encoding)
        self.version = version
        return self.text


def _at(lines, position, encoding):
    """(line, character offset in it) of a protocol position, as Text.offset reads it."""
    line, character = _position(position)
    if line >= len(lines):
        return len(lines) - 1, len(_content(lines[-1]))
    return line, _column(_content(lines[line]), character, encoding)


def _replace(lines, start, end, text, encoding):
    """Replaces the range from start to end (protocol positions) of lines with text."""
    (first, at), (last, to) = sorted((_at(lines, start, encoding), _at(lines, end, encoding)))
    joined = lines[first][:at] + text + lines[last][to:]
    if first and joined.startswith("\n") and lines[first - 1].endswith("\r"):
        first -= 1  # its CR and this LF are one break now
        joined = lines[first] + joined
    pieces = _lines(joined)
    if last < len(lines) - 1:
        pieces.pop()  # joined ends with the break of the line it ends in: the next follows
    lines[first:last + 1] = pieces


class Store:
    def __init__(self):
        self.documents = {}

    def open(self, uri, version, text, encoding):
        self.documents[uri] = Document(uri, version, text, encoding)
        return self.documents[uri]

    def get(self, uri):
        return self.documents.get(uri)

    def close(self, uri):
        return self.documents.pop(uri, None)
