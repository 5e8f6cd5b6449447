#!/usr/bin/env python3
"""Copies a screenshot over the picture kept in the tree only when the two differ in what
they show, so that a fresh screenshot of the same page leaves the work tree clean.

  picture.py NEW KEPT [--ignore FILE]

Two PNG files show the same picture when they have the same size and the same pixels, each
sample within TOLERANCE: the bytes may differ all the same (another encoder, another
compression level), and Chromium's antialiasing of the same page varies by a level or two
from run to run at the edges of rounded corners. FILE, written
beside the screenshot, is a JSON list of [x, y, width, height] rectangles, in pixels, of
what changes from run to run however steady the page (a time measured): their pixels are
left out of the comparison. Standard library only: the PNG is decoded with zlib."""
import json
import shutil
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}  # colour type: samples per pixel
TOLERANCE = 4  # levels of 255 a sample may move by and show the same: far below the eye's


class PictureError(Exception):
    pass


def _chunks(data):
    if not data.startswith(SIGNATURE):
        raise PictureError("not a PNG file")
    at = len(SIGNATURE)
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) != length:
            raise PictureError(f"chunk {kind!r} cut short")
        yield kind, body
        if kind == b"IEND":
            return
        at += 12 + length
    raise PictureError("no IEND chunk")


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode(data):
    """(width, height, colour type, rows of unfiltered bytes) of a non-interlaced PNG of
    8 bits a sample, the kind a browser's screenshot is."""
    header, idat = None, []
    for kind, body in _chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
    if header is None:
        raise PictureError("no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in CHANNELS or interlace:
        raise PictureError(f"depth {depth}, colour type {colour}, interlace {interlace}: not read here")
    try:
        raw = zlib.decompress(b"".join(idat))
    except zlib.error as e:
        raise PictureError(f"image data: {e}") from None
    bpp = CHANNELS[colour]
    stride = width * bpp
    if len(raw) != height * (stride + 1):
        raise PictureError(f"{len(raw)} bytes of image data for {width}x{height}")
    rows, prev = [], bytearray(stride)
    for y in range(height):
        at = y * (stride + 1)
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                up_left = prev[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + _paeth(left, prev[i], up_left)) & 0xFF
        elif kind != 0:
            raise PictureError(f"row {y}: filter {kind}")
        rows.append(bytes(line))
        prev = line
    return width, height, colour, rows


def rgba(data):
    """(width, height, pixels as RGBA bytes), whatever the colour type."""
    width, height, colour, rows = decode(data)
    flat = b"".join(rows)
    if colour == 6:
        return width, height, flat
    out = bytearray()
    bpp = CHANNELS[colour]
    for i in range(0, len(flat), bpp):
        px = flat[i:i + bpp]
        if colour == 0:
            out += bytes((px[0], px[0], px[0], 255))
        elif colour == 4:
            out += bytes((px[0], px[0], px[0], px[1]))
        else:
            out += px + b"\xff"
    return width, height, bytes(out)


def _masked(width, pixels, ignore):
    out = bytearray(pixels)
    height = len(pixels) // (4 * width)
    for x, y, w, h in ignore:
        x0, x1 = max(0, int(x)), min(width, int(x + w + 0.999))
        if x1 <= x0:
            continue
        for row in range(max(0, int(y)), min(height, int(y + h + 0.999))):
            at = (row * width + x0) * 4
            out[at:at + (x1 - x0) * 4] = bytes((x1 - x0) * 4)
    return bytes(out)


def same_picture(a, b, ignore=()):
    """Whether two PNG files' bytes show the same picture outside the rectangles ignore,
    within TOLERANCE; a file that cannot be read shows none."""
    if a == b:
        return True
    try:
        wa, ha, pa = rgba(a)
        wb, hb, pb = rgba(b)
    except PictureError:
        return False
    if (wa, ha) != (wb, hb):
        return False
    pa, pb = _masked(wa, pa, ignore), _masked(wb, pb, ignore)
    stride = 4 * wa
    for at in range(0, len(pa), stride):
        ra, rb = pa[at:at + stride], pb[at:at + stride]
        if ra != rb and any(abs(x - y) > TOLERANCE for x, y in zip(ra, rb)):
            return False
    return True


def main(argv):
    args = argv[1:]
    ignore = []
    if len(args) == 4 and args[2] == "--ignore":
        with open(args[3], encoding="utf-8") as f:
            ignore = json.load(f)
        if not all(isinstance(r, list) and len(r) == 4 and all(isinstance(v, (int, float)) for v in r)
                   for r in ignore):
            raise PictureError(f"{args[3]}: not a list of [x, y, width, height]")
        args = args[:2]
    if len(args) != 2:
        sys.exit("usage: " + __doc__.strip().splitlines()[3].strip())
    new, kept = args
    with open(new, "rb") as f:
        fresh = f.read()
    rgba(fresh)  # a broken screenshot is never kept
    try:
        with open(kept, "rb") as f:
            old = f.read()
    except FileNotFoundError:
        old = None
    if old is not None and same_picture(fresh, old, ignore):
        print(f"{kept}: the same picture, left as it is")
        return
    shutil.copyfile(new, kept)
    print(f"{kept}: a new picture, copied from {new}")


if __name__ == "__main__":
    try:
        main(sys.argv)
    except (OSError, ValueError, PictureError) as e:
        sys.exit(f"picture.py: {e}")
