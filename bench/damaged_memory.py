#!/usr/bin/python3
"""Peak memory of reading small damaged files that declare huge pages.

    damaged_memory.py BUILD

BUILD holds bin/io_bench. Each file is a megabyte or less and declares a page of up to 3.5 GB;
every read must fail, and its peak resident memory (io_bench's, from /usr/bin/time) is printed
beside the file's size and the page it declares, as a Markdown table. The readers are meant to
stay within a few times the file's size plus a fixed allowance (about 300 MB for libtiff's own
buffers and one round of strips).
"""

import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib


def tiff(path, width, height, samples, photometric, compression, strips, rows_per_strip, tile=None):
    """A little-endian TIFF whose image data are the given strips (or one tile), as stored."""
    data = b"".join(strips)
    offsets, at = [], 8
    for strip in strips:
        offsets.append(at)
        at += len(strip)
    arrays = at + (at & 1)
    n = len(strips)
    offset_array = struct.pack("<%dI" % n, *offsets)
    count_array = struct.pack("<%dI" % n, *[len(s) for s in strips])
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, compression),
               (262, 3, 1, photometric), (277, 3, 1, samples)]
    if tile:
        entries += [(322, 4, 1, tile), (323, 4, 1, tile), (324, 4, n, arrays), (325, 4, n, arrays + 4 * n)]
    else:
        entries += [(273, 4, n, arrays), (278, 4, 1, rows_per_strip), (279, 4, n, arrays + 4 * n)]
    if n == 1:  # a single value sits in the entry itself
        entries = [(t, ty, c, offsets[0] if v == arrays else len(strips[0]) if v == arrays + 4 else v)
                   for t, ty, c, v in entries]
    entries.sort()
    ifd_at = arrays + len(offset_array) + len(count_array)
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        ifd += struct.pack("<HHII", tag, kind, count, value) if kind == 4 else \
            struct.pack("<HHIHH", tag, kind, count, value, 0)
    ifd += struct.pack("<I", 0)
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", ifd_at) + data + b"\0" * (at & 1) + offset_array + count_array + ifd)


def png(path, width, height, stream, interlace=0, extra=b""):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, interlace)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + extra + chunk(b"IDAT", stream) +
                chunk(b"IEND", b""))


def band_index(band_rows, sizes):
    """This writer's bdIX chunk: the rows of a band and each band's bytes in the stream."""
    data = b"\x01" + struct.pack(">II", band_rows, len(sizes)) + struct.pack(">%dI" % len(sizes), *sizes)
    return struct.pack(">I", len(data)) + b"bdIX" + data + struct.pack(">I", zlib.crc32(b"bdIX" + data))


def main():
    build = os.path.abspath(sys.argv[1])
    rng = random.Random(3)
    noise = lambda n: bytes(rng.getrandbits(8) for _ in range(n))
    folder = tempfile.mkdtemp(prefix="damaged-")
    cases = []
    path = os.path.join(folder, "deflate-strips.tif")
    tiff(path, 30000, 30000, 1, 1, 8, [noise(1000) for _ in range(1000)], 30)
    cases.append((path, "deflate TIFF, 1000 strips of noise", 30000 * 30000))
    path = os.path.join(folder, "huge-tile.tif")
    tiff(path, 200, 100, 1, 1, 8, [zlib.compress(b"\0" * 2000)], 0, tile=59392)
    cases.append((path, "one tile of 59392 x 59392", 59392 * 59392))
    path = os.path.join(folder, "ycbcr.tif")
    tiff(path, 23813, 27907, 3, 6, 50000, [bytes(range(256)) * 40], 27907)
    cases.append((path, "YCbCr of an unknown codec", 23813 * 27907 * 4))
    path = os.path.join(folder, "noise.png")
    png(path, 30000, 30000, zlib.compress(noise(1000000), 1))
    cases.append((path, "PNG, a megabyte of noise", 30001 * 30000))
    path = os.path.join(folder, "noise-interlaced.png")
    png(path, 30000, 30000, zlib.compress(noise(1000000), 1), interlace=1)
    cases.append((path, "interlaced PNG, a megabyte of noise", 30001 * 30000))
    # An index of 128-row bands that shares the noise out among them, as this writer's files do.
    stream = zlib.compress(noise(1000000), 1)
    bands = (30000 + 127) // 128
    sizes = [(len(stream) - 6) // bands] * bands
    sizes[-1] += len(stream) - 6 - sum(sizes)
    path = os.path.join(folder, "noise-bands.png")
    png(path, 30000, 30000, stream, extra=band_index(128, sizes))
    cases.append((path, "PNG with a band index, a megabyte of noise", 30001 * 30000))

    print("| file | size | declared page | peak memory | read |")
    print("|---|---:|---:|---:|---|")
    for path, what, declared in cases:
        run = subprocess.run(["/usr/bin/time", "-f", "%M", os.path.join(build, "bin", "io_bench"), "read", path,
                              "--reps", "1"], capture_output=True, text=True)
        peak_kb = int(run.stderr.strip().splitlines()[-1])
        size = os.path.getsize(path)
        size_text = "%d B" % size if size < 10240 else "%d kB" % (size // 1024)
        print("| %s | %s | %d MB | %d MB | %s |" % (what, size_text, declared >> 20, peak_kb >> 10,
                                                    "refused" if run.returncode else "READ"))
    for path, _, _ in cases:
        os.remove(path)
    os.rmdir(folder)


if __name__ == "__main__":
    main()
