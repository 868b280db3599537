#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Korvane for Windows, cross-built on Debian 12 with mingw-w64, and its proof under wine64.
#
#   scripts/windows.sh            libraries (once), Korvane, the portable zip and the MSI
#   scripts/windows.sh libs       only the cross libraries
#   scripts/windows.sh build      libraries and Korvane
#   scripts/windows.sh package    the zip and the MSI (builds what is missing)
#   scripts/windows.sh test       the unit tests of the pure libraries under wine64 (CTest)
#   scripts/windows.sh check      everything above, then the end-to-end proof under wine64
#   scripts/windows.sh bench      bench_acquisition for Windows under wine64, beside the Linux
#                                 build's (Google Benchmark cross-built once into the cache)
#
# The libraries (Qt 6 qtbase, FFTW3, HDF5 with zlib, QCustomPlot) are built from Debian's own
# source packages into a cache outside the tree, keyed by a hash of their recipe: a second run
# only builds Korvane.
#   KORVANE_WINDOWS_CACHE   the cache (default ${XDG_CACHE_HOME:-$HOME/.cache}/korvane-windows)
#   KORVANE_WINDOWS_BUILD   Korvane's build folder (default build-windows in the tree)
#   KORVANE_WINDOWS_JOBS    parallel jobs (default: all cores)
#   KORVANE_LINUX_BUILD     check: the Linux build to compare with (default: made in
#                           build-windows/linux)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TRIPLE=x86_64-w64-mingw32
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
CACHE=${KORVANE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane-windows}
BUILD=${KORVANE_WINDOWS_BUILD:-$ROOT/build-windows}
JOBS=${KORVANE_WINDOWS_JOBS:-$(nproc)}
MINGW_GCC_DIR=/usr/lib/gcc/$TRIPLE/12-posix
MINGW_SYS_DIR=/usr/$TRIPLE/lib
# Debian puts wine64 out of PATH (the wine command picks it for a 64-bit program).
WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
# Debian's Python, which has Debian's h5py (a python3 earlier on PATH may not).
PYTHON=/usr/bin/python3

# The source packages, pinned so that the cache key names what was built.
SOURCES=(qt6-base=6.4.2+dfsg-10 fftw3=3.3.10-1 hdf5=1.10.8+repack1-1
    qcustomplot=2.1.0+dfsg1-3.1 zlib=1:1.2.13.dfsg-1)

log() { printf '== %s\n' "$*" >&2; }
die() {
    printf 'windows.sh: %s\n' "$*" >&2
    exit 1
}

install_deps() {
    local pkgs=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
        binutils-mingw-w64-x86-64 wine64 wine msitools dpkg-dev cmake ninja-build pkgconf
        qt6-base-dev-tools qt6-base-dev qt6-serialport-dev libfftw3-dev libhdf5-dev
        libssl-dev libqcustomplot-dev zip unzip xz-utils curl python3 python3-h5py
        fonts-dejavu-core debian-archive-keyring wixl librsvg2-bin icoutils)
    local missing=()
    for p in "${pkgs[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    if ((${#missing[@]})); then
        log "installing ${missing[*]}"
        local sudo=
        [[ $(id -u) == 0 ]] || sudo=sudo
        $sudo apt-get update
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
            "${missing[@]}"
    fi
}

# The Debian mirror the system already uses (first URI of its sources), never a named host.
debian_mirror() {
    local uri
    uri=$(grep -h '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null |
        awk '{print $2}' | grep -v -- '-security' | head -1 || true)
    if [[ -z $uri ]]; then
        uri=$(grep -h '^deb ' /etc/apt/sources.list 2>/dev/null |
            grep -v -- '-security' | sed 's/\[[^]]*\]//' | awk '{print $2}' | head -1 || true)
    fi
    [[ -n $uri ]] || die "no Debian mirror found in the system's apt sources"
    printf '%s\n' "$uri"
}

# apt-get with a source list and state of its own: the system's apt is left alone.
apt_own() {
    local s=$CACHE/apt
    apt-get -o Dir::Etc::SourceList="$s/etc/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$s/lists" -o Dir::Cache="$s/cache" \
        -o Debug::NoLocking=1 "$@"
}

fetch_sources() {
    local src=$CACHE/src have=1
    for p in "${SOURCES[@]}"; do
        local name=${p%%=*} ver=${p#*=}
        ls "$src/${name}_${ver#*:}.dsc" >/dev/null 2>&1 || have=0
    done
    ((have)) && return 0
    log "downloading Debian sources: ${SOURCES[*]}"
    local s=$CACHE/apt
    mkdir -p "$s"/{lists/partial,cache/archives/partial,etc} "$src"
    printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s bookworm main\n' \
        "$(debian_mirror)" >"$s/etc/sources.list"
    apt_own update
    (cd "$src" && apt_own source --download-only "${SOURCES[@]}") ||
        die "a pinned source is no longer served; update SOURCES in scripts/windows.sh"
}

# Unpacks a source package (Debian's patches applied) into the work folder; prints its path.
unpack() {
    local name=$1 ver dir
    for p in "${SOURCES[@]}"; do [[ ${p%%=*} == "$name" ]] && ver=${p#*=}; done
    dir=$WORK/$name
    if [[ ! -d $dir ]]; then
        dpkg-source --no-check -x "$CACHE/src/${name}_${ver#*:}.dsc" "$dir" >&2
    fi
    printf '%s\n' "$dir"
}

# Executables built for Windows (probes, generators, tests) run under wine64 with the
# compiler's runtime DLLs and the prefix's on their path.
wine_env() {
    export WINEPREFIX=${WINEPREFIX:-$CACHE/wine}
    export WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEPATH="Z:${MINGW_GCC_DIR//\//\\};Z:${MINGW_SYS_DIR//\//\\};Z:${PREFIX//\//\\}\\bin"
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
        log "creating the Wine prefix $WINEPREFIX"
        wineboot --init >/dev/null 2>&1 || true
        wineserver -w || true
    fi
}

cross_cmake() {
    cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DKORVANE_WINDOWS_PREFIX="$PREFIX" \
        -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX" \
        -DCMAKE_BUILD_TYPE=Release "$@"
}

# ---- the library recipe (its text is the cache key) ----

build_zlib() {
    local s
    s=$(unpack zlib)
    # Debian's source has no win32/ folder, so no version resource for the DLL.
    sed -i 's|^if(MINGW)$|if(MINGW AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/win32/zlib1.rc)|' \
        "$s/CMakeLists.txt"
    cross_cmake -S "$s" -B "$WORK/zlib-build" -DBUILD_SHARED_LIBS=ON
    cmake --build "$WORK/zlib-build" -j"$JOBS"
    cmake --install "$WORK/zlib-build"
    rm -f "$PREFIX"/lib/libzlibstatic.a
}

build_fftw() {
    local s
    s=$(unpack fftw3)
    # CFLAGS given and a portable binary: configure adds no -mtune=native. The SIMD kernels
    # are chosen at run time from what the processor has. mingw has no memalign: FFTW's
    # own aligned allocator.
    mkdir -p "$WORK/fftw-build"
    (cd "$WORK/fftw-build" &&
        "$s/configure" --host=$TRIPLE --prefix="$PREFIX" --enable-shared --disable-static \
            --enable-threads --with-combined-threads --enable-portable-binary \
            --enable-sse2 --enable-avx --enable-avx2 --disable-fortran --disable-doc \
            --with-our-malloc \
            CC=$TRIPLE-gcc-posix CFLAGS="-O3 -fomit-frame-pointer -fstrict-aliasing -mtune=generic" &&
        make -j"$JOBS" && make install)
}

build_hdf5() {
    local s
    s=$(unpack hdf5)
    # unistd.h exists under mingw but sys/wait.h does not.
    sed -i 's|^#include <sys/wait.h>|#ifndef _WIN32\n#include <sys/wait.h>\n#endif|' \
        "$s/src/H5private.h"
    cross_cmake -S "$s" -B "$WORK/hdf5-build" -DONLY_SHARED_LIBS=ON -DBUILD_SHARED_LIBS=ON \
        -DHDF5_BUILD_HL_LIB=ON -DHDF5_BUILD_CPP_LIB=OFF -DHDF5_BUILD_FORTRAN=OFF \
        -DHDF5_BUILD_JAVA=OFF -DHDF5_BUILD_TOOLS=OFF -DHDF5_BUILD_EXAMPLES=OFF \
        -DHDF5_BUILD_UTILS=OFF -DBUILD_TESTING=OFF -DHDF5_ENABLE_Z_LIB_SUPPORT=ON \
        -DHDF5_ENABLE_SZIP_SUPPORT=OFF -DHDF5_ENABLE_THREADSAFE=ON -DALLOW_UNSUPPORTED=ON \
        -DHDF5_INSTALL_DATA_DIR=share -DZLIB_ROOT="$PREFIX"
    cmake --build "$WORK/hdf5-build" -j"$JOBS"
    cmake --install "$WORK/hdf5-build"
}

build_qt() {
    local s
    s=$(unpack qt6-base)
    # Qt 6.4 keeps dynamic OpenGL on with OpenGL off and then fails to build the Windows
    # platform plugin; with no OpenGL there is no software GL to ask about.
    sed -i '/^static inline bool isSoftwareGl/,/^}/ s/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' \
        "$s/src/plugins/platforms/windows/qwindowswindow.cpp"
    # Its DirectWrite font engine is built only with Direct2D, which the engine does not need
    # (its headers, the Windows platform plugin and PrintSupport ask for DirectWrite alone).
    sed -i 's/CONDITION QT_FEATURE_direct2d AND QT_FEATURE_directwrite/CONDITION QT_FEATURE_directwrite/' \
        "$s/src/gui/CMakeLists.txt"
    sed -i 's/QT_CONFIG(directwrite) && QT_CONFIG(direct2d)/QT_CONFIG(directwrite)/' \
        "$s/src/gui/text/windows/qwindowsfontdatabasebase.cpp" \
        "$s/src/gui/text/windows/qwindowsfontdatabase.cpp"
    # Only what Korvane uses; the libraries Qt could pull (ICU, OpenSSL, D-Bus, SQL drivers,
    # OpenGL) are left out, and its own zlib, PCRE2, libpng, FreeType and HarfBuzz are used.
    # Debian's source has no wintab, so no tablet events.
    cross_cmake -S "$s" -B "$WORK/qt-build" -DBUILD_SHARED_LIBS=ON \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DFEATURE_tabletevent=OFF -DFEATURE_dbus=OFF -DFEATURE_icu=OFF -DFEATURE_openssl=OFF \
        -DFEATURE_sql=OFF -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
        -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
        -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF \
        -DFEATURE_sql=OFF -DFEATURE_xml=ON -DFEATURE_printsupport=ON -DFEATURE_testlib=ON \
        -DFEATURE_concurrent=ON -DFEATURE_network=ON -DFEATURE_widgets=ON
    cmake --build "$WORK/qt-build" -j"$JOBS"
    cmake --install "$WORK/qt-build"
}

build_qcustomplot() {
    local s
    s=$(unpack qcustomplot)
    cross_cmake -S "$s" -B "$WORK/qcp-build" -DUSE_QT_VERSION=6 \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    cmake --build "$WORK/qcp-build" -j"$JOBS"
    cmake --install "$WORK/qcp-build"
}

LIB_STEPS=(zlib fftw hdf5 qt qcustomplot)

recipe_hash() {
    {
        printf '%s\n' "${SOURCES[@]}" "${LIB_STEPS[@]}"
        declare -f unpack cross_cmake "${LIB_STEPS[@]/#/build_}"
        cat "$TOOLCHAIN"
        $TRIPLE-g++-posix --version | head -1
    } | sha256sum | cut -c1-16
}

# ---- end of the library recipe ----

set_prefix() {
    local key
    key=$(recipe_hash)
    PREFIX=$CACHE/libs-$key/prefix
    WORK=$CACHE/libs-$key/work
}

# The library steps given (all by default), each once; a step's folder is its own, so steps
# may run at the same time (`libs qt` beside `libs fftw hdf5`).
libs() {
    set_prefix
    if [[ -f $PREFIX/.complete ]]; then
        log "cross libraries: cached in $PREFIX"
        return 0
    fi
    fetch_sources
    mkdir -p "$PREFIX" "$WORK"
    wine_env
    local t0 step
    for step in "${@:-${LIB_STEPS[@]}}"; do
        [[ -f $PREFIX/.done-$step ]] && continue
        log "building $step"
        t0=$SECONDS
        # In the step's build folder: HDF5's configure probes write the files it reads there
        # into the folder they run in.
        mkdir -p "$WORK/$step-build"
        (cd "$WORK/$step-build" && "build_$step")
        touch "$PREFIX/.done-$step"
        log "$step built in $((SECONDS - t0)) s"
    done
    for step in "${LIB_STEPS[@]}"; do
        [[ -f $PREFIX/.done-$step ]] || return 0
    done
    touch "$PREFIX/.complete"
    rm -rf "$WORK"
}

# ---- Korvane ----

korvane_build() {
    libs
    wine_env
    log "building Korvane for Windows in $BUILD"
    local t0=$SECONDS
    PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig PKG_CONFIG_PATH= \
        cmake -G Ninja -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DKORVANE_WINDOWS_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX" -DHDF5_ROOT="$PREFIX" \
        -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_BENCH=OFF \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        ${KORVANE_WINDOWS_CMAKE_ARGS:-}
    cmake --build "$BUILD" -j"$JOBS"
    log "Korvane built in $((SECONDS - t0)) s"
}

korvane_test() {
    korvane_build
    wine_env
    log "unit tests under wine64"
    # The tests' own offscreen platform plugin comes from the prefix.
    QT_PLUGIN_PATH=$PREFIX/plugins ctest --test-dir "$BUILD" -j"$JOBS" --output-on-failure \
        --timeout 600
}

# The DLLs a PE file imports that are not the system's, found in the prefix or the
# compiler's runtime, and theirs in turn.
dll_closure() {
    local -A seen=()
    local queue=("$@") file dll path
    while ((${#queue[@]})); do
        file=${queue[0]}
        queue=("${queue[@]:1}")
        while read -r dll; do
            [[ -n ${seen[${dll,,}]:-} ]] && continue
            seen[${dll,,}]=1
            for dir in "$PREFIX/bin" "$MINGW_GCC_DIR" "$MINGW_SYS_DIR"; do
                path=$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit 2>/dev/null)
                if [[ -n $path ]]; then
                    printf '%s\n' "$path"
                    queue+=("$path")
                    break
                fi
            done
        done < <($TRIPLE-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
    done
}

# The portable folder: korvane.exe, the DLLs and Qt plugins it loads, the licences.
stage() {
    local dir=$1
    rm -rf "$dir"
    mkdir -p "$dir/platforms" "$dir/styles" "$dir/licences"
    cp "$BUILD/bin/korvane.exe" "$dir/"
    cp "$PREFIX/plugins/platforms/qwindows.dll" "$dir/platforms/"
    cp "$PREFIX/plugins/styles/qwindowsvistastyle.dll" "$dir/styles/"
    local dll
    while read -r dll; do
        cp -n "$dll" "$dir/"
    done < <(dll_closure "$dir/korvane.exe" "$dir"/platforms/*.dll "$dir"/styles/*.dll | sort -u)
    $TRIPLE-strip --strip-unneeded "$dir"/*.exe "$dir"/*.dll "$dir"/*/*.dll
    sed 's/$/\r/' "$ROOT/LICENSE" >"$dir/LICENSE.txt"
    sed 's/$/\r/' "$BUILD/packaging/windows/README.txt" >"$dir/README.txt"
    # Each library's terms, as Debian's source package states them.
    local p name ver
    for p in "${SOURCES[@]}"; do
        name=${p%%=*} ver=${p#*=}
        tar -xOJf "$CACHE/src/${name}_${ver#*:}.debian.tar.xz" debian/copyright |
            sed 's/$/\r/' >"$dir/licences/$name.txt"
    done
}

package() {
    korvane_build
    local version out=$BUILD/dist
    version=$(sed -n 's/^project(Korvane VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
    mkdir -p "$out"
    local folder=$out/korvane-$version-windows-x64
    stage "$folder"
    rm -f "$folder.zip"
    (cd "$out" && zip -qr9X "korvane-$version-windows-x64.zip" "korvane-$version-windows-x64")
    log "zip: $folder.zip ($(du -k "$folder.zip" | cut -f1) KiB)"
    # The installer: every file of the folder, in Program Files\Korvane.
    local name=korvane-$version-windows-x64
    cp "$BUILD/packaging/windows/korvane.ico" "$out/"
    (cd "$folder" && find . -type f | sed 's|^\./||' | sort |
        wixl-heat --prefix "" --directory-ref INSTALLDIR --component-group KorvaneFiles \
            --var var.SourceDir --win64 >"$out/files.wxs")
    (cd "$out" && wixl -a x64 -D SourceDir="$name" -D Win64=yes -o "$name.msi" \
        "$BUILD/packaging/windows/korvane.wxs" files.wxs)
    log "msi: $out/korvane-$version-windows-x64.msi ($(du -k "$out/korvane-$version-windows-x64.msi" | cut -f1) KiB)"
}

# ---- the proof under wine64 ----

# The Linux build the Windows files are compared with (and its simulated board).
linux_reference() {
    LINUX_BUILD=${KORVANE_LINUX_BUILD:-$BUILD/linux}
    cmake -S "$ROOT" -B "$LINUX_BUILD" -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF \
        -DKORVANE_BUILD_BENCH=OFF >/dev/null
    cmake --build "$LINUX_BUILD" -j"$JOBS" --target korvane korvane-devsim >/dev/null
}

# Starts the simulated board with the check's seed; prints its pseudo-terminal.
start_board() {
    local out=$1
    "$LINUX_BUILD/bin/korvane-devsim" --seed 2025 >"$out" 2>&1 &
    BOARD_PIDS+=($!)
    local i
    for i in $(seq 100); do
        [[ -s $out ]] && break
        sleep 0.1
    done
    head -1 "$out"
}

# The requests of the check, for a client of either platform: the board connected at
# start-up, fields set as typed, a zero run, a sample run saved with its filtered file and
# record, then what the program says of it.
write_requests() {
    local file=$1 dir=$2
    "$PYTHON" - "$file" "$dir" <<'PY'
import json, sys
fields = {"dir": sys.argv[2], "prefix": "check_", "rate": "200", "maintime": "2",
          "zerotime": "1", "save": "1", "filt": "1", "record": "1", "savepsd": "0",
          "subtract": "1", "order": "3", "cut": "20", "decimal": "4",
          "comment": "Windows check, channels 1-3"}
for n in range(1, 17):
    fields[f"c{n}"] = "1" if n <= 3 else "0"
requests = [{"wait": "connected", "timeout": 120},
            {"cmd": "set", "args": {"fields": fields}},
            {"cmd": "acquire_zeros", "args": {"wait": True}},
            {"cmd": "acquire_sample", "args": {"wait": True}},
            {"cmd": "status"}]
with open(sys.argv[1], "w") as f:
    for r in requests:
        f.write(json.dumps(r) + "\n")
PY
}

# The Linux program driven by the Python client with the same requests.
run_linux() {
    local work=$1 pts
    mkdir -p "$work/linux-out" "$work/linux-appdata"
    pts=$(start_board "$work/linux-board.txt")
    write_requests "$work/linux-requests.jsonl" "$work/linux-out"
    APPDATA=$work/linux-appdata XDG_DATA_HOME=$work/linux-data USER=korvanechecklinux \
        QT_QPA_PLATFORM=offscreen "$LINUX_BUILD/bin/korvane" --port "$pts" \
        >"$work/linux-korvane.log" 2>&1 &
    local program=$!
    "$PYTHON" - "$ROOT/tools/python" "$work/linux-requests.jsonl" >"$work/linux-replies.txt" <<'PY'
import json, sys, time
sys.path.insert(0, sys.argv[1])
from korvane_client import Korvane
deadline = time.monotonic() + 60
while True:
    try:
        k = Korvane("korvane-korvanechecklinux", timeout=300)
        break
    except OSError:
        if time.monotonic() > deadline:
            raise
        time.sleep(0.5)
for line in open(sys.argv[2]):
    r = json.loads(line)
    if "wait" in r:
        end = time.monotonic() + r["timeout"]
        while True:
            s = k.status()
            if s["connected"] and s["phase"] == "Idle" or time.monotonic() > end:
                break
            time.sleep(0.5)
        print(json.dumps({"ok": True, "result": s}))
        continue
    print(json.dumps({"ok": True, "result": k.call(r["cmd"], **r.get("args", {}))}))
PY
    kill "$program" 2>/dev/null || true
    wait "$program" 2>/dev/null || true
}

# Waits up to $2 seconds for the control socket of the program under Wine to answer.
wine_client() {
    local folder=$1 socket=$2 requests=$3
    (cd "$folder" && timeout 900 "$WINE" ./korvane-check-client.exe "$socket" "$(winepath -w "$requests")")
}

check() {
    local work=$BUILD/check version
    version=$(sed -n 's/^project(Korvane VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
    local zip=$BUILD/dist/korvane-$version-windows-x64.zip
    local msi=$BUILD/dist/korvane-$version-windows-x64.msi
    rm -rf "$work"
    mkdir -p "$work"
    BOARD_PIDS=()
    trap 'kill "${BOARD_PIDS[@]}" 2>/dev/null || true; wineserver -k 2>/dev/null || true' EXIT
    log "the Linux build to compare with"
    linux_reference
    log "Linux: zero run and sample run"
    run_linux "$work"

    # A Wine of its own, with none of the build's paths: the program finds only what the
    # zip holds. Wine has no display here, so the unzipped copy gets Qt's offscreen plugin.
    export WINEPREFIX=$work/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset WINEPATH
    log "a fresh Wine prefix"
    wineboot --init >/dev/null 2>&1 || true
    wineserver -w || true
    (cd "$work" && unzip -q "$zip")
    local folder=$work/korvane-$version-windows-x64
    cp "$PREFIX/plugins/platforms/qoffscreen.dll" "$folder/platforms/"
    cp "$BUILD/bin/korvane-check-client.exe" "$folder/"
    local pts
    pts=$(start_board "$work/win-board.txt")
    ln -sfn "$pts" "$WINEPREFIX/dosdevices/com5"
    mkdir -p "$work/win-out"
    write_requests "$work/win-requests.jsonl" "$(winepath -w "$work/win-out")"
    log "Windows: korvane.exe --port COM5 under wine64 ($pts)"
    (cd "$folder" && USER=korvanecheck QT_QPA_PLATFORM=offscreen "$WINE" ./korvane.exe --port COM5 \
        >"$work/win-korvane.log" 2>&1) &
    local program=$!
    local ok=1
    wine_client "$folder" korvane-korvanecheck "$work/win-requests.jsonl" \
        >"$work/win-replies.txt" || ok=0
    cat "$work/win-replies.txt"
    wineserver -k || true
    wait "$program" 2>/dev/null || true
    ((ok)) || die "the Windows program did not do every request (see $work)"

    log "comparing the files"
    "$PYTHON" - "$work/linux-out" "$work/win-out" <<'PY' || ok=0
import glob, os, sys
import h5py, numpy
linux, win = sys.argv[1], sys.argv[2]
def one(folder, pattern):
    found = sorted(glob.glob(os.path.join(folder, pattern)))
    if len(found) != 1:
        sys.exit(f"{folder}: {len(found)} files {pattern}")
    return found[0]
failed = False
for kind in ("check_1_[0-9]*[0-9].txt", "check_1_*_filt.txt"):
    a, b = one(linux, kind), one(win, kind)
    la, lb = open(a, "rb").read(), open(b, "rb").read()
    crlf = lb.count(b"\r\n") == lb.count(b"\n") > 0
    same = la == lb.replace(b"\r\n", b"\n")
    print(f"{os.path.basename(b)}: {len(lb)} bytes, CR LF lines: {crlf}, "
          f"same as Linux apart from CR LF: {same}")
    failed |= not (crlf and same)
a, b = one(linux, "check_1_*.h5"), one(win, "check_1_*.h5")
# What the run's circumstances make differ: the clock, the port, the folder and names, the
# text files' hashes (CR LF).
circumstances = {"start_time", "end_time", "zero_time", "first_line_at_ms", "last_line_at_ms",
                 "delivered_rate_hz", "port", "settings_text", "text_file_names",
                 "text_file_sha256"}
def plain(f, value):
    """A value with object references replaced by the names of what they point to."""
    if isinstance(value, h5py.Reference):
        return f[value].name if value else None
    if isinstance(value, numpy.ndarray) and (value.dtype.kind == "O" or value.dtype.names):
        return [plain(f, v) for v in value.tolist()]
    if isinstance(value, (list, tuple)):
        return [plain(f, v) for v in value]
    return value
def same(f1, v1, f2, v2):
    p1, p2 = plain(f1, v1), plain(f2, v2)
    if isinstance(p1, list) or isinstance(p2, list):
        return repr(p1) == repr(p2)
    return numpy.array_equal(numpy.asarray(p1), numpy.asarray(p2))
differ, rounding = [], []
with h5py.File(a, "r") as fa, h5py.File(b, "r") as fb:
    names = [""]
    fa.visit(names.append)
    for name in names:
        oa, ob = fa[name or "/"], fb.get(name or "/")
        if ob is None:
            differ.append(f"{name}: missing"); continue
        if isinstance(oa, h5py.Dataset):
            va, vb = oa[()], ob[()]
            if va.dtype.kind == "f" and va.shape == vb.shape and not numpy.array_equal(
                    va, vb, equal_nan=True):
                scale = numpy.nanmax(numpy.abs(va)) if va.size else 0.0
                worst = numpy.nanmax(numpy.abs(va - vb))
                (rounding if worst <= 1e-12 * scale else differ).append(
                    f"{name}: largest difference {worst:.3g}, {worst / scale:.2g} of its "
                    f"largest value")
            elif va.dtype.kind != "f" and not same(fa, va, fb, vb):
                differ.append(f"{name}: values differ")
        for key in oa.attrs:
            if not name and key in circumstances:
                continue
            va, vb = oa.attrs[key], ob.attrs.get(key)
            if vb is None or not same(fa, va, fb, vb):
                differ.append(f"{name or '/'} @{key}: {va!r} / {vb!r}")
    print(f"{os.path.basename(b)}: opens in h5py, {len(names)} objects, every attribute "
          f"but the run's circumstances ({', '.join(sorted(circumstances))}) compared")
    for d in rounding:
        print("    within rounding:", d)
    for d in differ:
        print("    DIFFERS:", d)
    failed |= bool(differ)
sys.exit(1 if failed else 0)
PY
    local ini
    ini=$(find "$WINEPREFIX/drive_c/users" -path '*AppData/Roaming/Korvane/config.ini' | head -1)
    if [[ -n $ini ]] && grep -Eq '^rate *= *200' "$ini"; then
        log "settings written to %APPDATA%\\Korvane\\config.ini: ${ini#"$WINEPREFIX"/}"
    else
        log "no settings in %APPDATA%\\Korvane\\config.ini"
        ok=0
    fi

    log "installing the MSI under wine64"
    "$WINE" msiexec /i "$(winepath -w "$msi")" /qn || ok=0
    local installed="$WINEPREFIX/drive_c/Program Files/Korvane"
    # The Start-menu folder: the user's or all users' (Wine installs per user).
    local menu
    menu=$(find "$WINEPREFIX/drive_c" -path '*/Start Menu/Programs/Korvane/Korvane.lnk' | head -1)
    if [[ -n $menu ]]; then
        log "Start menu: ${menu#"$WINEPREFIX"/}"
    else
        log "no Start-menu entry Korvane\\Korvane.lnk"
        ok=0
    fi
    ls "$installed/korvane.exe" || ok=0
    # The installed program as it is (its own platform plugin, a display of Xvfb's) answers
    # on its control socket.
    printf '{"cmd": "status"}\n' >"$work/status.jsonl"
    (cd "$installed" && USER=korvaneinstalled xvfb-run -a "$WINE" ./korvane.exe \
        >"$work/installed-korvane.log" 2>&1) &
    program=$!
    wine_client "$folder" korvane-korvaneinstalled "$work/status.jsonl" || ok=0
    wineserver -k || true
    wait "$program" 2>/dev/null || true
    "$WINE" msiexec /x "$(winepath -w "$msi")" /qn || ok=0
    [[ ! -e $installed/korvane.exe ]] || { log "the uninstall left korvane.exe"; ok=0; }
    ((ok)) || die "the Windows check failed (see $work)"
    log "the Windows check passed"
}

# ---- the benchmark beside the Linux build's ----

# Google Benchmark, for the benchmarks only: a cache entry of its own, so the libraries the
# program links are not rebuilt for it.
BENCH_SOURCE=benchmark=1.7.1-1

bench_prefix() {
    local key
    key=$({
        printf '%s\n' "$BENCH_SOURCE"
        declare -f build_benchmark
        cat "$TOOLCHAIN"
    } | sha256sum | cut -c1-16)
    BENCH_PREFIX=$CACHE/bench-$key/prefix
}

build_benchmark() {
    local name=${BENCH_SOURCE%%=*} ver=${BENCH_SOURCE#*=} src=$CACHE/src
    if ! ls "$src/${name}_$ver.dsc" >/dev/null 2>&1; then
        fetch_sources # the source list and apt state, made once
        (cd "$src" && apt_own source --download-only "$BENCH_SOURCE") ||
            die "$BENCH_SOURCE is no longer served; update BENCH_SOURCE in scripts/windows.sh"
    fi
    local work=$CACHE/bench-work
    rm -rf "$work"
    mkdir -p "$work"
    dpkg-source --no-check -x "$src/${name}_$ver.dsc" "$work/src" >&2
    cmake -G Ninja -S "$work/src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DCMAKE_INSTALL_PREFIX="$BENCH_PREFIX" -DCMAKE_BUILD_TYPE=Release \
        -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
        -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_LTO=OFF -DBUILD_SHARED_LIBS=OFF \
        -DBENCHMARK_USE_BUNDLED_GTEST=OFF -DGIT_VERSION="${ver%-*}"
    cmake --build "$work/build" -j"$JOBS"
    cmake --install "$work/build"
    rm -rf "$work"
}

bench() {
    korvane_build
    bench_prefix
    if [[ ! -f $BENCH_PREFIX/.complete ]]; then
        log "building Google Benchmark for Windows into $BENCH_PREFIX"
        build_benchmark
        touch "$BENCH_PREFIX/.complete"
    fi
    local out=$BUILD/bench
    log "bench_acquisition for Windows"
    PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig PKG_CONFIG_PATH= \
        cmake -G Ninja -S "$ROOT" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DKORVANE_WINDOWS_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX;$BENCH_PREFIX" \
        -DHDF5_ROOT="$PREFIX" -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF \
        -DKORVANE_BUILD_BENCH=ON -Dbenchmark_DIR="$BENCH_PREFIX/lib/cmake/benchmark" -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >/dev/null
    cmake --build "$out" -j"$JOBS" --target bench_acquisition
    local linux=$out/linux
    cmake -S "$ROOT" -B "$linux" -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF \
        -DKORVANE_BUILD_BENCH=ON >/dev/null
    cmake --build "$linux" -j"$JOBS" --target bench_acquisition
    local filter=${KORVANE_BENCH_FILTER:-BM_ProcessBlock/}
    log "load before the runs: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
    log "Linux: bench_acquisition --benchmark_filter=$filter"
    "$linux/bin/bench_acquisition" --benchmark_filter="$filter"
    wine_env
    log "Windows under wine64: bench_acquisition.exe --benchmark_filter=$filter"
    "$WINE" "$out/bin/bench_acquisition.exe" --benchmark_filter="$filter"
}

main() {
    local what=${1:-all}
    install_deps
    case $what in
    libs) libs "${@:2}" ;;
    build) korvane_build ;;
    test) korvane_test ;;
    bench) bench ;;
    package | all) package ;;
    check)
        package
        korvane_test
        check
        ;;
    *) die "unknown command: $what (libs, build, test, bench, package, check or nothing)" ;;
    esac
}

main "$@"
exit
