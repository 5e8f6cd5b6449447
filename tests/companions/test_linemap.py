"""The line map: statement k to its line in the file, cut the way sumc cuts the text."""
import unittest

from sumc_companions import linemap


class SourceLines(unittest.TestCase):
    CASES = [
        # source, (line number, text) of each statement
        (b"a = 1\nb = 2\n", [(1, b"a = 1"), (2, b"b = 2")]),
        (b"a = 1\n\n\nb = 2\n\n", [(1, b"a = 1"), (4, b"b = 2")]),
        (b"a = 1\nb = 2", [(1, b"a = 1"), (2, b"b = 2")]),
        # A leading newline leaves an empty first statement; later empty pieces vanish.
        (b"\n\na = 1\n", [(1, b""), (3, b"a = 1")]),
        (b"", [(1, b"")]),
        # The text ends at its first NUL byte.
        (b"a = 1\nb = 2\0\nc = 3\n", [(1, b"a = 1"), (2, b"b = 2")]),
        # A carriage return is part of the line.
        (b"a = 1\r\n\r\nb = 2\r\n", [(1, b"a = 1\r"), (2, b"\r"), (3, b"b = 2\r")]),
    ]

    def test_cut_as_sumc_cuts(self):
        for source, want in self.CASES:
            with self.subTest(source=source):
                self.assertEqual([(line.number, line.text)
                                  for line in linemap.source_lines(source)], want)

class Escaped(unittest.TestCase):
    def test_bytes_outside_printable_ascii_and_the_backslash(self):
        for text, want in [(b"a = b + 1", "a = b + 1"), (b"q = p\\", "q = p\\x5c"),
                           (b"\xc3\xa9 = \x01\t\r\x7f", "\\xc3\\xa9 = \\x01\\x09\\x0d\\x7f"),
                           (b"~ [x] ;", "~ [x] ;"), (b"", "")]:
            with self.subTest(text=text):
                self.assertEqual(linemap.escaped(text), want)

    def test_every_byte_reads_back(self):
        text = bytes(range(256))
        shown = linemap.escaped(text)
        self.assertTrue(all(" " <= c <= "~" for c in shown))
        self.assertEqual(_unescape(shown), text)


def _unescape(shown):
    out, i = bytearray(), 0
    while i < len(shown):
        if shown[i] == "\\":
            out.append(int(shown[i + 2:i + 4], 16))
            i += 4
        else:
            out.append(ord(shown[i]))
            i += 1
    return bytes(out)


if __name__ == "__main__":
    unittest.main()
