#!/usr/bin/env python3
"""Writes the seed corpus of the Radiance reader fuzz target into fuzz/corpus/.

Every seed is made here from scratch: small headers of each kind and short pixel data,
run-length, flat, narrow, switching to flat, malformed and cut short."""
import os
import random

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
FORMAT = b"FORMAT=32-bit_rle_rgbe\n"


def header(width, height, extra=b""):
    return b"#?RADIANCE\n" + extra + FORMAT + b"\n-Y %d +X %d\n" % (height, width)


def encode_component(values):
    out, x, n = bytearray(), 0, len(values)
    while x < n:
        run = 1
        while x + run < n and run < 127 and values[x + run] == values[x]:
            run += 1
        if run >= 3:
            out += bytes([128 + run, values[x]])
            x += run
            continue
        start = x
        while x < n and x - start < 128 and not (x + 2 < n and values[x] == values[x + 1] == values[x + 2]):
            x += 1
        out += bytes([x - start]) + bytes(values[start:x])
    return bytes(out)


def scanline(pixels):
    width = len(pixels)
    out = bytes([2, 2, width >> 8, width & 0xFF])
    for c in range(4):
        out += encode_component([p[c] for p in pixels])
    return out


def image(width, height, rng):
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            if (x // 5 + y) % 2:
                row.append((200, 100, 50, 130))
            else:
                row.append((rng.randrange(256), rng.randrange(256), rng.randrange(256), 120 + rng.randrange(16)))
        rows.append(row)
    return rows


def main():
    rng = random.Random(1)
    os.makedirs(OUT, exist_ok=True)
    seeds = {}
    rows = image(16, 3, rng)
    rle = b"".join(scanline(r) for r in rows)
    flat = b"".join(bytes(p) for r in rows for p in r)
    seeds["rle_16x3"] = header(16, 3) + rle
    seeds["rle_exposure_gamma"] = header(16, 3, b"GAMMA=2.2\nEXPOSURE=0.5\n# comment\nEXPOSURE=2\n") + rle
    seeds["flat_16x3"] = header(16, 3) + bytes([0x80]) + flat[1:]
    seeds["narrow_5x2"] = header(5, 2) + bytes(rng.randrange(256) for _ in range(40))
    seeds["switch_to_flat"] = header(16, 3) + scanline(rows[0]) + bytes([0x81]) + flat[65:]
    seeds["rle_cut"] = header(16, 3) + rle[: len(rle) - 7]
    seeds["rle_bad_run"] = header(16, 2) + bytes([2, 2, 0, 16, 0x95, 1])
    seeds["rle_wrong_width"] = header(16, 2) + bytes([2, 2, 0, 17]) + rle[4:]
    seeds["long_comment"] = b"#?RADIANCE\n#" + b"c" * 126 + b"\n" + FORMAT + b"\n-Y 1 +X 8\n" + bytes(32)
    seeds["crlf"] = b"#?RADIANCE\r\nFORMAT=32-bit_rle_rgbe\r\n\r\n-Y 1 +X 8\r\n\n" + bytes(32)
    seeds["no_format"] = b"#?RADIANCE\nEXPOSURE=2\n\n-Y 1 +X 8\n" + bytes(32)
    seeds["orientation"] = b"#?RADIANCE\n" + FORMAT + b"\n+Y 1 -X 8\n" + bytes(32)
    seeds["huge_size"] = b"#?RADIANCE\n" + FORMAT + b"\n-Y 16384 +X 16384\n" + bytes(12)
    wide = image(300, 1, rng)[0]
    seeds["rle_300x1"] = header(300, 1) + scanline(wide)
    for name, data in seeds.items():
        with open(os.path.join(OUT, name + ".hdr"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
