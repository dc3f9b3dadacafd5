#!/usr/bin/env bash
# Installs the flatting plug-ins into the user's Krita and GIMP, over a build tree or an
# installation prefix (default: this checkout's build/). Running it again replaces what it
# installed before. The folders can be moved with KRITA_PYKRITA_DIR, KRITA_CONFIG and
# GIMP_PLUGIN_DIR.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tree="$(cd "${1:-$root/build}" && pwd)"

library="$tree/lib/libfilterhost.so.1"
if [ ! -e "$library" ]; then
    echo "install-editors: no $library; build first (cmake --build build)" >&2
    exit 1
fi
if [ -d "$tree/plugins" ]; then bundles="$tree/plugins"; else bundles="$tree/lib/filterhost/plugins"; fi
gimp_binary="$tree/editors/gimp/flatting"
[ -x "$gimp_binary" ] || gimp_binary="$tree/lib/filterhost/gimp/flatting"

pykrita="${KRITA_PYKRITA_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/krita/pykrita}"
kritarc="${KRITA_CONFIG:-${XDG_CONFIG_HOME:-$HOME/.config}/kritarc}"
gimp_plugins="${GIMP_PLUGIN_DIR:-${XDG_CONFIG_HOME:-$HOME/.config}/GIMP/2.10/plug-ins}"

# Krita: the pykrita plug-in, the Python module beside it, and where the host and bundles are.
mkdir -p "$pykrita"
rm -rf "$pykrita/flatting"
cp -R "$root/editors/krita/flatting" "$pykrita/flatting"
cp "$root/python/filterhost.py" "$pykrita/flatting/filterhost.py"
cp "$root/editors/krita/flatting.desktop" "$pykrita/flatting.desktop"
printf '{"library": "%s", "plugins": ["%s"]}\n' "$library" "$bundles" >"$pykrita/flatting/paths.json"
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

# GIMP: the plug-in in a folder of its own, with the helper that runs the chain outside GIMP.
if [ -x "$gimp_binary" ]; then
    mkdir -p "$gimp_plugins"
    rm -rf "$gimp_plugins/flatting"
    mkdir -p "$gimp_plugins/flatting"
    cp "$gimp_binary" "$(dirname "$gimp_binary")/flatting-run" "$gimp_plugins/flatting/"
    echo "GIMP: $gimp_plugins/flatting (Filters > Flatting > Flat page)"
else
    echo "install-editors: the GIMP plug-in was not built (libgimp2.0-dev missing?); GIMP skipped" >&2
fi
