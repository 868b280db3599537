#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the README's two set-up commands on a minimal fresh Debian 12, as a new contributor
# would: makes a `debootstrap --variant=minbase bookworm` system with only git added, clones
# this repository's HEAD into it, and there
#   1. runs `./scripts/korvane.sh demo` until the window has connected to its simulated board,
#      then closes it (offscreen: the fresh system has no display);
#   2. runs `./scripts/korvane.sh test`, the whole test command.
#
#   scripts/fresh-system-check.sh [--busy] [--passes N] [--keep] [--plain] [--shell]
#     --busy   keeps every core busy with a spinning process each while the test command runs
#     --passes N  runs the test command N times in a row (default 1): the first pass builds,
#              the later ones find the builds current and run every test again, so a test
#              that passes only sometimes under load shows
#     --plain  the test command without its sanitizer builds (KORVANE_SANITIZERS=0): a quick
#              check of a change to the install script
#     --keep   keeps the system afterwards (the next run reuses it, with what it installed)
#     --shell  only makes the system (or reuses it) and opens a shell in it
#
# Needs root and the debootstrap package (installed when missing). The system is made in
# KORVANE_FRESH_DIR (default build-fresh/ in the source tree) from the Debian mirror this
# machine's apt uses. Exits with the first failing command's code.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

busy=0 keep=0 shell=0 plain=0 passes=1
while [ $# -gt 0 ]; do
    arg="$1"
    shift
    case "$arg" in
    --busy) busy=1 ;;
    --passes)
        passes="${1:-}"
        shift || true
        [[ "$passes" =~ ^[1-9][0-9]*$ ]] || { echo "$0: --passes needs a count" >&2; exit 2; }
        ;;
    --keep) keep=1 ;;
    --plain) plain=1 ;;
    --shell) shell=1 keep=1 ;;
    *)
        echo "usage: $0 [--busy] [--passes N] [--keep] [--plain] [--shell]" >&2
        exit 2
        ;;
    esac
done
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (debootstrap, chroot, mounts)" >&2; exit 2; }

fresh="${KORVANE_FRESH_DIR:-$here/build-fresh}"
root="$fresh/root"
log() { printf '\n== %s\n' "$*"; }

# shellcheck source=scripts/fresh-debian.sh
source "$here/scripts/fresh-debian.sh"

mounted=()
cleanup() {
    local m
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -l "${mounted[$i]}" 2>/dev/null || true
    done
    if [ -n "${busy_pids:-}" ]; then kill $busy_pids 2>/dev/null || true; fi
    if [ "$keep" -eq 0 ] && [ -d "$root" ]; then rm -rf --one-file-system "$root"; fi
}
trap cleanup EXIT

if [ ! -f "$root/.korvane-fresh" ]; then
    make_minbase "$root" .korvane-fresh --include=git,ca-certificates
fi
bind_system "$root"

log "clone of $(git -C "$here" rev-parse --short HEAD) into the fresh system"
rm -rf "$root/src/korvane"
mkdir -p "$root/src"
git clone -q "$here" "$root/src/korvane"

in_fresh() {
    # A login-like environment: nothing of this machine's but the terminal type.
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        TERM="${TERM:-dumb}" /bin/bash -c "cd /src/korvane && $1"
}

if [ "$shell" -eq 1 ]; then
    chroot "$root" /bin/bash -l
    exit 0
fi

log "fresh system: ./scripts/korvane.sh demo (until connected to the simulated board)"
in_fresh "QT_QPA_PLATFORM=offscreen ./scripts/korvane.sh demo --exit-when-connected"

busy_pids=""
if [ "$busy" -eq 1 ]; then
    for _ in $(seq "$(nproc)"); do
        (while :; do :; done) &
        busy_pids="$busy_pids $!"
    done
    log "every core kept busy by$busy_pids"
fi
for pass in $(seq "$passes"); do
    log "fresh system: ./scripts/korvane.sh test (pass $pass of $passes, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
    start=$SECONDS
    in_fresh "KORVANE_SANITIZERS=$((1 - plain)) ./scripts/korvane.sh test"
    log "pass $pass of $passes passed in $((SECONDS - start)) s (load $(cut -d' ' -f1-3 /proc/loadavg))"
done
log "fresh system check passed"
