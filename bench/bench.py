#!/usr/bin/python3
"""Runs every benchmark in one go and prints one table of figures and ratios.

    bench.py --build BUILD_DIR --pages PAGES_DIR [--reps 5] [--report FILE] [--quick]

Every measurement runs in a child process of its own, so that its peak memory (ru_maxrss from
wait4) is its own. Each child times one warm-up and then --reps runs; the table shows medians.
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

HERE = os.path.dirname(os.path.abspath(__file__))
PY = "/usr/bin/python3"
SPREND_300W = ["--int", "MxLv=300", "--bool", "SkCo=1"]


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.pages = os.path.abspath(args.pages)
        self.driver = os.path.join(self.build, "bin", "flat_bench")
        self.filterhost = os.path.join(self.build, "bin", "filterhost")
        self.plugins = os.path.join(self.build, "plugins")
        self.shim = os.path.join(self.build, "lib", "libflat_bench_workers.so")
        self.out = tempfile.mkdtemp(prefix="flat-bench-")
        self.rows = []      # (section, workload, job, figures)
        self.targets = []   # (what, value, limit, kind, ok)
        self.notes = []
        self.results = {}

    # -- running children ---------------------------------------------------------------------

    def child(self, argv, env_extra=None):
        """Runs argv; returns (stdout, peak RSS in bytes, return code, seconds)."""
        return run_with_rusage(self, argv, env_extra)

    def measured(self, argv, env_extra=None):
        """A child that prints one JSON object with its runs; adds medians and peak memory."""
        out, rss, rc, seconds = self.child(argv, env_extra)
        if rc:
            return None
        data = json.loads(out.strip().splitlines()[-1])
        runs = data["runs"]
        data["wall"] = statistics.median(r["wall"] for r in runs)
        data["cpu"] = statistics.median(r["cpu"] for r in runs)
        data["peak"] = rss
        data["elapsed"] = seconds
        return data

    def page(self, name):
        return os.path.join(self.pages, name + ".png")

    def have(self, name):
        return os.path.exists(self.page(name))

    def plugin_built(self, name):
        return os.path.exists(os.path.join(self.plugins, f"{name}.plugin", "Contents", "Linux", f"{name}.so"))

    # -- the jobs -------------------------------------------------------------------------------

    def reps(self):
        return ["--reps", str(self.args.reps), "--warmup", "1"]

    def filter_run(self, plugin, page, settings=(), label="default", workers=None, output=None):
        argv = [self.driver, "run", plugin, self.page(page), "--plugins", self.plugins,
                "--presets", os.path.join(self.build, "share", "filterhost", "Presets")]
        argv += list(settings) + self.reps()
        if output:
            argv += ["--output", output]
        env = None
        if workers:
            env = {"LD_PRELOAD": self.shim, "FLAT_BENCH_WORKERS": str(workers)}
        data = self.measured(argv, env)
        if data:
            job = f"{plugin} {label}" + (f", {workers} worker{'s' if workers > 1 else ''}" if workers else "")
            self.record("filters", page, job, data)
            self.results[(plugin, page, label, workers)] = data
        return data

    def peer(self, job, page, threads=None, extra=()):
        argv = [PY, os.path.join(HERE, "peers.py"), job, self.page(page)] + list(extra) + self.reps()
        if threads:
            argv += ["--threads", str(threads)]
        data = self.measured(argv)
        if data:
            name = {"linefill-cv": "OpenCV distanceTransformWithLabels + gather",
                    "linefill-scipy": "scipy distance_transform_edt + gather",
                    "multifill-cv": "OpenCV connectedComponents + colouring",
                    "multifill-scipy": "scipy ndimage.label + colouring"}[job]
            if threads:
                name += f", {threads} thread" + ("s" if threads > 1 else "")
            if "--white" in extra:
                name += ", maxLevel 300 white"
            self.record("peers", page, name, data)
            self.results[(job, page, threads, tuple(extra))] = data
        return data

    def record(self, section, page, job, data):
        self.rows.append((section, page, job, data))
        print(f"  {page:22s} {job:58s} wall {data['wall']:8.3f} s  cpu {data['cpu']:8.3f} s  "
              f"peak {mb(data['peak']):7.0f} MB", file=sys.stderr, flush=True)

    def target(self, what, value, limit, kind="max"):
        if value is None:
            self.targets.append((what, None, limit, kind, None))
            return
        ok = value <= limit if kind == "max" else value >= limit
        if kind == "band":
            ok = abs(value - 1) <= limit
        self.targets.append((what, value, limit, kind, ok))

    def check(self, kind, page, output, extra=()):
        argv = [PY, os.path.join(HERE, "peers.py"), kind, self.page(page), output] + list(extra)
        out, _, rc, _ = self.child(argv)
        if rc:
            return None
        data = json.loads(out.strip().splitlines()[-1])
        self.notes.append((kind, page, " ".join(extra) or "default", data))
        print(f"  check {kind} {page}: {data}", file=sys.stderr, flush=True)
        return data

    def filterhost_peak(self, plugin, page):
        """Peak memory of the command line's whole run, decoding and encoding included."""
        if not os.path.exists(self.filterhost):
            return None
        output = os.path.join(self.out, f"fh-{plugin}-{page}.png")
        argv = [self.filterhost, "run", plugin, self.page(page), "-o", output, "--plugins", self.plugins,
                "--quiet"]
        _, rss, rc, seconds = self.child(argv)
        if rc:
            return None
        return {"peak": rss, "elapsed": seconds}

    # -- the plan -------------------------------------------------------------------------------

    def run(self):
        full, quarter, solid = "synth", "synth-quarter", "solid"
        flats = lambda p: p + "-flats"
        real = [p for p in ("fata_fatina", "stained_glass", "chicken_burger_inks", "pansy") if self.have(p)]
        if self.args.quick:
            real = real[:1]
        sprend = self.plugin_built("SprendPro")
        quiltor = self.plugin_built("Quiltor")
        page_bytes = None

        print("bench: limit", file=sys.stderr)
        copy = self.measured([self.driver, "copy", self.page(flats(full))] + self.reps())
        if copy:
            self.record("limit", flats(full), "memory copy, 1 thread", copy)
            page_bytes = copy["bytes"]

        print("bench: line-fill", file=sys.stderr)
        cv_all = self.peer("linefill-cv", flats(full), threads=os.cpu_count())
        cv_one = self.peer("linefill-cv", flats(full), threads=1)
        sp_exact = self.peer("linefill-scipy", flats(full))
        self.peer("linefill-cv", flats(solid), threads=os.cpu_count(), extra=("--max-level", "300", "--white"))
        sp = sp_q = sp_solid = sp_synth300 = None
        if sprend:
            out_full = os.path.join(self.out, "sprend-synth.png")
            sp = self.filter_run("SprendPro", flats(full), output=out_full)
            sp_q = self.filter_run("SprendPro", flats(quarter))
            sp_synth300 = self.filter_run("SprendPro", flats(full), SPREND_300W, "maxLevel 300 white")
            out_solid = os.path.join(self.out, "sprend-solid.png")
            self.filter_run("SprendPro", flats(solid))
            sp_solid = self.filter_run("SprendPro", flats(solid), SPREND_300W, "maxLevel 300 white",
                                       output=out_solid)
            self.check("check-linefill", flats(full), out_full)
            self.check("check-linefill", flats(solid), out_solid, ("--max-level", "300", "--white"))
            for p in real:
                out_real = os.path.join(self.out, f"sprend-{p}.png")
                self.filter_run("SprendPro", flats(p), output=out_real)
                self.peer("linefill-cv", flats(p), threads=os.cpu_count())
                self.check("check-linefill", flats(p), out_real)
            scaling = {}
            for n in (1, 2, 4, 8, 16):
                if n > os.cpu_count():
                    break
                scaling[n] = self.filter_run("SprendPro", flats(full), workers=n)

        print("bench: multi-fill", file=sys.stderr)
        mcv_one = self.peer("multifill-cv", full, threads=1)
        mcv_all = self.peer("multifill-cv", full, threads=os.cpu_count())
        self.peer("multifill-scipy", full)
        qu = qu_q = None
        if quiltor:
            out_q = os.path.join(self.out, "quiltor-synth.png")
            qu = self.filter_run("Quiltor", full, output=out_q)
            qu_q = self.filter_run("Quiltor", quarter)
            self.filter_run("Quiltor", solid)
            painted = self.check("check-multifill", full, out_q)
            peer_areas = (mcv_one or {}).get("info", {}).get("areas")
            if painted and peer_areas is not None:
                # One colour per area, so Quiltor's area count is its uniformly painted areas.
                self.target("Quiltor areas painted in one colour / OpenCV 4-connected areas",
                            painted["uniformAreas"] / peer_areas if peer_areas else None, 0, "band")
            for p in real:
                out_real = os.path.join(self.out, f"quiltor-{p}.png")
                self.filter_run("Quiltor", p, output=out_real)
                self.peer("multifill-cv", p, threads=os.cpu_count())
                self.check("check-multifill", p, out_real)

        print("bench: filterhost peak memory", file=sys.stderr)
        fh = {}
        for plugin, page in (("SprendPro", flats(full)), ("Quiltor", full)):
            if self.plugin_built(plugin):
                fh[plugin] = self.filterhost_peak(plugin, page)

        # -- targets ----------------------------------------------------------------------------
        get = lambda d, k: d[k] if d else None
        ratio = lambda a, b: a / b if a is not None and b else None
        self.target("SprendPro wall / OpenCV line-fill wall, all cores", ratio(get(sp, "wall"), get(cv_all, "wall")), 0.25)
        self.target("SprendPro CPU / OpenCV line-fill CPU, 1 thread", ratio(get(sp, "cpu"), get(cv_one, "cpu")), 0.5)
        self.target("SprendPro CPU / scipy exact line-fill CPU", ratio(get(sp, "cpu"), get(sp_exact, "cpu")), 0.02)
        self.target("SprendPro wall / memory copy wall", ratio(get(sp, "wall"), get(copy, "wall")), 5)
        self.target("Quiltor CPU / OpenCV multi-fill CPU, 1 thread", ratio(get(qu, "cpu"), get(mcv_one, "cpu")), 0.5)
        self.target("Quiltor wall / OpenCV multi-fill wall, all cores", ratio(get(qu, "wall"), get(mcv_all, "wall")), 1.0)
        for plugin, limit in (("SprendPro", 4), ("Quiltor", 3)):
            peak = fh.get(plugin)
            self.target(f"filterhost {plugin} peak RSS / page pixel bytes",
                        ratio(get(peak, "peak"), page_bytes), limit)
        for name, f, q in (("SprendPro", sp, sp_q), ("Quiltor", qu, qu_q)):
            for key, what in (("wall", "wall"), ("cpu", "CPU")):
                value = None
                if f and q:
                    per = lambda d: d[key] / (d["width"] * d["height"])
                    value = per(f) / per(q)
                self.target(f"{name} {what} per pixel, full / quarter page", value, 0.2, "band")
        if sprend:
            # The whole run as the host times it, and the filter's own selector calls alone
            # (delivery and write-back stay on one thread whatever the worker count).
            for key, what in (("wall", "run"), ("selectors", "selectors")):
                one = median_of(scaling.get(1), key)
                for n in (2, 4, 8, 16):
                    if n in scaling:
                        speedup = ratio(one, median_of(scaling[n], key))
                        self.target(f"SprendPro speed-up of the {what} on {n} workers / {n}",
                                    ratio(speedup, n), 0.6, "min")
        self.target("SprendPro solid page at maxLevel 300 white / synth page default, wall",
                    ratio(get(sp_solid, "wall"), get(sp, "wall")), 3)
        self.extra = {"sp300": sp_synth300, "filterhost": fh, "pageBytes": page_bytes}

    # -- the report -----------------------------------------------------------------------------

    def report(self):
        lines = []
        lines.append(f"Pages: synth {describe(self.rows, 'synth-flats')}; medians of {self.args.reps} runs "
                     "after one warm-up; CPU = user + sys of the whole process; peak = max RSS of the "
                     "measuring process (page, copies and interpreter included).")
        lines.append("")
        lines.append("| section | page | job | wall s | CPU s | peak MB | host: delivery / selectors / write-back s |")
        lines.append("|---|---|---|---:|---:|---:|---|")
        for section, page, job, d in self.rows:
            split = ""
            if d["runs"] and "delivery" in d["runs"][0]:
                med = lambda k: statistics.median(r[k] for r in d["runs"])
                split = f"{med('delivery'):.3f} / {med('selectors'):.3f} / {med('writeBack'):.3f}"
            lines.append(f"| {section} | {page} | {job} | {d['wall']:.3f} | {d['cpu']:.3f} | "
                         f"{mb(d['peak']):.0f} | {split} |")
        fh = self.extra.get("filterhost", {})
        for plugin, peak in fh.items():
            if peak:
                lines.append(f"| filterhost | {'synth-flats' if plugin == 'SprendPro' else 'synth'} | "
                             f"`filterhost run {plugin}` (decode, run, encode) | {peak['elapsed']:.3f} | | "
                             f"{mb(peak['peak']):.0f} | |")
        lines.append("")
        lines.append("Reading and writing the files, outside the figures above (wall s; one read per measurement, "
                     "the first one shown):")
        lines.append("")
        lines.append("| page | hostio decode | hostio encode | OpenCV imread | Pillow open + asarray |")
        lines.append("|---|---:|---:|---:|---:|")
        files = {}
        for section, page, job, d in self.rows:
            entry = files.setdefault(page, {})
            if section in ("filters", "limit") and "decode" in d:
                entry.setdefault("decode", d["decode"]["wall"])
            if "encode" in d:
                entry.setdefault("encode", d["encode"]["wall"])
            if section == "peers":
                entry.setdefault("pil" if job.startswith("scipy") else "cv", d["read"]["wall"])
        cell = lambda e, k: f"{e[k]:.2f}" if k in e else ""
        for page, e in files.items():
            lines.append(f"| {page} | {cell(e, 'decode')} | {cell(e, 'encode')} | {cell(e, 'cv')} | {cell(e, 'pil')} |")
        lines.append("")
        lines.append("| target (this project / peer, same run) | value | limit | met |")
        lines.append("|---|---:|---:|---|")
        for what, value, limit, kind, ok in self.targets:
            lim = {"max": f"<= {limit:g}", "min": f">= {limit:g}", "band": f"1 ± {limit:g}"}[kind]
            val = "n/a" if value is None else f"{value:.3f}"
            met = "n/a" if ok is None else ("yes" if ok else "**no**")
            lines.append(f"| {what} | {val} | {lim} | {met} |")
        lines.append("")
        lines.append("| exactness check | page | settings | result |")
        lines.append("|---|---|---|---|")
        for kind, page, settings, data in self.notes:
            ok = data.get("ok")
            detail = ", ".join(f"{k} {v:.4f}" if isinstance(v, float) else f"{k} {v}"
                               for k, v in data.items() if k != "ok")
            lines.append(f"| {kind} | {page} | {settings} | {'pass' if ok else '**FAIL**'}: {detail} |")
        text = "\n".join(lines)
        print(text)
        if self.args.report:
            with open(self.args.report, "w") as f:
                f.write(text + "\n")
            with open(self.args.report + ".json", "w") as f:
                json.dump({"rows": self.rows, "targets": self.targets, "checks": self.notes}, f, indent=1,
                          default=str)
        if not self.args.keep:
            shutil.rmtree(self.out, ignore_errors=True)
        else:
            print(f"bench: outputs kept in {self.out}", file=sys.stderr)


def run_with_rusage(bench, argv, env_extra=None):
    """Runs argv in a fresh HOME; the child's peak memory comes from wait4."""
    env = dict(os.environ)
    home = tempfile.mkdtemp(prefix="home-", dir=bench.out)
    env.update({"HOME": home, "XDG_STATE_HOME": os.path.join(home, "state")})
    env.pop("DISPLAY", None)
    if env_extra:
        env.update(env_extra)
    t0 = time.perf_counter()
    out_path = os.path.join(home, "stdout")
    err_path = os.path.join(home, "stderr")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        pid = os.posix_spawn(argv[0], argv, env, file_actions=[
            (os.POSIX_SPAWN_DUP2, out.fileno(), 1), (os.POSIX_SPAWN_DUP2, err.fileno(), 2)])
        _, status, usage = os.wait4(pid, 0)
    seconds = time.perf_counter() - t0
    rc = os.waitstatus_to_exitcode(status)
    with open(out_path) as f:
        text = f.read()
    if rc:
        with open(err_path) as f:
            sys.stderr.write(f"bench: {' '.join(argv)} failed ({rc}):\n{f.read()}\n")
    return text, usage.ru_maxrss * 1024, rc, seconds


def median_of(data, key):
    if not data:
        return None
    return statistics.median(r[key] for r in data["runs"])


def mb(n):
    return (n or 0) / 1e6


def describe(rows, page):
    for _, p, _, d in rows:
        if p == page and "width" in d:
            return f"{d['width']} x {d['height']} RGB"
    return "?"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--pages", required=True)
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--report")
    ap.add_argument("--quick", action="store_true", help="one real page only")
    ap.add_argument("--keep", action="store_true", help="keep the filters' output pages")
    args = ap.parse_args()
    if args.reps < 5:
        print("bench: fewer than 5 runs per figure; medians are less steady", file=sys.stderr)
    bench = Bench(args)
    bench.run()
    bench.report()


if __name__ == "__main__":
    main()
