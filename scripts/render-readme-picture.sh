#!/usr/bin/env bash
# The README's picture: the sample page's inks, the flats the installed chain gives, and the inks
# over the flats, side by side (docs/flatting.png). Run after a build; BUILD_DIR defaults to build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
page=${SAMPLE_PAGE:-samples/fata_fatina.png}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
HOME="$scratch" XDG_STATE_HOME="$scratch/state" "$build/bin/filterhost" run "$page" -o "$scratch/flats.png" -q
/usr/bin/python3 - "$page" "$scratch/flats.png" docs/flatting.png <<'PY'
import sys
import numpy as np
from PIL import Image, ImageChops

inks = Image.open(sys.argv[1]).convert("RGB")
flats = Image.open(sys.argv[2]).convert("RGB")
over = ImageChops.multiply(flats, inks)
height = 520
panels = [im.resize((round(im.width * height / im.height), height), Image.LANCZOS) for im in (inks, flats, over)]
gap = 12
sheet = Image.new("RGB", (sum(p.width for p in panels) + gap * 2, height), "white")
x = 0
for panel in panels:
    sheet.paste(panel, (x, 0))
    x += panel.width + gap
sheet.save(sys.argv[3], optimize=True)
PY
echo "docs/flatting.png"
