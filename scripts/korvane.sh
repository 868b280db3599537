#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One entry point for a fresh Debian 12 machine:
#   scripts/korvane.sh demo   installs what is missing, builds, opens the window on a simulated board
#   scripts/korvane.sh test   installs what is missing, builds, runs the whole test suite, then
#                             again under AddressSanitizer+UBSan and (the tests that cross
#                             threads) ThreadSanitizer, with the fuzz corpora replayed
#                             (KORVANE_SANITIZERS=0 skips the sanitizer builds)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

build_dir="${KORVANE_BUILD_DIR:-build}"
jobs="$(nproc 2>/dev/null || echo 2)"

configure_and_build() {
    "$here/scripts/install-deps.sh"
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$build_dir" -j "$jobs"
}

case "${1:-}" in
demo)
    shift
    configure_and_build
    exec "$build_dir/bin/korvane-demo" "$@"
    ;;
test)
    shift
    export KORVANE_EXTRA=1 # clang and the sanitizer runtimes
    configure_and_build
    (cd "$build_dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" "$@")
    if [ "${KORVANE_SANITIZERS:-1}" != "0" ]; then
        "$here/scripts/sanitizers.sh"
    fi
    ;;
*)
    echo "usage: $0 demo|test" >&2
    exit 2
    ;;
esac
