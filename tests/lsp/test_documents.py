"""A document's changes, applied many to a message, against a reading of the protocol
made here on the plain string: lines broken at CR LF, CR or LF, columns in UTF-16 or
UTF-8 units, positions past a line's end or past the last line, ranges given backwards,
and edits that join a CR and an LF into one break or split one."""
import os
import random
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.environ["SUMC_LSP"]))
from sumc_companions.lsp import documents  # noqa: E402

PIECES = ["a", " = ", "1", "\n", "\r", "\r\n", "é", "😀", "\ud800", ""]


def offset(text, position, encoding):
    """The string index of a protocol position in text."""
    starts = [0] + [m.end() for m in re.finditer(r"\r\n|\r|\n", text)]
    line, character = position["line"], position["character"]
    if line >= len(starts):
        return len(text)
    end = len(text) if line + 1 == len(starts) else \
        starts[line + 1] - (2 if text[:starts[line + 1]].endswith("\r\n") else 1)
    at = starts[line]
    while at < end:
        size = len(text[at].encode("utf-8", "surrogatepass")) if encoding == "utf-8" else \
            2 if ord(text[at]) > 0xFFFF else 1
        if size > character:
            break
        character -= size
        at += 1
    return at


def random_text(r, n):
    return "".join(r.choice(PIECES) for _ in range(n))


def random_position(r, text):
    lines = len(re.findall(r"\r\n|\r|\n", text)) + 1
    return {"line": r.randrange(lines + 2), "character": r.randrange(8)}


class Changes(unittest.TestCase):
    def test_many_changes_in_one_message(self):
        r = random.Random(26)
        for encoding in (documents.UTF16, documents.UTF8):
            for case in range(300):
                text = random_text(r, r.randrange(30))
                document = documents.Document("file:///t", 1, text, encoding)
                changes = []
                for _ in range(r.randrange(1, 12)):
                    if r.random() < 0.05:
                        change = {"text": random_text(r, 5)}
                        text = change["text"]
                    else:
                        start, end = random_position(r, text), random_position(r, text)
                        change = {"range": {"start": start, "end": end},
                                  "text": random_text(r, r.randrange(4))}
                        a, b = sorted((offset(text, start, encoding), offset(text, end, encoding)))
                        text = text[:a] + change["text"] + text[b:]
                    changes.append(change)
                with self.subTest(encoding=encoding, case=case, changes=changes):
                    got = document.apply(changes, 2)
                    self.assertEqual(got.text, text)
                    # The line table is the new text's own, as if it had been opened.
                    opened = documents.Text(text, encoding)
                    self.assertEqual((got.starts, got.ends), (opened.starts, opened.ends))

    def test_joined_and_split_breaks(self):
        """A CR and an LF that meet are one break; a break cut in two is two."""
        cases = [
            ("x\ry\nz", ((1, 0), (1, 1)), "", "x\r\nz"),  # LF after the CR: one break
            ("x\r\ny", ((0, 1), (0, 1)), "\r", "x\r\r\ny"),
            ("x\ry", ((1, 0), (1, 0)), "\n", "x\r\ny"),
            ("x\n", ((0, 1), (1, 0)), "\r", "x\r"),
            ("ab", ((0, 1), (0, 1)), "\r\n\r", "a\r\n\rb"),
        ]
        for text, (start, end), new, want in cases:
            with self.subTest(text=text, new=new):
                document = documents.Document("file:///t", 1, text, documents.UTF16)
                got = document.apply([{"range": {
                    "start": {"line": start[0], "character": start[1]},
                    "end": {"line": end[0], "character": end[1]}}, "text": new}], 2)
                self.assertEqual(got.text, want)
                opened = documents.Text(want, documents.UTF16)
                self.assertEqual((got.starts, got.ends), (opened.starts, opened.ends))


if __name__ == "__main__":
    unittest.main()
