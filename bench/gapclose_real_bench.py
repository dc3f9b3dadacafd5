#!/usr/bin/python3
"""Gap closing on real drawings with a ground truth: clip art drawn with black outlines and flat
colour fills (Debian's openclipart-svg, outside its food folder), rendered by rsvg-convert at
several sizes so that the lines run from 1 to 50 px.

For each drawing and size: the inks are the dark pixels (luminance below 100), black on white;
the truth is the colour drawing itself (the inks are written as RGB, so that the flats are in
colour and two areas rarely share one by chance). The true areas are the 4-connected pieces of non-ink of
the uncut inks, each with the colour most of its pixels have in the drawing; a drawing is kept
only where the two line up (every area of 200 px or more is at least 97 % one colour 2 px and more from the ink), it has at
least 6 such areas, and its ink is outlines rather than dark fills (nine tenths of the ink lie
within 1 % of the drawing's size of the paper). Gaps are
cut across lines that part two areas of different colours, at 2, 4, 6, 8 and 12 px in turn,
each area in at most one cut (so a pair leaks only through its own gap); the line's width at the
cut is twice the ink's distance to the paper there.

Scores, per line-width band (under 10, 10 to 30, 30 px and more), after a method coloured the
cut page:
  leaked:  the share of cut gaps whose two areas' deepest pixels end in one colour;
  split:   the share of true areas (200 px or more) whose pixels 3 px from the ink hold two
           colours, the second on at least 20 px and 1 % of the area (for our chain on the
           uncut pages too);
  repaint: the share of the non-ink pixels a colourist must repaint: in each true area the
           pixels not in its main colour, and of two touching areas of different true colours
           that ended in one colour, the smaller.

    gapclose_real_bench.py --build BUILD [--gmic] [--drawings N] [--work DIR] [--report FILE]
                           [--shard K/N]
    gapclose_real_bench.py --merge SHARD.json... [--report FILE]
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gapclose_bench import gmic, run, filterhost  # noqa: E402

CLIPART = "/usr/share/openclipart/svg"
SIZES = [600, 1600, 4000]  # the longer side, px
GAPS = [2, 4, 6, 8, 12]
BANDS = [(0, 10, "under 10 px"), (10, 30, "10-30 px"), (30, 10**9, "30 px and more")]
MIN_AREA = 200


def drawings(limit):
    """SVG files outside the food folder, in a fixed pseudo-random order."""
    files = []
    for root, _, names in os.walk(CLIPART):
        if os.path.relpath(root, CLIPART).split(os.sep)[0] == "food":
            continue
        files += [os.path.join(root, n) for n in names if n.endswith(".svg")]
    files.sort(key=lambda f: hashlib.sha1(f.encode()).hexdigest())
    return files[: limit]


def render(svg, size, out):
    try:
        subprocess.run(["rsvg-convert", "-a", "-w", str(size), "-h", str(size), "-b", "white", svg, "-o", out],
                       check=True, capture_output=True, timeout=60)
        return np.array(Image.open(out).convert("RGB"))
    except (subprocess.SubprocessError, OSError):
        return None


def truth_of(rgb):
    """Inks, area labels, each area's true colour and size, or None where the drawing is unfit."""
    lum = rgb[:, :, 0] * 0.299 + rgb[:, :, 1] * 0.587 + rgb[:, :, 2] * 0.114
    ink = lum < 100
    share = ink.mean()
    if share < 0.01 or share > 0.35:
        return None
    n, labels = cv2.connectedComponents((~ink).astype(np.uint8), connectivity=4, ltype=cv2.CV_32S)
    code = (rgb[:, :, 0].astype(np.int64) >> 3 << 10) | (rgb[:, :, 1].astype(np.int64) >> 3 << 5) | (rgb[:, :, 2] >> 3)
    # Colours are read 2 px or more from the ink: nearer, anti-aliasing mixes fill and line.
    sel = (labels > 0) & (cv2.erode((~ink).astype(np.uint8), np.ones((5, 5), np.uint8)) > 0)
    pairs = labels[sel].astype(np.int64) * (1 << 15) + code[sel]
    uniq, counts = np.unique(pairs, return_counts=True)
    area, col = uniq >> 15, uniq & ((1 << 15) - 1)
    size = np.bincount(labels.ravel(), minlength=n).astype(np.int64)
    inner = np.bincount(area, weights=counts, minlength=n).astype(np.int64)
    colour = np.zeros(n, np.int64)
    best = np.zeros(n, np.int64)
    for a, c, k in zip(area, col, counts):
        if k > best[a]:
            best[a], colour[a] = k, c
    big = size >= MIN_AREA
    big[0] = False
    if big.sum() < 6:
        return None
    # Outlines, not dark fills: nine tenths of the ink within 2 % of the drawing's size of paper.
    depth = cv2.distanceTransform(ink.astype(np.uint8), cv2.DIST_L2, 5)[ink]
    if np.percentile(depth, 90) > 0.01 * max(ink.shape):
        return None
    purity = best[big] / np.maximum(1, inner[big])
    if purity.min() < 0.97:  # gradients, or fills that do not line up with the outlines
        return None
    return ink, labels, colour, size, big


def neighbours(ink, labels, big, colour):
    """For each ink pixel on the ridge between two big areas of different colours: the pair, the
    pixel, the line's width there and the direction across it."""
    dist, nearest = cv2.distanceTransformWithLabels(ink.astype(np.uint8), cv2.DIST_L2, 5,
                                                    labelType=cv2.DIST_LABEL_PIXEL)
    zero = ~ink
    ys, xs = np.nonzero(zero)
    lab_of = np.zeros(nearest.max() + 1, np.int64)
    px = np.zeros((nearest.max() + 1, 2), np.int64)
    lab_of[nearest[ys, xs]] = labels[ys, xs]
    px[nearest[ys, xs]] = np.column_stack([xs, ys])
    area = lab_of[nearest]
    area[zero] = labels[zero]
    found = {}
    for dy, dx in ((0, 1), (1, 0)):
        a = area[: area.shape[0] - dy, : area.shape[1] - dx]
        b = area[dy:, dx:]
        both = ink[: ink.shape[0] - dy, : ink.shape[1] - dx] & ink[dy:, dx:] & (a != b) & big[a] & big[b]
        both &= colour[a] != colour[b]
        for y, x in zip(*np.nonzero(both)):
            key = (min(a[y, x], b[y, x]), max(a[y, x], b[y, x]))
            w = 2 * float(dist[y, x])
            pa, pb = px[nearest[y, x]], px[nearest[y + dy, x + dx]]
            found.setdefault(key, []).append((x, y, w, pa, pb))
    adjacent = set(found.keys())
    return found, adjacent, dist


def cut(ink_img, found, big_size, rng):
    """Gaps cut across lines between pairs, each area in at most one cut."""
    used = set()
    cuts = []
    keys = sorted(found.keys())
    rng.shuffle(keys)
    h, w = ink_img.shape
    for key in keys:
        if key[0] in used or key[1] in used:
            continue
        cands = found[key]
        if len(cands) < 30:  # a short shared boundary: no room for a clean cut
            continue
        x, y, width, pa, pb = cands[len(cands) // 2]
        across = (pb - pa).astype(float)
        norm = float(np.hypot(*across))
        if norm < 1:
            continue
        across /= norm
        along = np.array([-across[1], across[0]])
        g = GAPS[len(cuts) % len(GAPS)]
        c = np.array([x, y], float)
        half_l, half_t = g / 2.0, norm / 2.0 + 2
        box = np.array([c - along * half_l - across * half_t, c + along * half_l - across * half_t,
                        c + along * half_l + across * half_t, c - along * half_l + across * half_t])
        if box.min() < 2 or box[:, 0].max() > w - 3 or box[:, 1].max() > h - 3:
            continue
        cv2.fillPoly(ink_img, [np.round(box * 16).astype(np.int32)], 255, cv2.LINE_8, 4)
        used.update(key)
        cuts.append(dict(a=int(key[0]), b=int(key[1]), gap=g, width=width, x=int(x), y=int(y)))
    return cuts


def deepest(labels, ink, n):
    """A pixel deep inside each area."""
    d = cv2.distanceTransform((~ink).astype(np.uint8), cv2.DIST_L2, 5)
    order = np.argsort(-d, axis=None, kind="stable")
    flat = labels.ravel()
    _, first = np.unique(flat[order], return_index=True)
    out = np.zeros((n, 2), np.int64)
    lab = flat[order[first]]
    out[lab, 0] = order[first] % labels.shape[1]
    out[lab, 1] = order[first] // labels.shape[1]
    return out


def score(out_rgb, truth, cuts, adjacent, seeds):
    ink, labels, colour, size, big = truth
    code = (out_rgb[:, :, 0].astype(np.int64) << 16) | (out_rgb[:, :, 1].astype(np.int64) << 8) | out_rgb[:, :, 2]
    at = code[seeds[:, 1], seeds[:, 0]]
    leaked = [at[c["a"]] == at[c["b"]] for c in cuts]
    away = cv2.erode((~ink).astype(np.uint8), np.ones((7, 7), np.uint8)) > 0
    sel = away & big[labels]
    pairs = np.stack([labels[sel].astype(np.int64), code[sel]], axis=1)
    uniq, counts = np.unique(pairs, axis=0, return_counts=True)
    split = 0
    main = {}
    off = 0
    for a in np.nonzero(big)[0]:
        c = counts[uniq[:, 0] == a]
        cs = np.sort(c)[::-1]
        if len(cs) > 1 and cs[1] >= max(20, 0.01 * size[a]):
            split += 1
    # repaint: per area the pixels (all non-ink) not in its main colour
    sel2 = big[labels] & ~ink
    p2 = np.stack([labels[sel2].astype(np.int64), code[sel2]], axis=1)
    u2, c2 = np.unique(p2, axis=0, return_counts=True)
    for a in np.unique(u2[:, 0]):
        m = u2[:, 0] == a
        k = np.argmax(c2[m])
        main[int(a)] = int(u2[m][k, 1])
        off += int(c2[m].sum() - c2[m][k])
    for a, b in adjacent:
        if main.get(int(a)) is not None and main.get(int(a)) == main.get(int(b)):
            off += int(min(size[a], size[b]))
    total = int((~ink).sum())
    return leaked, split, int(big.sum()), off, total


def band_of(width):
    for lo, hi, name in BANDS:
        if lo <= width < hi:
            return name


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--drawings", type=int, default=400, help="SVG files looked at (fit ones are kept)")
    ap.add_argument("--gmic", action="store_true")
    ap.add_argument("--gmic-max", type=int, default=1600, help="largest size G'MIC is run on")
    ap.add_argument("--work", default="")
    ap.add_argument("--report", default="")
    ap.add_argument("--shard", default="0/1", help="K/N: look at every N-th drawing from the K-th, to run N at once")
    ap.add_argument("--merge", nargs="*", default=[], help="print the table of these shards' .json files")
    args = ap.parse_args()
    if args.merge:
        return merge(args.merge, args.report)
    shard, shards = (int(v) for v in args.shard.split("/"))
    work = args.work or tempfile.mkdtemp(prefix="gapclose-real-")
    os.makedirs(work, exist_ok=True)
    os.environ["HOME"] = os.path.join(work, "home")
    os.makedirs(os.environ["HOME"], exist_ok=True)
    methods = ["GapCloser,Quiltor,SprendPro", "Quiltor,SprendPro"] + (["G'MIC"] if args.gmic else [])
    rows = {m: {b[2]: dict(cuts=0, leaked=0) for b in BANDS} for m in methods}
    totals = {m: dict(split=0, areas=0, split_uncut=0, areas_uncut=0, off=0, total=0, off_g=0, total_g=0)
              for m in methods}
    pages = 0
    rng = np.random.default_rng(7)
    for svg in drawings(args.drawings)[shard::shards]:
        base = hashlib.sha1(svg.encode()).hexdigest()[:10]
        for size in SIZES:
            colour_png = os.path.join(work, f"{base}-{size}-colour.png")
            rgb = render(svg, size, colour_png)
            if rgb is None:
                break
            truth = truth_of(rgb)
            if truth is None:
                break
            ink, labels, colour, area_size, big = truth
            found, adjacent, _ = neighbours(ink, labels, big, colour)
            inks = np.where(ink, 0, 255).astype(np.uint8)
            uncut_png = os.path.join(work, f"{base}-{size}-inks.png")
            Image.fromarray(np.dstack([inks] * 3)).save(uncut_png)  # RGB, so that the flats are in colour
            cut_img = inks.copy()
            cuts = cut(cut_img, found, area_size, rng)
            cut_png = os.path.join(work, f"{base}-{size}-cut.png")
            Image.fromarray(np.dstack([cut_img] * 3)).save(cut_png)
            seeds = deepest(labels, ink, len(colour))
            with open(os.path.join(work, f"{base}-{size}-cuts.json"), "w") as f:
                json.dump(cuts, f)
            pages += 1
            for m in methods:
                if m == "G'MIC" and size > args.gmic_max:
                    continue
                for which, page in (("cut", cut_png), ("uncut", uncut_png)):
                    if m == "G'MIC" and which == "uncut":
                        continue
                    out = os.path.join(work, f"{base}-{size}-{which}-{m.replace(',', '-').replace(chr(39), '')}.png")
                    if m == "G'MIC":
                        gmic(page, out)
                    else:
                        run([filterhost(args.build), "run", m, page, "-o", out])
                    res = np.array(Image.open(out).convert("RGB"))
                    leaked, split, areas, off, total = score(res, truth, cuts if which == "cut" else [], adjacent
                                                             if which == "uncut" else adjacent, seeds)
                    t = totals[m]
                    if which == "cut":
                        for c, l in zip(cuts, leaked):
                            r = rows[m][band_of(c["width"])]
                            if c["gap"] <= 8:
                                r["cuts"] += 1
                                r["leaked"] += int(l)
                            r.setdefault("cuts12", 0)
                            r.setdefault("leaked12", 0)
                            if c["gap"] == 12:
                                r["cuts12"] += 1
                                r["leaked12"] += int(l)
                        t["split"] += split
                        t["areas"] += areas
                        t["off"] += off
                        t["total"] += total
                        if size <= args.gmic_max:
                            t["off_g"] += off
                            t["total_g"] += total
                    else:
                        t["split_uncut"] += split
                        t["areas_uncut"] += areas
            print(f"{os.path.relpath(svg, CLIPART)} at {size}: {len(cuts)} cuts, {int(big.sum())} areas",
                  file=sys.stderr, flush=True)
            if args.report:  # the table so far, after every page, and its counts
                with open(args.report, "w") as f:
                    f.write(table(pages, methods, rows, totals, args.gmic_max) + "\n")
                with open(args.report + ".json", "w") as f:
                    json.dump(dict(pages=pages, methods=methods, rows=rows, totals=totals, gmic_max=args.gmic_max), f)
    print(table(pages, methods, rows, totals, args.gmic_max))


def merge(files, report):
    parts = [json.load(open(f)) for f in files]
    first = parts[0]
    pages = sum(p["pages"] for p in parts)
    rows, totals = first["rows"], first["totals"]
    for p in parts[1:]:
        for m in first["methods"]:
            for band, r in p["rows"][m].items():
                for k, v in r.items():
                    rows[m][band][k] = rows[m][band].get(k, 0) + v
            for k, v in p["totals"][m].items():
                totals[m][k] += v
    text = table(pages, first["methods"], rows, totals, first["gmic_max"])
    print(text)
    if report:
        with open(report, "w") as f:
            f.write(text + "\n")


def table(pages, methods, rows, totals, gmic_max):
    lines = [f"{pages} pages", "",
             "| method | band | gaps up to 8 px leaked | 12 px gaps leaked |",
             "|---|---|---|---|"]
    for m in methods:
        for b in BANDS:
            r = rows[m][b[2]]
            pct = lambda k, n: f"{100.0 * k / n:.1f} % ({k}/{n})" if n else "n/a"
            lines.append(f"| {m} | {b[2]} | {pct(r['leaked'], r['cuts'])} | {pct(r.get('leaked12', 0), r.get('cuts12', 0))} |")
    lines += ["", "| method | areas split (cut pages) | areas split (uncut pages) | non-ink pixels to repaint "
              f"(cut pages) | the same on the pages up to {gmic_max} px |", "|---|---|---|---|---|"]
    for m in methods:
        t = totals[m]
        lines.append(f"| {m} | {100.0 * t['split'] / max(1, t['areas']):.2f} % ({t['split']}/{t['areas']}) | "
                     f"{100.0 * t['split_uncut'] / max(1, t['areas_uncut']):.2f} % ({t['split_uncut']}/{t['areas_uncut']}) | "
                     f"{100.0 * t['off'] / max(1, t['total']):.2f} % | {100.0 * t['off_g'] / max(1, t['total_g']):.2f} % |")
    return "\n".join(lines)




if __name__ == "__main__":
    main()
