#!/usr/bin/python3
"""The same jobs done with the libraries a colourist would otherwise reach for, and the checks
that the filters' results are exact.

Timed jobs (one JSON object on standard output: the file reading, then each timed run):

    peers.py linefill-cv INPUT [--threads N] [--max-level L] [--white]
    peers.py linefill-scipy INPUT [--max-level L] [--white]
    peers.py multifill-cv INPUT [--threads N]
    peers.py multifill-scipy INPUT

Checks (not timed):

    peers.py check-linefill INPUT OUTPUT [--max-level L] [--white]
    peers.py check-multifill INPUT OUTPUT

A pixel is line art when every channel is at most 8, as the line-fill has it. The multi-fill's
job is its default run: the page reduced to black and white (channel sum below 384 is black),
then every 4-connected white area a colour of its own.
"""

import argparse
import json
import math
import resource
import sys
import time

import cv2
import numpy as np
from PIL import Image
from scipy import ndimage

LINE_MAX = 8


def cpu_seconds():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime


def timed(fn):
    w0, c0 = time.perf_counter(), cpu_seconds()
    value = fn()
    return value, {"wall": time.perf_counter() - w0, "cpu": cpu_seconds() - c0}


def read_cv(path):
    return cv2.imread(path, cv2.IMREAD_COLOR)


def read_pil(path):
    return np.asarray(Image.open(path).convert("RGB"))


def far_rule(out_flat, img_flat, line, far, white):
    """Line pixels without a colour within the radius: white, or their own colour."""
    sel = line[far]
    out_flat[sel] = 255 if white else img_flat[sel]


def linefill_cv(img, max_level, white):
    h, w, c = img.shape
    lines = cv2.inRange(img, (0, 0, 0), (LINE_MAX,) * 3)  # 255 where every channel <= 8
    dist, labels = cv2.distanceTransformWithLabels(lines, cv2.DIST_L2, 5, labelType=cv2.DIST_LABEL_PIXEL)
    flat_lines = lines.reshape(-1)
    donors = np.flatnonzero(flat_lines == 0)  # label k is the k-th non-line pixel in scan order
    line = np.flatnonzero(flat_lines)
    img_flat = img.reshape(-1, c)
    out = img.copy()
    out_flat = out.reshape(-1, c)
    if donors.size:
        out_flat[line] = img_flat[donors[labels.reshape(-1)[line] - 1]]
        far_rule(out_flat, img_flat, line, dist.reshape(-1)[line] > max_level, white)
    else:
        far_rule(out_flat, img_flat, line, np.ones(line.size, bool), white)
    return out


def linefill_scipy(img, max_level, white):
    h, w, c = img.shape
    mask = np.all(img <= LINE_MAX, axis=2)
    dist, (iy, ix) = ndimage.distance_transform_edt(mask, return_indices=True)
    line = np.flatnonzero(mask)
    img_flat = img.reshape(-1, c)
    out = img.copy()
    out_flat = out.reshape(-1, c)
    out_flat[line] = img_flat[iy.reshape(-1)[line] * w + ix.reshape(-1)[line]]
    far_rule(out_flat, img_flat, line, dist.reshape(-1)[line] > max_level, white)
    return out


def area_colours(count, seed=1):
    rng = np.random.default_rng(seed)
    lut = rng.integers(0, 255, size=(count, 3), dtype=np.uint8)  # never white: 254 at most
    lut[0] = 0  # the lines stay black
    return lut


def multifill_cv(img):
    b, g, r = cv2.split(img)
    total = cv2.add(cv2.add(b, g, dtype=cv2.CV_16U), r, dtype=cv2.CV_16U)
    white = cv2.compare(total, 384, cv2.CMP_GE)
    n, labels = cv2.connectedComponents(white, connectivity=4, ltype=cv2.CV_32S)
    return area_colours(n)[labels], n - 1


def multifill_scipy(img):
    total = img[:, :, 0].astype(np.uint16) + img[:, :, 1] + img[:, :, 2]
    labels, n = ndimage.label(total >= 384)  # the default structure is 4-connected
    return area_colours(n + 1)[labels], n


def run_job(args):
    read = read_pil if args.job.endswith("scipy") else read_cv
    img, read_time = timed(lambda: read(args.input))
    if img is None:
        sys.exit(f"peers: cannot read {args.input}")
    if args.job.endswith("-cv"):
        cv2.setNumThreads(args.threads)
    jobs = {
        "linefill-cv": lambda: linefill_cv(img, args.max_level, args.white),
        "linefill-scipy": lambda: linefill_scipy(img, args.max_level, args.white),
        "multifill-cv": lambda: multifill_cv(img),
        "multifill-scipy": lambda: multifill_scipy(img),
    }
    job = jobs[args.job]
    runs = []
    info = {}
    for i in range(args.warmup + args.reps):
        value, lap = timed(job)
        if i >= args.warmup:
            runs.append(lap)
        if isinstance(value, tuple):
            info["areas"] = int(value[1])
        del value
    print(json.dumps({"read": read_time, "runs": runs, "info": info, "threads": cv2.getNumThreads()}))


def lattice_offsets(d2, cache={}):
    """Every (dy, dx) with dy*dy + dx*dx == d2."""
    if d2 not in cache:
        pts = []
        r = int(math.isqrt(d2))
        for dx in range(-r, r + 1):
            rest = d2 - dx * dx
            dy = int(math.isqrt(rest))
            if dy * dy == rest:
                pts.append((dy, dx))
                if dy:
                    pts.append((-dy, dx))
        cache[d2] = np.array(pts, np.int64)
    return cache[d2]


def check_linefill(args):
    img = read_cv(args.input)
    out = read_cv(args.output)
    h, w, c = img.shape
    if out is None or out.shape != img.shape:
        print(json.dumps({"ok": False, "why": "output missing or of another size"}))
        return
    mask = np.all(img <= LINE_MAX, axis=2)
    iy, ix = ndimage.distance_transform_edt(mask, return_distances=False, return_indices=True)
    ys, xs = np.nonzero(mask)
    d2 = (iy[ys, xs].astype(np.int64) - ys) ** 2 + (ix[ys, xs].astype(np.int64) - xs) ** 2
    reach = d2 <= args.max_level * args.max_level

    # Pixels that are not line art are never written.
    untouched = bool(np.array_equal(out[~mask], img[~mask]))

    # Within the radius: the colour of a non-line pixel at exactly the nearest distance.
    got = out[ys, xs]
    ok = np.all(got == img[iy[ys, xs], ix[ys, xs]], axis=1) | ~reach
    todo = np.flatnonzero(~ok)
    order = todo[np.argsort(d2[todo], kind="stable")]
    bounds = np.flatnonzero(np.diff(d2[order])) + 1
    for group in np.split(order, bounds):
        if group.size == 0:
            continue
        gy, gx, want = ys[group], xs[group], got[group]
        found = np.zeros(group.size, bool)
        for dy, dx in lattice_offsets(int(d2[group[0]])):
            py, px = gy + dy, gx + dx
            inside = (py >= 0) & (py < h) & (px >= 0) & (px < w)
            py, px = np.clip(py, 0, h - 1), np.clip(px, 0, w - 1)
            found |= inside & ~mask[py, px] & np.all(img[py, px] == want, axis=1)
        ok[group] = found
    near_bad = int(np.count_nonzero(~ok))

    # Beyond the radius: white with the white option, else unchanged.
    far = ~reach
    expect_far = 255 if args.white else img[ys[far], xs[far]]
    far_bad = int(np.count_nonzero(~np.all(got[far] == expect_far, axis=-1)))

    # How approximate the OpenCV peer is on this page: line pixels whose donor lies farther.
    lines = mask.astype(np.uint8)
    _, labels = cv2.distanceTransformWithLabels(lines, cv2.DIST_L2, 5, labelType=cv2.DIST_LABEL_PIXEL)
    donors = np.flatnonzero(lines.reshape(-1) == 0)
    cv_d2 = np.zeros_like(d2)
    if donors.size:
        donor = donors[labels[ys, xs] - 1]
        cv_d2 = (donor // w - ys) ** 2 + (donor % w - xs) ** 2
    cv_farther = float(np.count_nonzero(cv_d2 > d2)) / max(1, ys.size)

    print(json.dumps({
        "ok": untouched and near_bad == 0 and far_bad == 0,
        "linePixels": int(ys.size), "withinReach": int(np.count_nonzero(reach)),
        "nonLineUntouched": untouched, "notNearest": near_bad, "wrongBeyondReach": far_bad,
        "cvFartherShare": cv_farther,
    }))


def check_multifill(args):
    img = read_cv(args.input)
    out = read_cv(args.output)
    if out is None or out.shape != img.shape:
        print(json.dumps({"ok": False, "why": "output missing or of another size"}))
        return
    total = img.astype(np.uint16).sum(axis=2)
    white = total >= 384
    labels, n = ndimage.label(white)
    code = (out[:, :, 0].astype(np.int64) << 16) | (out[:, :, 1].astype(np.int64) << 8) | out[:, :, 2]
    index = np.arange(1, n + 1)
    lo = ndimage.minimum(code, labels, index).astype(np.int64)
    hi = ndimage.maximum(code, labels, index).astype(np.int64)
    uniform = lo == hi
    painted = uniform & (lo != 0xFFFFFF)
    lines_black = bool(np.all(code[~white] == 0))
    distinct = int(np.unique(lo[uniform]).size)
    # Areas never touch (the lines part them), so one uniform colour per area is the whole job;
    # distinct colours tell whether the colour sequence repeated.
    print(json.dumps({
        "ok": bool(np.all(painted)) and lines_black,
        "areas": int(n), "uniformAreas": int(np.count_nonzero(uniform)),
        "paintedAreas": int(np.count_nonzero(painted)), "distinctColours": distinct,
        "linesBlack": lines_black,
    }))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("job", choices=["linefill-cv", "linefill-scipy", "multifill-cv", "multifill-scipy",
                                    "check-linefill", "check-multifill"])
    ap.add_argument("input")
    ap.add_argument("output", nargs="?")
    ap.add_argument("--threads", type=int, default=0, help="OpenCV threads; 0 = all")
    ap.add_argument("--max-level", type=int, default=256)
    ap.add_argument("--white", action="store_true")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--warmup", type=int, default=1)
    args = ap.parse_args()
    if args.job == "check-linefill":
        check_linefill(args)
    elif args.job == "check-multifill":
        check_multifill(args)
    else:
        if args.threads == 0:
            import os
            args.threads = os.cpu_count()
        run_job(args)


if __name__ == "__main__":
    main()
