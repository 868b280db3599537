#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the built Debian package on a fresh, minimal Debian 12 as a user would, and checks
# that it works there:
#   1. `debootstrap --variant=minbase bookworm` from the mirror this machine's apt uses (kept
#      in KORVANE_DEB_CHECK_DIR/minbase for the next run; every run works on a copy of it);
#   2. `apt install ./korvane_<version>_<arch>.deb` must pull every run-time dependency and no
#      build tool (compiler, make, cmake, pkg-config, a -dev package);
#   3. `korvane --version` prints the version (or, from a program without that option, the
#      window starts offscreen and stays up); korvane-devsim serves a port;
#   4. `man korvane` and `man korvane-devsim` show their pages (man-db installed for it),
#      the copyright file, the changelog and the AppStream metadata are in place.
#
#   scripts/package-install-check.sh [--clean] [DEB]
#     DEB      the package (default: the newest build-pkg/korvane_*.deb; made by
#              scripts/make-package.sh when there is none)
#     --clean  makes the minimal system anew instead of reusing the kept one
#
# Needs root (debootstrap, chroot, mounts). KORVANE_DEB_CHECK_DIR defaults to
# build-deb-check/ in the source tree. Exits with the first failing check's code.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

clean=0 deb=""
for arg in "$@"; do
    case "$arg" in
    --clean) clean=1 ;;
    -*)
        echo "usage: $0 [--clean] [DEB]" >&2
        exit 2
        ;;
    *) deb="$arg" ;;
    esac
done
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (debootstrap, chroot, mounts)" >&2; exit 2; }

if [ -z "$deb" ]; then
    deb="$(ls -t "$here"/build-pkg/korvane_*.deb 2>/dev/null | head -n 1 || true)"
    if [ -z "$deb" ]; then
        "$here/scripts/make-package.sh"
        deb="$(ls -t "$here"/build-pkg/korvane_*.deb | head -n 1)"
    fi
fi
deb="$(realpath "$deb")"
version="$(dpkg-deb --field "$deb" Version)"

# shellcheck source=scripts/fresh-debian.sh
source "$here/scripts/fresh-debian.sh"
dir="${KORVANE_DEB_CHECK_DIR:-$here/build-deb-check}"
minbase="$dir/minbase"
root="$dir/root"
log() { printf '\n== %s\n' "$*"; }
fail() { printf '\nFAILED: %s\n' "$*" >&2; exit 1; }

mounted=()
cleanup() {
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -l "${mounted[$i]}" 2>/dev/null || true
    done
    [ -d "$root" ] && rm -rf --one-file-system "$root"
}
trap cleanup EXIT

if [ "$clean" -eq 1 ] || [ ! -f "$minbase/.korvane-minbase" ]; then
    mkdir -p "$dir"
    make_minbase "$minbase" .korvane-minbase
fi

log "a copy of the minimal system"
rm -rf --one-file-system "$root"
cp -a "$minbase" "$root"
bind_system "$root"
cp "$deb" "$root/tmp/"
pkg="/tmp/$(basename "$deb")"

in_fresh() {
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 /bin/bash -c "$1"
}
installed() { in_fresh "dpkg-query -W -f='\${Package}\n' | sort"; }

log "apt install ./$(basename "$deb")"
in_fresh "apt-get update -qq"
installed >"$dir/before.txt"
in_fresh "apt install -y $pkg"
installed >"$dir/after.txt"
comm -13 "$dir/before.txt" "$dir/after.txt" >"$dir/pulled.txt"
echo "$(wc -l <"$dir/pulled.txt") packages installed with korvane (list: $dir/pulled.txt)"
tools="$(grep -E '^(gcc|g\+\+|cpp|clang|make|cmake|ninja-build|binutils|pkg-config|pkgconf|dpkg-dev|build-essential|qt6-base-dev-tools)(-[0-9.]+)?$|-dev$' "$dir/pulled.txt" || true)"
[ -z "$tools" ] || fail "the package pulls build tools: $(echo $tools)"
in_fresh "ldd /usr/bin/korvane /usr/bin/korvane-devsim /usr/bin/korvane-demo | grep 'not found'" &&
    fail "a library of the programs is missing"

log "korvane --version"
set +e
out="$(in_fresh "QT_QPA_PLATFORM=offscreen timeout 20 korvane --version" 2>&1)"
rc=$?
set -e
if [ "$rc" -eq 0 ] && grep -qF "$version" <<<"$out"; then
    echo "$out"
else
    # A program without the option opens its window; it must start and stay up.
    echo "korvane --version did not print $version (exit $rc); checking that the window starts"
    set +e
    in_fresh "cd /tmp && APPDATA=/tmp/appdata QT_QPA_PLATFORM=offscreen timeout 5 korvane"
    rc=$?
    set -e
    [ "$rc" -eq 124 ] || fail "korvane ended with exit code $rc within 5 s"
    echo "the window started and was still up after 5 s"
fi
in_fresh "timeout 2 korvane-devsim | head -n 1 | grep -q '^/dev/pts/'" ||
    fail "korvane-devsim served no port"
echo "korvane-devsim served a port"

log "manual pages, copyright, changelog, metadata"
in_fresh "apt-get install -y -qq --no-install-recommends man-db >/dev/null"
for page in korvane korvane-devsim korvane-demo; do
    in_fresh "MANPAGER=cat man $page 2>&1 | head -n 8" | tee "$dir/man-$page.txt"
    grep -q "^NAME" "$dir/man-$page.txt" || fail "man $page shows no page"
done
for f in /usr/share/doc/korvane/copyright /usr/share/doc/korvane/changelog.gz \
    /usr/share/metainfo/org.example.korvane.metainfo.xml /usr/share/applications/korvane.desktop; do
    in_fresh "test -s $f" || fail "$f is missing"
done
log "the package installs and runs on a fresh Debian 12"
