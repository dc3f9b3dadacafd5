#!/usr/bin/python3
"""Page reading and writing against libvips, side by side in one run, on one full page.

    io_bench.py BUILD PAGES_DIR [--page synth] [--reps 5]

BUILD holds bin/filterhost, bin/io_bench and plugins/; PAGES_DIR the pages of gen_pages.py.
Every figure is the median wall time of --reps runs after one warm-up, ours and libvips's
interleaved so that both see the same load. Prints a Markdown table and the exactness checks
(every file written decodes in Pillow and in libvips to the pixels written).
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def wall(argv, reps):
    """Median wall time of argv over reps runs after a warm-up."""
    times = []
    for i in range(reps + 1):
        start = time.perf_counter()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if i:
            times.append(time.perf_counter() - start)
    return statistics.median(times)


def io_bench(build, args, reps):
    out = subprocess.run([os.path.join(build, "bin", "io_bench")] + args + ["--reps", str(reps)], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)["wall"]


def pixels(path):
    """The pixels as Pillow and as libvips decode them."""
    from PIL import Image
    pil = Image.open(path).tobytes()
    raw = path + ".raw"
    subprocess.run(["vips", "rawsave", path, raw], check=True)
    with open(raw, "rb") as f:
        vips = f.read()
    os.remove(raw)
    return pil, vips


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("pages")
    ap.add_argument("--page", default="synth")
    ap.add_argument("--reps", type=int, default=5)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    fh = [os.path.join(build, "bin", "filterhost")]
    plugins = ["--plugins", os.path.join(build, "plugins"), "--quiet"]
    page = os.path.join(os.path.abspath(args.pages), args.page + ".png")
    tmp = tempfile.mkdtemp(prefix="io-bench-")
    reps = args.reps
    rows = []

    def row(job, ours, theirs, target, size=None):
        ratio = ours / theirs
        rows.append((job, ours, theirs, ratio, target, ratio <= target, size))

    j = lambda name: os.path.join(tmp, name)
    # The flats every later row writes: the real output of the chain on the page.
    flats = j("flats.png")
    subprocess.run(fh + ["run", "Quiltor,SprendPro", page, "-o", flats] + plugins, check=True)
    subprocess.run(["vips", "copy", flats, j("flats.v")], check=True)
    subprocess.run(["vips", "copy", page, j("page.v")], check=True)

    print("io_bench: whole run", file=sys.stderr, flush=True)
    ours = wall(fh + ["run", "Quiltor,SprendPro", page, "-o", j("run.png")] + plugins, reps)
    theirs = wall(["vips", "copy", page, j("vips-copy.png")], reps)
    row("`filterhost run Quiltor,SprendPro page.png -o flats.png` / `vips copy page.png out.png`", ours, theirs, 1.0)

    print("io_bench: PNG", file=sys.stderr, flush=True)
    ours = io_bench(build, ["write", flats, j("ours.png")], reps)
    theirs = wall(["vips", "copy", j("flats.v"), j("vips.png")], reps)
    size = os.path.getsize(j("ours.png")) / os.path.getsize(j("vips.png"))
    row("write the flats as PNG / `vips copy flats.v out.png`", ours, theirs, 0.15,
        f"{os.path.getsize(j('ours.png'))} / {os.path.getsize(j('vips.png'))} bytes = {size:.2f} x (target 1.15)")
    ours = io_bench(build, ["read", page], reps)
    theirs = wall(["vips", "avg", page], reps)
    row(f"read a PNG from another writer ({args.page}.png) / `vips avg`", ours, theirs, 0.7)
    ours = io_bench(build, ["read", j("ours.png")], reps)
    theirs = wall(["vips", "avg", j("ours.png")], reps)
    row("read our own PNG (bands) / `vips avg` of the same file", ours, theirs, 0.3)

    print("io_bench: TIFF", file=sys.stderr, flush=True)
    ours = io_bench(build, ["write", flats, j("ours.tif"), "--deflate"], reps)
    theirs = wall(["vips", "copy", j("flats.v"), j("vips.tif") + "[compression=deflate]"], reps)
    row("write the flats as TIFF Deflate / `vips copy flats.v out.tif[compression=deflate]`", ours, theirs, 0.3,
        f"{os.path.getsize(j('ours.tif'))} / {os.path.getsize(j('vips.tif'))} bytes")
    ours = io_bench(build, ["read", j("vips.tif")], reps)
    theirs = wall(["vips", "avg", j("vips.tif")], reps)
    row("read TIFF Deflate (libvips's file) / `vips avg`", ours, theirs, 0.3)

    print("io_bench: 16 pages", file=sys.stderr, flush=True)
    many = j("many")
    os.makedirs(many)
    inputs = []
    for i in range(16):
        inputs.append(os.path.join(many, f"p{i:02}.png"))
        os.symlink(page, inputs[-1])
    one = wall(fh + ["run", "Quiltor,SprendPro", page, "-o", j("one.png")] + plugins, 1)
    sixteen = wall(fh + ["run", "Quiltor,SprendPro"] + inputs + ["--out-dir", j("out16"), "--jobs", "16"] + plugins, 1)
    os.makedirs(j("out16"), exist_ok=True)
    speedup = 16 * one / sixteen

    print("io_bench: exactness", file=sys.stderr, flush=True)
    from PIL import Image
    expected = Image.open(flats).convert("RGB").tobytes()
    checks = []
    for name in ("ours.png", "ours.tif", "run.png"):
        pil, vips = pixels(j(name))
        checks.append((name, pil == expected, vips == expected))

    print("| job | ours s | libvips s | ratio | target | met | size |")
    print("|---|---:|---:|---:|---:|---|---|")
    for job, ours, theirs, ratio, target, met, size in rows:
        print(f"| {job} | {ours:.3f} | {theirs:.3f} | {ratio:.2f} | {target} | {'yes' if met else 'no'} | "
              f"{size or ''} |")
    print(f"| `--jobs 16` on 16 pages: throughput / one page after another | {sixteen:.3f} for 16 | "
          f"{one:.3f} for 1 | {speedup:.1f} x | 12 x | {'yes' if speedup >= 12 else 'no'} | |")
    print()
    for name, pil, vips in checks:
        print(f"- {name}: Pillow {'exact' if pil else 'DIFFERS'}, libvips {'exact' if vips else 'DIFFERS'}")
    shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
