"""picture.py: PNG files read back to their pixels whatever the row filters, and the kept
picture replaced only when the new one shows something else, not for a level or two of
antialiasing."""
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import picture  # noqa: E402
from sumc_test.browser import HEIGHT, WIDTH  # noqa: E402

CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}


def _chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def _paeth(a, b, c):
    """The PNG predictor, written apart from picture.py's so that a fault in one shows."""
    p = a + b - c
    return min((abs(p - a), 0, a), (abs(p - b), 1, b), (abs(p - c), 2, c))[2]


def _filtered(kind, line, prev, bpp):
    out = bytearray()
    for i, v in enumerate(line):
        a = line[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        guess = {0: 0, 1: a, 2: b, 3: (a + b) >> 1, 4: _paeth(a, b, c)}[kind]
        out.append((v - guess) & 0xFF)
    return bytes(out)


def encode(width, height, colour, samples, filters=(0,), level=6, split=None):
    """A PNG of samples (bytes, row after row); row y is filtered with
    filters[y % len(filters)]; the image data is cut into IDAT chunks of split bytes."""
    bpp = CHANNELS[colour]
    stride = width * bpp
    raw, prev = bytearray(), bytes(stride)
    for y in range(height):
        line = samples[y * stride:(y + 1) * stride]
        kind = filters[y % len(filters)]
        raw += bytes([kind]) + _filtered(kind, line, prev, bpp)
        prev = line
    data = zlib.compress(bytes(raw), level)
    split = split or len(data) or 1
    idat = b"".join(_chunk(b"IDAT", data[i:i + split]) for i in range(0, len(data), split))
    header = struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)
    return picture.SIGNATURE + _chunk(b"IHDR", header) + idat + _chunk(b"IEND", b"")


def noise(n, seed=7):
    out, x = bytearray(), seed
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(x >> 16 & 0xFF)
    return bytes(out)


W, H = 9, 6
RGB = noise(W * H * 3)


def rgb_with(x, y, delta, channel=0):
    """RGB with one sample of pixel (x, y) moved by delta levels, the other way where it
    would leave 0..255."""
    px = bytearray(RGB)
    at = (y * W + x) * 3 + channel
    px[at] = px[at] + delta if px[at] + delta <= 255 else px[at] - delta
    return bytes(px)


FAR = picture.TOLERANCE + 1  # one level past what counts as the same


class Decode(unittest.TestCase):
    def test_every_filter_and_colour_type(self):
        for colour in CHANNELS:
            full = noise(W * H * CHANNELS[colour], seed=colour + 1)
            # Few values, so that Paeth's guesses often tie.
            few = bytes(v & 3 for v in full)
            for samples in (full, few):
                for filters in ((0,), (1,), (2,), (3,), (4,), (4, 3, 2, 1, 0)):
                    with self.subTest(colour=colour, filters=filters, few=samples is few):
                        _, _, _, rows = picture.decode(encode(W, H, colour, samples, filters))
                        self.assertEqual(b"".join(rows), samples)

    def test_rgba_of_each_colour_type(self):
        cases = [  # colour type, samples of one pixel, its RGBA
            (0, b"\x10", b"\x10\x10\x10\xff"),
            (2, b"\x10\x20\x30", b"\x10\x20\x30\xff"),
            (4, b"\x10\x80", b"\x10\x10\x10\x80"),
            (6, b"\x10\x20\x30\x40", b"\x10\x20\x30\x40"),
        ]
        for colour, px, want in cases:
            with self.subTest(colour=colour):
                self.assertEqual(picture.rgba(encode(1, 1, colour, px)), (1, 1, want))

    def test_refused(self):
        good = encode(W, H, 2, RGB)
        header = struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)
        raw = b"".join((b"\x05" if y == 0 else b"\x00") + RGB[y * W * 3:(y + 1) * W * 3] for y in range(H))
        bad_filter = (picture.SIGNATURE + _chunk(b"IHDR", header)
                      + _chunk(b"IDAT", zlib.compress(raw)) + _chunk(b"IEND", b""))
        short = encode(W, H - 1, 2, RGB[:W * (H - 1) * 3])
        cases = [
            ("not a PNG", b"GIF89a" + good[6:]),
            ("cut short", good[:len(good) // 2]),
            ("16 bits a sample", good.replace(struct.pack(">IIB", W, H, 8), struct.pack(">IIB", W, H, 16), 1)),
            ("a row missing", short.replace(struct.pack(">II", W, H - 1), struct.pack(">II", W, H), 1)),
            ("filter 5", bad_filter),
        ]
        for name, data in cases:
            with self.subTest(name):
                with self.assertRaises(picture.PictureError):
                    picture.rgba(data)


class Same(unittest.TestCase):
    def test_cases(self):
        kept = encode(W, H, 2, RGB, (0,), level=9)
        cases = [  # name, new file, rectangles ignored, the same picture
            ("the same bytes", kept, [], True),
            ("other filters and compression", encode(W, H, 2, RGB, (4, 1), level=1, split=17), [], True),
            ("the same pixels with an alpha channel",
             encode(W, H, 6, b"".join(RGB[i:i + 3] + b"\xff" for i in range(0, len(RGB), 3))), [], True),
            ("a sample off by the tolerance", encode(W, H, 2, rgb_with(4, 3, picture.TOLERANCE, 1)), [], True),
            ("a sample off by more", encode(W, H, 2, rgb_with(4, 3, FAR, 1)), [], False),
            ("the last pixel", encode(W, H, 2, rgb_with(W - 1, H - 1, 0x80, 2)), [], False),
            ("a pixel inside a rectangle ignored", encode(W, H, 2, rgb_with(4, 3, FAR)), [[3, 2, 2, 2]], True),
            ("a pixel beside a rectangle ignored", encode(W, H, 2, rgb_with(4, 3, FAR)), [[5, 2, 2, 2]], False),
            ("a pixel below a rectangle ignored", encode(W, H, 2, rgb_with(4, 3, FAR)), [[3, 0, 2, 3]], False),
            ("a rectangle past the edges", encode(W, H, 2, rgb_with(W - 1, 0, FAR)), [[W - 2, -4, 50, 6]], True),
            ("another size", encode(W, H - 1, 2, RGB[:W * (H - 1) * 3]), [], False),
            ("a broken file", kept[:40], [], False),
        ]
        for name, new, ignore, same in cases:
            with self.subTest(name):
                self.assertEqual(picture.same_picture(new, kept, ignore), same)


class Copy(unittest.TestCase):
    """The command the screenshot target runs: the kept file keeps its bytes unless the
    new picture differs."""

    def run_copy(self, new, kept, ignore=None):
        with tempfile.TemporaryDirectory() as tmp:
            paths = {name: os.path.join(tmp, name) for name in ("new.png", "kept.png", "ignore.json")}
            with open(paths["new.png"], "wb") as f:
                f.write(new)
            if kept is not None:
                with open(paths["kept.png"], "wb") as f:
                    f.write(kept)
            argv = [sys.executable, os.path.join(HERE, "picture.py"), paths["new.png"], paths["kept.png"]]
            if ignore is not None:
                with open(paths["ignore.json"], "w") as f:
                    f.write(ignore)
                argv += ["--ignore", paths["ignore.json"]]
            p = subprocess.run(argv, capture_output=True, timeout=60)
            try:
                with open(paths["kept.png"], "rb") as f:
                    after = f.read()
            except FileNotFoundError:
                after = None
            return p.returncode, after

    def test_cases(self):
        kept = encode(W, H, 2, RGB, level=9)
        same = encode(W, H, 2, RGB, (2,), level=1)
        other = encode(W, H, 2, rgb_with(0, 0, FAR))
        cases = [  # name, new, kept, ignore file, exit code 0, the kept file's bytes after
            ("the same picture in other bytes", same, kept, None, True, kept),
            ("a level off at an edge", encode(W, H, 2, rgb_with(W - 1, 2, 1)), kept, None, True, kept),
            ("a new picture", other, kept, None, True, other),
            ("the change ignored", other, kept, "[[0, 0, 1, 1]]", True, kept),
            ("the change beside what is ignored", other, kept, "[[1, 0, 1, 1]]", True, other),
            ("no kept picture yet", same, None, None, True, same),
            ("a kept file that is no picture", same, b"junk", None, True, same),
            ("a broken screenshot", same[:30], kept, None, False, kept),
            ("an ignore file of another shape", other, kept, '{"x": 1}', False, kept),
            ("an ignore file that is no JSON", other, kept, "[[0, 0", False, kept),
        ]
        for name, new, old, ignore, ok, after in cases:
            with self.subTest(name):
                code, got = self.run_copy(new, old, ignore)
                self.assertEqual(code == 0, ok)
                self.assertEqual(got, after)


class Kept(unittest.TestCase):
    """The README shows no picture taken once by hand: each is one the screenshot target
    copies from a test's screenshot, and reads as such a screenshot."""

    def test_every_picture_of_the_readme(self):
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            shown = re.findall(r"!\[[^\]]*\]\(([^)\s]+\.png)\)", f.read())
        with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as f:
            copied = re.findall(r"picture\.py\s+\S+\.png\s+\$\{PROJECT_SOURCE_DIR\}/(\S+\.png)", f.read())
        self.assertTrue(shown)
        for path in shown:
            with self.subTest(path):
                self.assertIn(path, copied)
                with open(os.path.join(ROOT, path), "rb") as f:
                    width, height, _ = picture.rgba(f.read())
                self.assertEqual((width, height), (WIDTH, HEIGHT))


if __name__ == "__main__":
    unittest.main()
