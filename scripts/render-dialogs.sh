#!/usr/bin/env bash
# Renders the built bundles' about boxes, one of their alerts and their settings dialogs to PNG
# files under a virtual X server, so that a person can look at the current ones.
#   scripts/render-dialogs.sh [OUTPUT_DIR]     (default: BUILD_DIR/dialogs; BUILD_DIR defaults to build)
# SAMPLE_PAGE names the page the runs are given (default samples/fata_fatina.png).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
out=${1:-$build/dialogs}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target filterhost-scripted SprendPro Quiltor >/dev/null
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The shipped filterhost ignores the toolkit's FLAT_TOOLKIT_* variables; this build of it reads them.
host="$build/bin/filterhost-scripted"
plugins="$build/plugins"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Runs a command whose first modal window is snapshotted to $1 and then dismissed with OK. STEPS
# names script steps to take before the snapshot.
render() {
    local png=$1
    shift
    rm -f "$png"
    HOME="$scratch" XDG_STATE_HOME="$scratch/state" FLAT_TOOLKIT_SCRIPT="${STEPS:-}${STEPS:+; }snapshot \"$png\"; press OK" \
        xvfb-run -a -s "-screen 0 1280x1024x24" "$@" >/dev/null 2>"$scratch/stderr" || true
    if [ -f "$png" ]; then
        echo "$png"
    else
        echo "render-dialogs: no window to render for $(basename "$png")" >&2
        cat "$scratch/stderr" >&2
    fi
}

for name in SprendPro Quiltor; do
    render "$out/about-$name.png" "$host" about "$name" --plugins "$plugins"
done
page=${SAMPLE_PAGE:-samples/fata_fatina.png}
if [ -f "$page" ]; then
    # A tolerance above 100 is refused with an alert.
    render "$out/alert-Quiltor.png" "$host" run Quiltor "$page" -o "$scratch/out.png" \
        --set tolerance=150 --plugins "$plugins"
    # The settings dialogs, on their default settings.
    for name in SprendPro Quiltor; do
        render "$out/dialog-$name.png" "$host" run "$name" "$page" -o "$scratch/out.png" --dialog \
            --plugins "$plugins"
    done
    # Every control enabled and the keyboard focus on the fill colour's well.
    STEPS="check mAACheck off; check mFlagCheck on; check mJoinCheck on; key Tab; key Tab; wait 500" \
        render "$out/dialog-Quiltor-keyboard.png" "$host" run Quiltor "$page" -o "$scratch/out.png" --dialog \
        --plugins "$plugins"
else
    echo "render-dialogs: no sample page $page (set SAMPLE_PAGE) for the alert" >&2
fi
