#!/usr/bin/env python3
"""A book of full pages through the whole chain, against `vips copy` of the same pages.

    book_bench.py --build BUILD --pages PAGES_DIR [--report FILE] [--quick] [--no-gmic] [--only GROUPS]
                  [--before OTHER_BUILD]

PAGES_DIR holds the pages gen_pages.py makes. Every figure is one child process (or a group of them
started at once) timed from outside: wall time from the steady clock, CPU time (user + sys of the
child and every process it waited for) and peak resident memory from wait4. Measured side by side
in one run: the ratios count, the seconds move with the machine's load.

1. One full page: the chain's CPU against `vips copy`'s (median of 3 each, alternating), the
   chain without GapCloser (GapCloser's share), the chain's peak memory against the page's bytes
   for a flat PNG and for layered outputs.
2. A foreign PNG (one deflate stream, written by OpenCV): hostio's read against libdeflate
   inflating that stream alone.
3. A book of 16 pages (real drawings scaled to the page and synthetic ones, in turn): one after
   another, --jobs 4, 8 and 16, 16 processes at once with --threads 1, and `vips copy` of the 16
   pages in 16 processes at once as the floor; and on two cores (taskset) --jobs 1 against --jobs 2
   and 4.
4. G'MIC's smart colouring against the chain on the same quarter page, medians of 3 on both sides.
5. With --before: another build's chain (before a change) and this one's, alternating with `vips
   copy`, on a synthetic page and two real ones: CPU against vips copy's and the PNG's size.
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

CHAIN = "GapCloser,Quiltor,SprendPro"
BOOK_SOURCES = ["synth", "fata_fatina", "solid", "stained_glass", "chicken_burger_inks", "pansy"]
GMIC_COMMAND = os.environ.get(
    "FLAT_GMIC_COMMAND", "fx_colorize_lineart_smart 0,95,0,0,0,255,0,0,75,2,60,20,90,1,10,1 -k[1] -cut 0,255")


def run_group(commands, env=None):
    """Starts every command at once; wall s, CPU s and the largest peak RSS (MiB) of the group."""
    start = time.monotonic()
    children = [subprocess.Popen(c, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                for c in commands]
    cpu, peak = 0.0, 0
    for child in children:
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        err = child.stderr.read().decode(errors="replace")
        child.stderr.close()
        if child.returncode != 0:
            raise RuntimeError(f"{' '.join(child.args)}: exit {child.returncode}: {err}")
        cpu += usage.ru_utime + usage.ru_stime
        peak = max(peak, usage.ru_maxrss)
    return time.monotonic() - start, cpu, peak / 1024


def run(command, env=None):
    return run_group([command], env)


def median_of(reps, job):
    results = [job() for _ in range(reps)]
    return tuple(statistics.median(r[i] for r in results) for i in range(3))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(29)
    channels = {0: 1, 2: 3, 3: 3, 4: 2, 6: 4}[head[25]]
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big"), channels


class Bench:
    def __init__(self, build, pages, scratch, quick):
        self.filterhost = os.path.join(build, "bin", "filterhost")
        self.io_bench = os.path.join(build, "bin", "io_bench")
        if not os.path.exists(self.io_bench):
            self.io_bench = os.path.join(build, "bench", "io_bench")
        self.pages = pages
        self.scratch = scratch
        self.quick = quick
        self.reps = 1 if quick else 3
        state = os.path.join(scratch, "state")
        self.env = dict(os.environ, XDG_STATE_HOME=state, HOME=scratch)
        self.rows = []
        self.targets = []
        self.figures = {}

    def chain(self, inputs, out_dir, *options, chain=CHAIN):
        return [self.filterhost, "run", chain, *inputs, "--out-dir", out_dir, "--quiet", "--no-save",
                "--reset", *options]

    def out(self, name):
        path = os.path.join(self.scratch, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def row(self, section, what, wall, cpu, peak, pages=1):
        self.rows.append((section, what, wall, cpu, cpu / pages, peak))

    def target(self, name, value, limit, met):
        self.targets.append((name, value, limit, met))

    def one_page(self):
        page = os.path.join(self.pages, "synth.png")
        w, h, _ = png_size(page)
        page_bytes = w * h * 3
        vips_out = os.path.join(self.scratch, "vips-one.png")
        results = {"chain": [], "vips": [], "no-gap": []}
        for _ in range(self.reps):
            results["vips"].append(run(["vips", "copy", page, vips_out]))
            results["chain"].append(run(self.chain([page], self.out("one"))))
            results["no-gap"].append(run(self.chain([page], self.out("one-nogap"), chain="Quiltor,SprendPro")))
        med = {k: tuple(statistics.median(r[i] for r in v) for i in range(3)) for k, v in results.items()}
        self.row("one page", "vips copy page.png out.png", *med["vips"])
        self.row("one page", f"filterhost run {CHAIN}", *med["chain"])
        self.row("one page", "filterhost run Quiltor,SprendPro", *med["no-gap"])
        ratio = med["chain"][1] / med["vips"][1]
        self.figures.update(chain_cpu=med["chain"][1], vips_cpu=med["vips"][1],
                            gap_share=(med["chain"][1] - med["no-gap"][1]) / med["chain"][1])
        self.target("chain CPU / vips copy CPU, one full page", ratio, "<= 1.0", ratio <= 1.0)
        peak_ratio = med["chain"][2] * 2**20 / page_bytes
        self.target("chain peak RSS / page bytes, flat PNG output", peak_ratio, "<= 2.0", peak_ratio <= 2.0)
        for layers in ("tiff", "psd", "ora"):
            wall, cpu, peak = run(self.chain([page], self.out("layers-" + layers), "--layers", layers))
            self.row("one page", f"filterhost run {CHAIN} --layers {layers}", wall, cpu, peak)
            r = peak * 2**20 / page_bytes
            self.target(f"chain peak RSS / page bytes, --layers {layers}", r, "<= 2.5", r <= 2.5)
        self.figures["page"] = f"{w} x {h}"

    def before_after(self, before_build):
        """The chain of another build (before a change) and of this one, alternating with `vips
        copy` on the same pages: CPU per page and the written PNG's size, side by side."""
        before = os.path.join(before_build, "bin", "filterhost")
        for name in ("synth", "fata_fatina", "chicken_burger_inks"):
            page = os.path.join(self.pages, name + ".png")
            if not os.path.exists(page):
                continue
            results = {"vips": [], "before": [], "after": []}
            sizes = {}
            for _ in range(max(self.reps, 3)):
                results["vips"].append(run(["vips", "copy", page, os.path.join(self.scratch, "vips-ba.png")]))
                for side, host in (("before", before), ("after", self.filterhost)):
                    out = self.out("ba-" + side)
                    command = self.chain([page], out)
                    command[0] = host
                    results[side].append(run(command))
                    sizes[side] = os.path.getsize(os.path.join(out, name + ".png"))
            med = {k: tuple(statistics.median(r[i] for r in v) for i in range(3)) for k, v in results.items()}
            self.row("before / after", f"{name}: vips copy", *med["vips"])
            self.row("before / after", f"{name}: the chain, before ({sizes['before']} bytes written)", *med["before"])
            self.row("before / after", f"{name}: the chain, after ({sizes['after']} bytes written)", *med["after"])
            for side in ("before", "after"):
                ratio = med[side][1] / med["vips"][1]
                self.target(f"{name}: chain CPU / vips copy CPU, {side}", ratio, "<= 1.0", ratio <= 1.0)
            self.target(f"{name}: chain CPU after / before", med["after"][1] / med["before"][1], "comparison", None)
            self.target(f"{name}: PNG bytes after / before", sizes["after"] / sizes["before"], "<= 1.0",
                        sizes["after"] <= sizes["before"])

    def foreign_png(self):
        page = os.path.join(self.pages, "synth.png")
        reps = str(self.reps)
        inflate = json.loads(subprocess.check_output([self.io_bench, "inflate", page, "--reps", reps]))["wall"]
        read = json.loads(subprocess.check_output([self.io_bench, "read", page, "--reps", reps]))["wall"]
        self.rows.append(("foreign PNG", "libdeflate inflating the IDAT stream alone, 1 thread", inflate,
                          None, None, None))
        self.rows.append(("foreign PNG", "hostio read (inflate, unfilter, page)", read, None, None, None))
        self.target("foreign PNG read / libdeflate inflate", read / inflate, "<= 2.0", read / inflate <= 2.0)

    def book(self):
        count = 4 if self.quick else 16
        book_dir = os.path.join(self.scratch, "book")
        shutil.rmtree(book_dir, ignore_errors=True)
        os.makedirs(book_dir)
        sources = [s for s in BOOK_SOURCES if os.path.exists(os.path.join(self.pages, s + ".png"))]
        book = []
        for i in range(count):
            path = os.path.join(book_dir, f"p{i + 1:02d}.png")
            shutil.copyfile(os.path.join(self.pages, sources[i % len(sources)] + ".png"), path)
            book.append(path)
        n = len(book)
        seq = run(self.chain(book, self.out("seq"), "--jobs", "1"))
        self.row("book", f"{n} pages one after another (--jobs 1)", *seq, pages=n)
        jobs = {}
        for j in (4, 8, 16):
            jobs[j] = run(self.chain(book, self.out(f"jobs{j}"), "--jobs", str(j)))
            self.row("book", f"{n} pages, --jobs {j}", *jobs[j], pages=n)
        procs = run_group([self.chain([p], self.out(f"proc{i}"), "--threads", "1") for i, p in enumerate(book)],
                          self.env)
        self.row("book", f"{n} processes at once, --threads 1", *procs, pages=n)
        vips_dir = self.out("vips")
        vips = run_group([["vips", "copy", p, os.path.join(vips_dir, os.path.basename(p))] for p in book])
        self.row("book", f"vips copy of the {n} pages, {n} processes at once", *vips, pages=n)
        speedup = seq[0] / jobs[16][0]
        self.figures.update(book_speedup=speedup, cores=os.cpu_count())
        self.target(f"book: --jobs 1 wall / --jobs 16 wall ({os.cpu_count()} cores)", speedup, ">= 8",
                    speedup >= 8)
        self.target("book: --jobs 16 wall / vips copy in parallel wall", jobs[16][0] / vips[0], "(floor)", None)
        self.target("book: CPU per page / vips copy CPU per page", jobs[16][1] / vips[1], "<= 1.0",
                    jobs[16][1] / vips[1] <= 1.0)
        # Two cores: never slower with more jobs.
        two = book[:4]
        single = run(["taskset", "-c", "0,1"] + self.chain(two, self.out("two1"), "--jobs", "1"))
        self.row("two cores", f"{len(two)} pages, taskset -c 0,1, --jobs 1", *single, pages=len(two))
        for j in (2, 4):
            r = run(["taskset", "-c", "0,1"] + self.chain(two, self.out(f"two{j}"), "--jobs", str(j)))
            self.row("two cores", f"{len(two)} pages, taskset -c 0,1, --jobs {j}", *r, pages=len(two))
            self.target(f"two cores: --jobs {j} wall / --jobs 1 wall", r[0] / single[0], "<= 1.0",
                        r[0] / single[0] <= 1.0)

    def gmic(self):
        if not shutil.which("gmic"):
            self.rows.append(("G'MIC", "gmic is not installed (apt-get install gmic)", None, None, None, None))
            return
        quarter = os.path.join(self.pages, "synth-quarter.png")
        out = os.path.join(self.scratch, "gmic.png")
        g = median_of(self.reps, lambda: run(["gmic", quarter] + GMIC_COMMAND.split() + ["-o", out]))
        c = median_of(self.reps, lambda: run(self.chain([quarter], self.out("quarter"))))
        self.row("G'MIC, quarter page", f"gmic {GMIC_COMMAND}", *g)
        self.row("G'MIC, quarter page", f"filterhost run {CHAIN}", *c)
        self.target("quarter page: chain wall / G'MIC smart colouring wall (medians of 3)", c[0] / g[0],
                    "(comparison)", None)
        self.target("quarter page: chain CPU / G'MIC smart colouring CPU (medians of 3)", c[1] / g[1],
                    "(comparison)", None)

    def table(self):
        def f(v, digits=3):
            return "" if v is None else f"{v:.{digits}f}"
        lines = ["| section | run | wall s | CPU s | CPU s per page | peak MiB |", "|---|---|---:|---:|---:|---:|"]
        for section, what, wall, cpu, per_page, peak in self.rows:
            lines.append(f"| {section} | {what} | {f(wall)} | {f(cpu)} | {f(per_page)} | {f(peak, 0)} |")
        lines += ["", "| target | value | limit | met |", "|---|---:|---:|---|"]
        for name, value, limit, met in self.targets:
            shown = "" if met is None else ("yes" if met else "**no**")
            lines.append(f"| {name} | {value:.3f} | {limit} | {shown} |")
        if "gap_share" in self.figures:
            lines.append("")
            lines.append(f"GapCloser's share of the chain's CPU on one page: {100 * self.figures['gap_share']:.0f} %.")
        return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--pages", required=True)
    ap.add_argument("--report")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--no-gmic", action="store_true")
    ap.add_argument("--only", default="one,foreign,book,gmic")
    ap.add_argument("--before", help="another build (before a change): its chain beside this one's")
    args = ap.parse_args()
    scratch = tempfile.mkdtemp(prefix="book-bench-")
    try:
        bench = Bench(os.path.abspath(args.build), os.path.abspath(args.pages), scratch, args.quick)
        only = args.only.split(",")
        load = os.getloadavg()[0]
        if args.before:
            bench.before_after(os.path.abspath(args.before))
        if "one" in only:
            bench.one_page()
        if "foreign" in only:
            bench.foreign_png()
        if "book" in only:
            bench.book()
        if "gmic" in only and not args.no_gmic:
            bench.gmic()
        text = (f"Book benchmark, {os.cpu_count()} cores, load average {load:.1f} at the start, "
                f"{bench.figures.get('page', '')} page.\n\n" + bench.table())
        print(text)
        if args.report:
            with open(args.report, "w") as f:
                f.write(text + "\n")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
