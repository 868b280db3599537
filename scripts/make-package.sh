#!/usr/bin/env bash
# Builds the Debian package: installs what the build needs, builds Release into build-pkg
# (without tests and benchmarks, which the package does not carry) and runs CPack.
#   scripts/make-package.sh            -> build-pkg/korvane_<version>_<arch>.deb
# KORVANE_PKG_BUILD_DIR chooses another build folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

build_dir="${KORVANE_PKG_BUILD_DIR:-build-pkg}"
jobs="$(nproc 2>/dev/null || echo 2)"

"$here/scripts/install-deps.sh"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
    -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j "$jobs"
(cd "$build_dir" && cpack -G DEB)

for deb in "$build_dir"/korvane_*.deb; do
    dpkg-deb --field "$deb" Package Version Architecture Depends
    echo "Install it with: sudo apt install ./$deb"
done
