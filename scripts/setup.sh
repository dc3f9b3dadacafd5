#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent and non-interactive: packages already present are left alone.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    libboost-thread-dev libboost-date-time-dev libboost-filesystem-dev libboost-system-dev
    libgtest-dev libgmock-dev
    libpng-dev zlib1g-dev libdeflate-dev libtiff-dev liblcms2-dev libgs-common
    python3-pil libvips-tools
    libgtk-3-dev nlohmann-json3-dev libcli11-dev
    xvfb xauth xdg-utils
    libzip-dev
    python3 python3-numpy python3-pil python3-psd-tools python3-tifffile gimp
    krita python3-pyqt5 libgimp2.0-dev
    clang libclang-rt-14-dev
    dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
