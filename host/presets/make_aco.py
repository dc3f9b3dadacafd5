#!/usr/bin/env python3
"""Writes swatch files (.aco) from a GIMP palette (.gpl).

An .aco file is big-endian: a version 1 section (version, count, then per colour the space id
and four 16-bit components) optionally followed by a version 2 section that repeats the colours,
each followed by its name as a length-counted, zero-terminated UTF-16 string. Colours are RGB
(space id 0) with each 8-bit channel stored as c * 257, as editors write them.

Usage: make_aco.py PALETTE.gpl OUTPUT_FOLDER
"""
import struct
import sys
from pathlib import Path


def read_gpl(path):
    colours = []
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        fields = line.split(None, 3)
        if len(fields) < 3 or not all(f.isdigit() for f in fields[:3]):
            continue
        rgb = tuple(int(f) for f in fields[:3])
        name = fields[3].strip() if len(fields) > 3 else ""
        colours.append((rgb, name))
    return colours


def colour_record(rgb):
    return struct.pack(">5H", 0, rgb[0] * 257, rgb[1] * 257, rgb[2] * 257, 0)


def aco_bytes(colours, with_names):
    out = struct.pack(">2H", 1, len(colours))
    out += b"".join(colour_record(rgb) for rgb, _ in colours)
    if with_names:
        out += struct.pack(">2H", 2, len(colours))
        for rgb, name in colours:
            units = name.encode("utf-16-be")
            out += colour_record(rgb) + struct.pack(">I", len(units) // 2 + 1) + units + b"\0\0"
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    colours = read_gpl(sys.argv[1])
    folder = Path(sys.argv[2])
    # Every Tango colour with its name, and the lightest shade of each family without names.
    (folder / "Tango.aco").write_bytes(aco_bytes(colours, with_names=True))
    lights = [c for c in colours if c[1].endswith(" 1")]
    (folder / "Tango Lights.aco").write_bytes(aco_bytes(lights, with_names=False))


if __name__ == "__main__":
    main()
