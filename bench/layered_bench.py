"""What a layered hand-off file costs to write, beside the flat PNG of the same run.

Runs filterhost -v on one page (the sample page scaled up, or --page) and takes the "encode"
figure it prints: the flat PNG, then OpenRaster, PSD and layered TIFF, each the median of --reps
runs, with the peak memory of the run (maxrss).

  /usr/bin/python3 bench/layered_bench.py --build build [--chain Quiltor,SprendPro] [--scale 4]
"""
import argparse
import os
import re
import statistics
import subprocess
import tempfile

from PIL import Image


def run(command, env):
    """The encode time filterhost reports, and the peak memory of its run in MB."""
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    stderr = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise SystemExit("%s failed:\n%s" % (" ".join(command), stderr))
    return float(re.search(r" encode ([0-9.]+) s", stderr).group(1)), usage.ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--page")
    parser.add_argument("--scale", type=int, default=4)
    parser.add_argument("--chain", default="Quiltor,SprendPro")
    parser.add_argument("--reps", type=int, default=3)
    args = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folder = tempfile.mkdtemp(prefix="layered-bench-")
    page = args.page
    if not page:
        sample = Image.open(os.path.join(root, "samples", "fata_fatina.png")).convert("RGB")
        page = os.path.join(folder, "page.png")
        sample.resize((sample.width * args.scale, sample.height * args.scale), Image.NEAREST).save(page)
    width, height = Image.open(page).size
    env = dict(os.environ, HOME=folder, XDG_STATE_HOME=os.path.join(folder, "state"))
    program = os.path.join(args.build, "bin", "filterhost")
    sets = ["--set", "Quiltor.flagAreas=true"] if "Quiltor" in args.chain.split(",") else []
    print("page %d x %d, chain %s, median of %d runs" % (width, height, args.chain, args.reps))
    print("| output | encode (s) | x flat PNG | size (MB) | peak memory (MB) |")
    print("|---|---|---|---|---|")
    flat = None
    for name, extra in [("flat.png", []), ("layers.ora", []), ("layers.psd", []),
                        ("layers.tif", ["--layers", "tiff"])]:
        out = os.path.join(folder, name)
        runs = [run([program, "run", args.chain, page, "-o", out, "-v", "-q"] + extra + sets, env)
                for _ in range(args.reps)]
        median = statistics.median(r[0] for r in runs)
        flat = flat or median
        print("| %s | %.3f | %.2f | %.1f | %.0f |" % (name, median, median / flat, os.path.getsize(out) / 1e6,
                                                   max(r[1] for r in runs)))
    print("one page of the input: %.0f MB" % (width * height * 3 / 2**20))


if __name__ == "__main__":
    main()
