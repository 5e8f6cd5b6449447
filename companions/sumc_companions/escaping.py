"""Text from a source shown so that it cannot lie: what a terminal or a page prints as
itself stays itself, everything else is written as an escape.

Printable UTF-8 stays as it is (`café`). Invalid UTF-8 is written byte by byte as \\xHH,
ASCII controls, DEL and the backslash as \\xHH too, and any other character that is not
printable (C1 controls, the direction marks and overrides, zero-width and other format
characters, line and paragraph separators, spaces other than the space itself, private
and unassigned code points, and the characters drawn as nothing that Python counts as
printable) as \\uHHHH (\\UHHHHHHHH past U+FFFF)."""
import re

PLAIN = re.compile(rb"[ -\[\]-~]*")  # printable ASCII but the backslash
# The default-ignorable code points that are no format character: variation selectors,
# the Hangul fillers, the grapheme joiner. Python's isprintable() takes them, yet they
# draw as nothing, so "a" and "a" with a selector would look the same.
UNSEEN = re.compile("[\u034f\u115f\u1160\u17b4\u17b5\u180b-\u180d\u180f\u3164\ufe00-\ufe0f"
                    "\uffa0\U000e0100-\U000e01ef]")
SURROGATE_BYTE = 0xDC00  # what surrogateescape adds to a byte that is not UTF-8
ESCAPE_LENGTH = {"x": 4, "u": 6, "U": 10}


def _escape(c):
    n = ord(c)
    if 0xDC80 <= n <= 0xDCFF:
        return "\\x%02x" % (n - SURROGATE_BYTE)
    if n < 0x80:
        return "\\x%02x" % n
    return "\\u%04x" % n if n <= 0xFFFF else "\\U%08x" % n


def shown(data):
    """data (bytes) as text that shows every byte for what it is."""
    if PLAIN.fullmatch(data):
        return data.decode("ascii")
    text = data.decode("utf-8", "surrogateescape")
    if text.isprintable() and "\\" not in text and not UNSEEN.search(text):
        return text
    return "".join(c if _seen(c) and c != "\\" else _escape(c) for c in text)


def _seen(c):
    return c.isprintable() and not UNSEEN.match(c)


def guard(text):
    """text (str) made of words of ours and of text shown already, with anything that is
    still not printable escaped; backslashes stay, as they start the escapes shown."""
    if text.isprintable() and not UNSEEN.search(text):
        return text
    return "".join(c if _seen(c) else _escape(c) for c in text)


def hidden(data):
    """The characters of data (bytes) that shown() writes as \\u, as U+HHHH, each once:
    those that print as nothing, turn the text around or pass for another (not a byte
    that is not UTF-8, nor an ASCII control)."""
    if PLAIN.fullmatch(data):
        return []
    text = data.decode("utf-8", "surrogateescape")
    if text.isprintable() and not UNSEEN.search(text):
        return []
    return list(dict.fromkeys("U+%04X" % ord(c) for c in text if not _seen(c)
                              and ord(c) >= 0x80 and not 0xDC80 <= ord(c) <= 0xDCFF))


def cut(data, most=40):
    """shown(data), at most `most` characters of it and never half an escape, with an
    ellipsis after a longer text."""
    text = shown(data[:4 * most])
    if len(text) <= most and len(data) <= 4 * most:
        return text
    head = text[:most]
    at = head.rfind("\\")  # in shown text a backslash always starts an escape
    if at >= 0 and at + ESCAPE_LENGTH[text[at + 1]] > most:
        head = head[:at]
    return head + "…"
