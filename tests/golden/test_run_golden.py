"""Unit tests of the golden driver's case readers and output normalizing."""
import os
import resource
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_golden as rg  # noqa: E402


class ReadersTest(unittest.TestCase):
    def test_readers(self):
        cases = [  # (name, reader, arguments, result or the text of the error it raises)
            ("paths", rg.normalize, (b"/t/x /t/c/s\n", "/t", "/t/c"), b"@tmp/x @case/s\n"),
            ("longer path first", rg.normalize, (b"/t/c/s /t/x\n", "/t/c", "/t"),
             b"@tmp/s @case/x\n"),
            ("trace fault", rg.normalize, (b"[MALLOC] ?\n", "/t", "/t/c"), "line 1: malformed"),
            ("no args", rg.case_args, (b"", "/c/source", "/t"), []),
            ("one empty arg", rg.case_args, (b"\n", "/c/source", "/t"), [b""]),
            ("default arg", rg.case_args, (None, "/c/source", "/t"), [b"/c/source"]),
            ("placeholders", rg.case_args, (b"@tmp/missing\n@source\n", "/c/@tmp", "/t"),
             [b"/t/missing", b"/c/@tmp"]),
            ("args without final newline", rg.case_args, (b"a", "/c/source", "/t"), "newline"),
            ("data limit", rg.case_limits, (b"data=4096\n",), [(resource.RLIMIT_DATA, 4096)]),
            ("unknown limit", rg.case_limits, (b"stack=1\n",), "bad line"),
        ]
        for name, reader, args, want in cases:
            with self.subTest(name):
                if isinstance(want, str):
                    with self.assertRaisesRegex(ValueError, want):
                        reader(*args)
                else:
                    self.assertEqual(reader(*args), want)


if __name__ == "__main__":
    unittest.main()
