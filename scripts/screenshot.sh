#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Remakes docs/screenshot.png: korvane-demo under Xvfb, with settings that sample at once
# (no zero run) 5 s at 100 Hz on all 16 channels and plot the filtered block.
#   scripts/screenshot.sh [output.png]
# KORVANE_BUILD_DIR chooses the build folder (default build).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

out="$(realpath -m "${1:-docs/screenshot.png}")"
build_dir="${KORVANE_BUILD_DIR:-build}"

KORVANE_EXTRA=1 "$here/scripts/install-deps.sh"
# An existing build folder keeps its configuration.
[ -f "$build_dir/CMakeCache.txt" ] ||
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$(nproc 2>/dev/null || echo 2)" --target korvane-demo
demo="$(realpath "$build_dir/bin/korvane-demo")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/appdata/Korvane" "$work/results"
{
    echo "[general]"
    for n in $(seq 1 16); do echo "c$n = 1"; done
    echo "subtract = 0"
    echo "save = 1"
    echo "filt = 1"
    echo "rate = 100"
    echo "maintime = 5"
    echo "order = 3"
    echo "cut = 10"
    echo "filttype = lowpass"
    echo "plottype = filt"
    echo "dir = results" # relative to the demo's working folder: a short path in the panes
    echo
} >"$work/appdata/Korvane/config.ini"

# Runs inside the X server that xvfb-run starts (taller than the window, which has its status
# bar under the 640 pixels of controls); the window sits at the top left corner,
# so the controls are at fixed places (the window's layout is absolute).
cat >"$work/shoot.sh" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
demo="$1" out="$2" work="$3"
cd "$work"
APPDATA="$work/appdata" "$demo" >"$work/demo.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
windows="$(timeout 20 xdotool search --sync --name '^Korvane$')"
window="${windows%%$'\n'*}" # the top-level window comes first
sleep 2 # the demo connects to its simulated board at start-up
xdotool mousemove --window "$window" 108 13 click 1   # the Acquire tab
sleep 0.5
xdotool mousemove --window "$window" 98 367 click 1   # Acquire sample
# The run is done when its files are written: 5 s of data, then processing and plotting.
for _ in $(seq 1 60); do
    ls "$work"/results/*_filt.txt >/dev/null 2>&1 && break
    sleep 0.5
done
if ! ls "$work"/results/*_filt.txt >/dev/null 2>&1; then
    echo "screenshot: no block was saved; demo output:" >&2
    cat "$work/demo.log" >&2
    exit 1
fi
xdotool mousemove --window "$window" 1190 630   # keep the pointer off the plot
sleep 1
import -window "$window" "$out"
EOF
chmod +x "$work/shoot.sh"

mkdir -p "$(dirname "$out")"
xvfb-run -a -s "-screen 0 1200x700x24 -nolisten tcp" "$work/shoot.sh" "$demo" "$out" "$work"
echo "$out"
