#!/usr/bin/python3
"""Workload pages for the benchmarks.

Synthetic inks look like a 600 dpi comic page of four panels: panel borders, anti-aliased black lines 2 to 8 px
thick that enclose a few thousand areas, a few solid black shapes up to 800 x 800 px, and balloons
of lettering whose small closed loops are 3 to 30 px across. Real sample pages are scaled up to
the same page size. Each inks page also gets a flats page (every area a flat colour of its own,
the inks laid over it in multiply), which is what the line-fill is run on.

    gen_pages.py OUT_DIR [--samples DIR] [--pages name,...]

Pages are only written when missing; the same seed always gives the same page.
"""

import argparse
import os
import sys

import cv2
import numpy as np
from PIL import Image
from scipy.spatial import Voronoi

PAGE_W, PAGE_H = 6600, 10200
AREAS_PER_PIXEL = 2500 / (PAGE_W * PAGE_H)  # a few thousand areas on a full page

WORDS = ["WHAT", "OH", "NO", "DOOM", "BOOM", "GOOD", "AGAIN", "DEAD", "ROBOT", "QUOTE", "ABORT",
         "PROBE", "BEHOLD", "ZAP", "DOG", "BAD", "OPERA", "HERO", "PAPA", "GO", "DRAGON", "RADAR"]


def aa_line(ink, p, q, thickness):
    # cv2 draws sub-pixel end points with shift; 4 fractional bits.
    s = 16.0
    cv2.line(ink, (int(p[0] * s), int(p[1] * s)), (int(q[0] * s), int(q[1] * s)), 0, int(thickness),
             cv2.LINE_AA, 4)


def curved_edge(ink, rng, p, q, thickness):
    """An edge drawn as a gently bowed polyline, the way a pen draws it."""
    p = np.asarray(p, float)
    q = np.asarray(q, float)
    d = q - p
    length = float(np.hypot(*d))
    if length < 1:
        return
    normal = np.array([-d[1], d[0]]) / length
    bow = rng.uniform(-0.08, 0.08) * length
    steps = max(2, int(length / 12))
    t = np.linspace(0, 1, steps + 1)
    pts = p[None, :] + t[:, None] * d[None, :] + (4 * t * (1 - t) * bow)[:, None] * normal[None, :]
    pts = np.round(pts * 16).astype(np.int32).reshape(-1, 1, 2)
    cv2.polylines(ink, [pts], False, 0, int(thickness), cv2.LINE_AA, 4)


def synthetic_panel(width, height, seed, solid_shapes, balloons):
    """One panel: its border, the areas, solid shapes and balloons of lettering."""
    rng = np.random.default_rng(seed)
    ink = np.full((height, width), 255, np.uint8)
    margin = int(0.045 * width)

    # Areas: a Voronoi partition of the page with bowed edges of 2 to 8 px.
    count = max(50, int(AREAS_PER_PIXEL * width * height))
    seeds = np.column_stack([rng.uniform(margin, width - margin, count),
                             rng.uniform(margin, height - margin, count)])
    vor = Voronoi(seeds)
    lo = np.array([margin, margin], float)
    hi = np.array([width - margin, height - margin], float)
    for a, b in vor.ridge_vertices:
        if a < 0 or b < 0:
            continue
        p, q = vor.vertices[a], vor.vertices[b]
        if np.any(p < lo) or np.any(p > hi) or np.any(q < lo) or np.any(q > hi):
            continue
        curved_edge(ink, rng, p, q, rng.integers(2, 9))

    # The panel border.
    cv2.rectangle(ink, (margin, margin), (width - margin, height - margin), 0, 8, cv2.LINE_AA)

    # Solid black shapes (shadows, hair, night): up to 800 x 800 px.
    for _ in range(solid_shapes):
        w = int(rng.uniform(300, 800))
        h = int(rng.uniform(300, 800))
        cx = int(rng.uniform(margin + w / 2, width - margin - w / 2))
        cy = int(rng.uniform(margin + h / 2, height - margin - h / 2))
        if rng.random() < 0.5:
            cv2.ellipse(ink, (cx, cy), (w // 2, h // 2), float(rng.uniform(0, 180)), 0, 360, 0, -1,
                        cv2.LINE_AA)
        else:
            n = int(rng.integers(5, 9))
            ang = np.sort(rng.uniform(0, 2 * np.pi, n))
            rad = rng.uniform(0.6, 1.0, n)
            pts = np.column_stack([cx + rad * np.cos(ang) * w / 2, cy + rad * np.sin(ang) * h / 2])
            cv2.fillPoly(ink, [np.round(pts).astype(np.int32)], 0, cv2.LINE_AA)

    # Balloons of lettering: letters ~30 px high whose loops enclose 3 to 30 px, plus small rings.
    for _ in range(balloons):
        bw, bh = int(rng.uniform(700, 1100)), int(rng.uniform(300, 450))
        cx = int(rng.uniform(margin + bw / 2, width - margin - bw / 2))
        cy = int(rng.uniform(margin + bh / 2, height - margin - bh / 2))
        cv2.ellipse(ink, (cx, cy), (bw // 2, bh // 2), 0, 0, 360, 255, -1, cv2.LINE_AA)
        cv2.ellipse(ink, (cx, cy), (bw // 2, bh // 2), 0, 0, 360, 0, 5, cv2.LINE_AA)
        lines = int(bh / 70)
        for i in range(lines):
            y = cy - bh // 2 + 90 + i * 60
            half = int(np.sqrt(max(0.0, 1 - ((y - cy) / (bh / 2)) ** 2)) * bw / 2) - 60
            x = cx - half
            while x < cx + half - 120:
                word = WORDS[int(rng.integers(len(WORDS)))]
                (tw, _), _ = cv2.getTextSize(word, cv2.FONT_HERSHEY_SIMPLEX, 1.1, 3)
                if x + tw > cx + half:
                    break
                cv2.putText(ink, word, (x, y), cv2.FONT_HERSHEY_SIMPLEX, 1.1, 0, 3, cv2.LINE_AA)
                x += tw + 22
        for _ in range(6):
            r = float(rng.uniform(1.5, 15))
            px = int(rng.uniform(cx - bw / 3, cx + bw / 3))
            py = int(cy + bh / 2 - 45)
            cv2.circle(ink, (px * 16, py * 16), int(r * 16), 0, 2, cv2.LINE_AA, 4)
    return ink


def synthetic_inks(panels, seed, solid_shapes):
    """A page of panels, each a quarter of a full page with the same kind of content, so that a
    one-panel page and a four-panel page differ only in size."""
    w, h = PAGE_W // 2, PAGE_H // 2
    tiles = [synthetic_panel(w, h, seed + i, solid_shapes, 4) for i in range(panels)]
    if panels == 1:
        return tiles[0]
    return np.block([[tiles[0], tiles[1]], [tiles[2], tiles[3]]])


def flats_from_inks(rgb, seed):
    """Every area (4-connected light pixels) a colour of its own, with the inks multiplied over it."""
    rng = np.random.default_rng(seed + 1000)
    grey = rgb.min(axis=2)
    light = (grey >= 128).astype(np.uint8)
    n, labels = cv2.connectedComponents(light, connectivity=4, ltype=cv2.CV_32S)
    lut = rng.integers(40, 256, size=(n, 3), dtype=np.int32)
    lut[0] = 255
    colour = lut[labels]
    out = (colour * rgb.astype(np.int32) + 127) // 255
    dark = grey < 128
    out[dark] = rgb[dark]
    return out.astype(np.uint8)


def scaled_sample(path):
    img = Image.open(path)
    if img.mode in ("RGBA", "LA", "P"):
        img = img.convert("RGBA")
        bg = Image.new("RGBA", img.size, (255, 255, 255, 255))
        img = Image.alpha_composite(bg, img)
    img = img.convert("RGB")
    factor = min(PAGE_W / img.width, PAGE_H / img.height)
    size = (int(round(img.width * factor)), int(round(img.height * factor)))
    return np.asarray(img.resize(size, Image.LANCZOS))


def save(path, rgb):
    tmp = path + ".tmp.png"
    cv2.imwrite(tmp, cv2.cvtColor(rgb, cv2.COLOR_RGB2BGR), [cv2.IMWRITE_PNG_COMPRESSION, 1])
    os.replace(tmp, path)


# name -> how to make its inks
def synthetic(panels, seed, solid):
    return lambda _samples: np.repeat(synthetic_inks(panels, seed, solid)[:, :, None], 3, axis=2)


def sample(file):
    return lambda samples: scaled_sample(os.path.join(samples, file))


PAGES = {
    "synth": synthetic(4, 1, 1),
    "synth-quarter": synthetic(1, 1, 1),  # the first panel of "synth"
    "solid": synthetic(4, 11, 4),
    "fata_fatina": sample("fata_fatina.png"),
    "stained_glass": sample("stained_glass.png"),
    "chicken_burger_inks": sample("chicken_burger_inks.png"),
    "pansy": sample("pansy.png"),
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--samples", default="/work/shared/samples/pages")
    ap.add_argument("--pages", default=",".join(PAGES))
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for i, name in enumerate(args.pages.split(",")):
        inks_path = os.path.join(args.out, name + ".png")
        flats_path = os.path.join(args.out, name + "-flats.png")
        if os.path.exists(inks_path) and os.path.exists(flats_path):
            continue
        print(f"gen: {name}", file=sys.stderr, flush=True)
        rgb = PAGES[name](args.samples)
        save(inks_path, rgb)
        save(flats_path, flats_from_inks(rgb, i))


if __name__ == "__main__":
    main()
