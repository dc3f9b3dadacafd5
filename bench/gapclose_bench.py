#!/usr/bin/python3
"""Gap closing: quality on pages with known areas, and speed, for GapCloser and G'MIC.

Each quality page is a Voronoi partition drawn with bowed anti-aliased lines 2 to 8 px thick, so
every area is known (its seed lies inside it). Gaps are cut across lines at the widths 1, 2, 3, 5,
8, 12 and 20 px, each between a pair of areas that takes part in no other cut, so the pair leaks
only through its own gap; open strands are drawn from lines into areas, their free ends far from
other ink.

Scores, after the method has coloured the page:
  closed by width: the share of cut gaps whose two areas' seeds end with different colours;
  areas split:     the share of areas whose pixels (away from the ink) hold two colours, the
                   second with at least 20 px.

Speed (--speed PAGES_DIR, the pages of gen_pages.py): GapCloser's run and Quiltor's run side by
side on the full synthetic page and on the quarter page (flat_bench: the plug-in alone, median
of the repetitions), the chain GapCloser,Quiltor,SprendPro through filterhost on the quarter page
against G'MIC's command on the same page (both from file to file), and filterhost's peak memory
for GapCloser on the full page.

    gapclose_bench.py --build BUILD [--pages N] [--gmic] [--speed PAGES_DIR] [--report FILE]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np
from PIL import Image
from scipy.spatial import Voronoi

WIDTHS = [1, 2, 3, 5, 8, 12, 20]


def bowed(ink, p, q, thickness, bow):
    d = q - p
    length = float(np.hypot(*d))
    normal = np.array([-d[1], d[0]]) / length
    steps = max(2, int(length / 12))
    t = np.linspace(0, 1, steps + 1)
    pts = p[None, :] + t[:, None] * d[None, :] + (4 * t * (1 - t) * bow)[:, None] * normal[None, :]
    pts = np.round(pts * 16).astype(np.int32).reshape(-1, 1, 2)
    cv2.polylines(ink, [pts], False, 0, int(thickness), cv2.LINE_AA, 4)
    return p + d / 2 + bow * normal, d / length  # the midpoint and the direction there


def quality_page(seed, width=2400, height=3000, areas=400):
    """The inks with gaps and strands, the same inks without gaps, and the cuts and areas."""
    rng = np.random.default_rng(seed)
    margin = 40
    seeds = np.column_stack([rng.uniform(margin * 2, width - margin * 2, areas),
                             rng.uniform(margin * 2, height - margin * 2, areas)])
    vor = Voronoi(seeds)
    ink = np.full((height, width), 255, np.uint8)
    lo, hi = np.array([margin, margin], float), np.array([width - margin, height - margin], float)
    edges = []
    for (a, b), (i, j) in zip(vor.ridge_points, vor.ridge_vertices):
        if i < 0 or j < 0:
            continue
        p, q = vor.vertices[i], vor.vertices[j]
        if np.any(p < lo) or np.any(p > hi) or np.any(q < lo) or np.any(q > hi):
            continue
        length = float(np.hypot(*(q - p)))
        thickness = int(rng.integers(2, 9))
        bow = float(rng.uniform(-0.05, 0.05)) * length
        mid, direction = bowed(ink, p, q, thickness, bow)
        edges.append(dict(a=int(a), b=int(b), length=length, thickness=thickness, mid=mid, dir=direction))
    cv2.rectangle(ink, (margin, margin), (width - margin, height - margin), 0, 8, cv2.LINE_AA)

    # Strands: from the middle of a line towards one of its seeds, ending halfway there, kept
    # only where they stay 25 px from other ink beyond their first 30 px (free ends whose nearest
    # other ink is well beyond the maximum gap).
    paper = cv2.distanceTransform((ink >= 128).astype(np.uint8), cv2.DIST_L2, 5)
    strands = []
    order = rng.permutation(len(edges))
    for k in order[: len(edges) // 4]:
        e = edges[k]
        target = seeds[e["a"]]
        reach = float(np.hypot(*(target - e["mid"])))
        if reach < 80:
            continue
        end = e["mid"] + (target - e["mid"]) * 0.45
        along = [e["mid"] + (end - e["mid"]) * t for t in np.linspace(30 / (0.45 * reach), 1, 12)]
        if min(paper[int(p[1]), int(p[0])] for p in along) < 25:
            continue
        cv2.line(ink, tuple(np.round(e["mid"] * 16).astype(int)), tuple(np.round(end * 16).astype(int)), 0,
                 int(rng.integers(2, 4)), cv2.LINE_AA, 4)
        strands.append(k)
    truth = ink.copy()

    # Cuts: one per pair of areas, each area in at most one cut, on lines long enough.
    used = set()
    cuts = []
    for k in rng.permutation(len(edges)):
        e = edges[k]
        if k in strands or e["a"] in used or e["b"] in used or e["length"] < 90:
            continue
        w = WIDTHS[len(cuts) % len(WIDTHS)]
        across = np.array([-e["dir"][1], e["dir"][0]])
        half_l, half_t = w / 2.0, e["thickness"] / 2.0 + 3
        c = e["mid"]
        box = np.array([c - e["dir"] * half_l - across * half_t, c + e["dir"] * half_l - across * half_t,
                        c + e["dir"] * half_l + across * half_t, c - e["dir"] * half_l + across * half_t])
        cv2.fillPoly(ink, [np.round(box * 16).astype(np.int32)], 255, cv2.LINE_8, 4)
        used.update((e["a"], e["b"]))
        cuts.append(dict(a=e["a"], b=e["b"], width=w, at=c))

    n, labels = cv2.connectedComponents((truth >= 128).astype(np.uint8), connectivity=4, ltype=cv2.CV_32S)
    return ink, truth, labels, seeds, cuts


def score(colours, truth, labels, seeds, cuts):
    """Closed share by width, and the share of areas split, from a coloured page (H x W x 3)."""
    h, w = labels.shape
    code = (colours[:, :, 0].astype(np.int64) << 16) | (colours[:, :, 1].astype(np.int64) << 8) | colours[:, :, 2]

    def at(p):
        x, y = int(round(p[0])), int(round(p[1]))
        return code[y, x]

    closed = {wd: [0, 0] for wd in WIDTHS}
    for c in cuts:
        closed[c["width"]][1] += 1
        if at(seeds[c["a"]]) != at(seeds[c["b"]]):
            closed[c["width"]][0] += 1

    # Areas: the true areas that hold a seed, looked at away from the ink (3 px).
    away = cv2.erode((truth >= 128).astype(np.uint8), np.ones((7, 7), np.uint8)) > 0
    seeded = set()
    for s in seeds:
        x, y = int(round(s[0])), int(round(s[1]))
        if truth[y, x] >= 128:
            seeded.add(int(labels[y, x]))
    sel = away & np.isin(labels, list(seeded))
    pairs = np.stack([labels[sel].astype(np.int64), code[sel]], axis=1)
    uniq, counts = np.unique(pairs, axis=0, return_counts=True)
    split = 0
    for area in seeded:
        c = np.sort(counts[uniq[:, 0] == area])[::-1]
        if len(c) > 1 and c[1] >= 20:
            split += 1
    return closed, split, len(seeded)


def run(cmd):
    # A state folder of its own for every run: filterhost replays the settings a run recorded.
    with tempfile.TemporaryDirectory(prefix="gapclose-state-") as state:
        env = dict(os.environ, XDG_STATE_HOME=state)
        t = time.monotonic()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        return time.monotonic() - t


def filterhost(build):
    return os.path.join(build, "bin", "filterhost")


def ours(build, page, out, chain="GapCloser,Quiltor"):
    return run([filterhost(build), "run", chain, page, "-o", out])


# G'MIC's smart colouring with its default geometry and connection settings (contour detection
# 95 %, end point rate 75 %, connectivity 2, splines up to 60 px, segments up to 20 px, angle 90,
# roundness 1, minimal region 10, self intersections allowed), in its random-colours mode with the
# colours' saturation and intensity opened to their whole range so that regions rarely share a
# colour; the output is its colour layer.
GMIC_COMMAND = os.environ.get(
    "FLAT_GMIC_COMMAND", "fx_colorize_lineart_smart 0,95,0,0,0,255,0,0,75,2,60,20,90,1,10,1 -k[1] -cut 0,255")


def gmic(page, out):
    args = ["gmic", page] + GMIC_COMMAND.split() + ["-o", out]
    return run(args)


def flat_bench(build, plugin, page, reps):
    out = subprocess.run([os.path.join(build, "bin", "flat_bench"), "run", plugin, page, "--plugins",
                          os.path.join(build, "plugins"), "--reps", str(reps)],
                         check=True, capture_output=True, text=True).stdout
    runs = json.loads(out)["runs"]
    return dict(wall=float(np.median([r["wall"] for r in runs])), cpu=float(np.median([r["cpu"] for r in runs])),
                selectors=float(np.median([r["selectors"] for r in runs])))


def peak_rss(cmd):
    """Peak resident memory of a command, in bytes (GNU time)."""
    with tempfile.TemporaryDirectory(prefix="gapclose-state-") as state:
        env = dict(os.environ, XDG_STATE_HOME=state)
        r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, check=True, capture_output=True, text=True, env=env)
        return int(r.stderr.strip().splitlines()[-1]) * 1024


def speed(build, pages, with_gmic, reps=5):
    full, quarter = os.path.join(pages, "synth.png"), os.path.join(pages, "synth-quarter.png")
    rows = []
    figures = {}
    for name, page in (("full 6600 x 10200", full), ("quarter 3300 x 5100", quarter)):
        g = flat_bench(build, "GapCloser", page, reps)
        q = flat_bench(build, "Quiltor", page, reps)
        figures[name] = dict(gapcloser=g, quiltor=q)
        rows.append(f"| {name} | GapCloser run | {g['wall']:.3f} | {g['cpu']:.3f} | {g['selectors']:.3f} |")
        rows.append(f"| {name} | Quiltor run | {q['wall']:.3f} | {q['cpu']:.3f} | {q['selectors']:.3f} |")
    out = os.path.join(tempfile.mkdtemp(prefix="gapclose-speed-"), "flats.png")
    chain = min(run([filterhost(build), "run", "GapCloser,Quiltor,SprendPro", quarter, "-o", out]) for _ in range(3))
    rows.append(f"| quarter 3300 x 5100 | filterhost run GapCloser,Quiltor,SprendPro (file to file) | {chain:.3f} | | |")
    figures["chain"] = chain
    if with_gmic:
        g = gmic(quarter, out)
        rows.append(f"| quarter 3300 x 5100 | gmic {GMIC_COMMAND} (file to file) | {g:.3f} | | |")
        figures["gmic"] = g
    rss = peak_rss([filterhost(build), "run", "GapCloser", full, "-o", out])
    qrss = peak_rss([filterhost(build), "run", "Quiltor", full, "-o", out])
    figures["rss"] = dict(gapcloser=rss, quiltor=qrss)
    rows.append(f"| full 6600 x 10200 | filterhost peak memory, GapCloser / Quiltor | {rss / 2**20:.0f} MiB / {qrss / 2**20:.0f} MiB | | |")
    table = ["| page | what | wall s | CPU s | selectors s |", "|---|---|---|---|---|"] + rows
    f, qr = figures["full 6600 x 10200"], figures["quarter 3300 x 5100"]
    table.append("")
    table.append(f"GapCloser wall / Quiltor wall, full page: {f['gapcloser']['wall'] / f['quiltor']['wall']:.2f}; "
                 f"GapCloser wall per pixel, full / quarter: {(f['gapcloser']['wall'] / 4) / qr['gapcloser']['wall']:.2f}")
    if "gmic" in figures:
        table.append(f"chain wall / G'MIC wall, quarter page: {chain / figures['gmic']:.4f} (1/{figures['gmic'] / chain:.0f})")
    return "\n".join(table), figures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--pages", type=int, default=2)
    ap.add_argument("--gmic", action="store_true")
    ap.add_argument("--speed", default="", help="the folder of gen_pages.py's pages")
    ap.add_argument("--work", default="")
    ap.add_argument("--report", default="")
    args = ap.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="gapclose-bench-")
    os.makedirs(work, exist_ok=True)
    env_home = os.path.join(work, "home")
    os.makedirs(env_home, exist_ok=True)
    os.environ["HOME"] = env_home

    methods = ["GapCloser,Quiltor", "Quiltor"] + (["G'MIC"] if args.gmic and GMIC_COMMAND else [])
    totals = {m: dict(closed={wd: [0, 0] for wd in WIDTHS}, split=0, areas=0, seconds=0.0) for m in methods}
    for i in range(args.pages):
        ink, truth, labels, seeds, cuts = quality_page(100 + i)
        page = os.path.join(work, f"gaps{i}.png")
        Image.fromarray(np.dstack([ink] * 3)).save(page)
        for m in methods:
            out = os.path.join(work, f"gaps{i}-{m.replace(',', '-').replace(chr(39), '')}.png")
            if m == "G'MIC":
                seconds = gmic(page, out)
            else:
                seconds = ours(args.build, page, out, m)
            colours = np.array(Image.open(out).convert("RGB"))
            closed, split, areas = score(colours, truth, labels, seeds, cuts)
            t = totals[m]
            for wd in WIDTHS:
                t["closed"][wd][0] += closed[wd][0]
                t["closed"][wd][1] += closed[wd][1]
            t["split"] += split
            t["areas"] += areas
            t["seconds"] += seconds

    lines = ["| method | " + " | ".join(f"{w} px" for w in WIDTHS) + " | areas split | wall s |",
             "|---|" + "---|" * (len(WIDTHS) + 2)]
    for m in methods:
        t = totals[m]
        cells = [f"{100.0 * c / n:.0f} % ({c}/{n})" if n else "n/a" for c, n in (t["closed"][w] for w in WIDTHS)]
        lines.append(f"| {m} | " + " | ".join(cells) +
                     f" | {100.0 * t['split'] / max(1, t['areas']):.2f} % ({t['split']}/{t['areas']}) | {t['seconds']:.2f} |")
    text = "\n".join(lines)
    if args.speed:
        speed_text, _ = speed(args.build, args.speed, args.gmic)
        text += "\n\n" + speed_text
    print(text)
    if args.report:
        with open(args.report, "w") as f:
            f.write(text + "\n")
            json.dump({m: dict(totals[m], closed={str(k): v for k, v in totals[m]["closed"].items()})
                       for m in methods}, f)


if __name__ == "__main__":
    main()
