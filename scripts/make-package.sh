#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package: installs what the build needs, builds Release into build-pkg
# (without tests and benchmarks, which the package does not carry) and runs CPack.
#   scripts/make-package.sh            -> build-pkg/korvane_<version>_<arch>.deb
# then checks it with lintian, desktop-file-validate and appstreamcli.
# KORVANE_PKG_BUILD_DIR chooses another build folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

build_dir="${KORVANE_PKG_BUILD_DIR:-build-pkg}"
jobs="$(nproc 2>/dev/null || echo 2)"

KORVANE_PACKAGING=1 "$here/scripts/install-deps.sh"
# Debian's hardening flags (stack protector, fortified functions, read-only relocations), as
# a package built by dpkg-buildpackage would have them; CMake reads CXXFLAGS and LDFLAGS.
if command -v dpkg-buildflags >/dev/null; then
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all # also binds every symbol at start-up
    CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
    LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
    export CXXFLAGS LDFLAGS
fi
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
    -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j "$jobs"
(cd "$build_dir" && cpack -G DEB)

# The package must pass lintian without an error (warnings are listed), the desktop entry
# and the AppStream file their validators. KORVANE_PKG_LINT=0 skips these checks.
for deb in "$build_dir"/korvane_*.deb; do
    if [ "${KORVANE_PKG_LINT:-1}" != "0" ]; then
        desktop-file-validate packaging/korvane.desktop
        appstreamcli validate --no-net packaging/org.example.korvane.metainfo.xml
        lintian --fail-on error --info "$deb"
    fi
    dpkg-deb --field "$deb" Package Version Architecture Depends
    echo "Install it with: sudo apt install ./$deb"
done
