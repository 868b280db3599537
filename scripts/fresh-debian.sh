# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts that check the project on a fresh Debian 12 made with debootstrap.

# The Debian mirror of this machine's apt sources (deb822 or one-line form), or
# deb.debian.org when there is none.
host_mirror() {
    local uri=""
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        uri="$(awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)"
    fi
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri="$(awk '$1 == "deb" && $0 !~ /security/ {for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) {print $i; exit}}' /etc/apt/sources.list)"
    fi
    echo "${uri:-http://deb.debian.org/debian}"
}

# make_minbase ROOT MARKER [DEBOOTSTRAP-OPTION...]: a `debootstrap --variant=minbase bookworm`
# system in ROOT from this machine's mirror, with this machine's suites (updates and security,
# so the versions match), marked by the file ROOT/MARKER.
make_minbase() {
    local root="$1" marker="$2"
    shift 2
    command -v debootstrap >/dev/null || {
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
    }
    local mirror
    mirror="$(host_mirror)"
    printf '\n== %s\n' "debootstrap --variant=minbase bookworm from $mirror"
    rm -rf --one-file-system "$root"
    mkdir -p "$root"
    debootstrap --variant=minbase "$@" bookworm "$root" "$mirror"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
        : >"$root/etc/apt/sources.list"
    fi
    touch "$root/$marker"
}

# bind_system ROOT: the host's /proc, /sys and /dev in ROOT, and its name servers; each
# mount point is added to the caller's array `mounted`, for its clean-up to undo.
bind_system() {
    local root="$1" m
    for m in proc sys dev dev/pts; do
        mkdir -p "$root/$m"
        mount --bind "/$m" "$root/$m"
        mounted+=("$root/$m")
    done
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
}
