#!/usr/bin/env bash
# Installs the flatting plug-ins into the user's Krita and GIMP from an installation.
#
#   filterhost-install-editors            from the installation it belongs to (e.g. the package's /usr)
#   scripts/install-editors.sh            builds this checkout, installs it into ~/.local, then from there
#   scripts/install-editors.sh PREFIX     from PREFIX, made by cmake --install build --prefix PREFIX
#
# The plug-ins use libfilterhost and the bundles of that installation, never a build tree. Running
# it again replaces what it installed before. The editors' folders can be moved with
# KRITA_PYKRITA_DIR, KRITA_CONFIG and GIMP_PLUGIN_DIR.
set -euo pipefail
here="$(cd "$(dirname "$(readlink -f "$0")")" && pwd)"

usage() { sed -n '2,10s/^# \{0,1\}//p' "$0"; }
if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
    usage
    exit 0
elif [ $# -gt 1 ]; then
    usage >&2
    exit 2
fi

if [ $# -eq 1 ]; then
    prefix="$1"
elif [ -d "$here/../share/filterhost/krita" ]; then
    prefix="$here/.."
elif [ -f "$here/../CMakeLists.txt" ]; then
    checkout="$(cd "$here/.." && pwd)"
    prefix="$HOME/.local"
    echo "install-editors: building $checkout and installing it into $prefix"
    cmake -S "$checkout" -B "$checkout/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$checkout/build" -j "$(nproc)"
    cmake --install "$checkout/build" --prefix "$prefix" >/dev/null
else
    echo "install-editors: give the installation's prefix (cmake --install build --prefix PREFIX)" >&2
    exit 2
fi
if [ ! -d "$prefix" ]; then
    echo "install-editors: $prefix: no such folder" >&2
    exit 1
fi
prefix="$(cd "$prefix" && pwd)"

# The library in PREFIX/lib, or in its multiarch folder; the bundles and GIMP's programs beside it.
library=""
for candidate in "$prefix"/lib/libfilterhost.so.1 "$prefix"/lib/*/libfilterhost.so.1; do
    if [ -e "$candidate" ]; then library="$candidate" && break; fi
done
krita_files="$prefix/share/filterhost/krita"
if [ -z "$library" ] || [ ! -d "$krita_files/flatting" ]; then
    echo "install-editors: $prefix holds no filterhost installation (no lib/libfilterhost.so.1 or" \
        "share/filterhost/krita); install one first: cmake --install build --prefix $prefix" >&2
    exit 1
fi
libdir="$(dirname "$library")"
bundles="$libdir/filterhost/plugins"
gimp_programs="$libdir/filterhost/gimp"

pykrita="${KRITA_PYKRITA_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/krita/pykrita}"
kritarc="${KRITA_CONFIG:-${XDG_CONFIG_HOME:-$HOME/.config}/kritarc}"
gimp_plugins="${GIMP_PLUGIN_DIR:-${XDG_CONFIG_HOME:-$HOME/.config}/GIMP/2.10/plug-ins}"

# Krita: the pykrita plug-in with the Python module beside it, told where the installation is.
mkdir -p "$pykrita"
rm -rf "$pykrita/flatting"
cp -R "$krita_files/flatting" "$pykrita/flatting"
cp "$krita_files/flatting.desktop" "$pykrita/flatting.desktop"
/usr/bin/python3 - "$pykrita/flatting/paths.json" "$library" "$bundles" <<'PY'
import json, sys
with open(sys.argv[1], "w") as f:
    json.dump({"library": sys.argv[2], "plugins": [sys.argv[3]]}, f)
    f.write("\n")
PY
# Krita loads a Python plug-in only once it is enabled in kritarc's [python] group.
mkdir -p "$(dirname "$kritarc")"
touch "$kritarc"
/usr/bin/python3 - "$kritarc" <<'PY'
import sys
path = sys.argv[1]
lines = open(path).read().splitlines()
lines = [l for l in lines if l.strip() != "enable_flatting=true" and l.strip() != "enable_flatting=false"]
if "[python]" in lines:
    lines.insert(lines.index("[python]") + 1, "enable_flatting=true")
else:
    lines += ["", "[python]", "enable_flatting=true"]
open(path, "w").write("\n".join(lines).lstrip("\n") + "\n")
PY
echo "Krita: $pykrita/flatting (Tools > Scripts > Flat page)"

# GIMP: a folder of its own with links to the installed plug-in and its helper, which find
# libfilterhost and the bundles from where they are installed.
if [ -x "$gimp_programs/flatting" ] && [ -x "$gimp_programs/flatting-run" ]; then
    rm -rf "$gimp_plugins/flatting"
    mkdir -p "$gimp_plugins/flatting"
    ln -s "$gimp_programs/flatting" "$gimp_programs/flatting-run" "$gimp_plugins/flatting/"
    echo "GIMP: $gimp_plugins/flatting (Filters > Flatting > Flat page)"
else
    echo "install-editors: $prefix has no GIMP plug-in (built only with libgimp2.0-dev); GIMP skipped" >&2
fi
