#!/usr/bin/env bash
# Screenshots of the plug-ins in Krita and GIMP under Xvfb, for the README: docs/editors/*.png.
# Each editor runs in a home of its own with the plug-ins installed by install-editors.sh from an
# installation of the build.
# Usage: editors/screenshots/render.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
out="$root/docs/editors"
mkdir -p "$out"
page="$work/page.png"
/usr/bin/python3 -c "
from PIL import Image
Image.open('$root/samples/fata_fatina.png').convert('RGB').crop((200, 300, 800, 900)).save('$page', dpi=(600, 600))"

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work" XDG_STATE_HOME="$work/home/.local/state"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
bash "$root/scripts/install-editors.sh" "$work/prefix" >/dev/null

# Krita: the helper plug-in runs Flat page and takes the picture from inside.
pykrita="$XDG_DATA_HOME/krita/pykrita"
cp -R "$root/editors/screenshots/krita_shot" "$root/editors/screenshots/krita_shot.desktop" "$pykrita/"
printf '[python]\nenable_flatting=true\nenable_krita_shot=true\n' >"$XDG_CONFIG_HOME/kritarc"
SHOT_PAGE="$page" SHOT_OUT="$out/krita.png" timeout 180 \
    xvfb-run -a -s "-screen 0 1280x800x24" krita --nosplash >"$work/krita.log" 2>&1 || true
[ -f "$out/krita.png" ] || echo "render: no Krita screenshot"

# GIMP: the page flatted, then the interactive dialog left open while the screen is taken.
cat >"$work/shot.sh" <<SH
gimp --no-splash -b '(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "$page" "$page")))
                            (inks (car (gimp-image-get-active-layer image))))
                       (gimp-display-new image)
                       (plug-in-flatting-page RUN-NONINTERACTIVE image inks "SprendPro.maxLevel=40")
                       (gimp-image-set-active-layer image inks)
                       (gimp-displays-flush)
                       (plug-in-flatting-page RUN-INTERACTIVE image inks ""))' >"$work/gimp.log" 2>&1 &
sleep 25
/usr/bin/python3 -c "from PIL import ImageGrab; ImageGrab.grab(xdisplay='').save('$out/gimp.png')"
kill %1
SH
timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/shot.sh" || true
[ -f "$out/gimp.png" ] || echo "render: no GIMP screenshot"
ls -l "$out"
