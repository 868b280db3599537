#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian 12 packages Korvane needs to build, test and run, when missing.
# Idempotent; works as root or through sudo.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev
    libqcustomplot-dev
    libbenchmark-dev
    libhdf5-dev
    libfftw3-dev
    libssl-dev
    xvfb xauth fonts-dejavu-core
)
# Extra packages for the sanitizer/fuzzer builds, the golden-vector script, the run
# record's interop test and the screenshot script.
# The validators of the desktop entry and the AppStream file belong to the tests.
if [ "${KORVANE_EXTRA:-}" = "1" ]; then
    packages+=(clang-14 libclang-rt-14-dev python3-scipy python3-numpy python3-h5py xdotool imagemagick)
    packages+=(python3-xarray python3-h5netcdf python3-dask)
    packages+=(desktop-file-utils appstream)
fi
# The package build checks what it made with lintian, and the metadata with the validators.
if [ "${KORVANE_PACKAGING:-}" = "1" ]; then
    packages+=(lintian desktop-file-utils appstream)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
