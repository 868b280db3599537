#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The project under the sanitizers, from a fresh clone on Debian 12:
#   scripts/sanitizers.sh             ASan+UBSan: the whole test suite, fuzz corpus replays
#                                     included; then TSan: the tests labelled "threads"
#   scripts/sanitizers.sh asan|tsan   one of the two
#   scripts/sanitizers.sh fuzz [SECONDS] [TARGET...]
#                                     builds the libFuzzer targets with clang-14 (build-fuzz)
#                                     and runs each for SECONDS (default 600), one after the
#                                     other; new inputs go to build-fuzz/runs/<target>/
# Fails on any sanitizer report, also one from a child process or one a test swallowed:
# every report is written to a log file, and any log file fails the run.
# Build folders: KORVANE_ASAN_DIR (build-asan), KORVANE_TSAN_DIR (build-tsan),
# KORVANE_FUZZ_DIR (build-fuzz), relative to the source tree unless absolute.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

jobs="$(nproc 2>/dev/null || echo 2)"
asan_dir="${KORVANE_ASAN_DIR:-build-asan}"
tsan_dir="${KORVANE_TSAN_DIR:-build-tsan}"
fuzz_dir="${KORVANE_FUZZ_DIR:-build-fuzz}"
supp="$here/tests/sanitizers"

# -O1: close to the speed of -O2 under the sanitizers, a little quicker to build, and
# stack traces that still name every frame. -g1: the line tables a report's frames need,
# without the variables' debug information, which took about 40 % of the compile time (a
# session file: 95 s with -g, 54 s with -g1, under ASan), and the test command has to fit
# a two-core machine. Debug keeps the Q_ASSERTs.
cmake_common=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1" -DKORVANE_BUILD_BENCH=OFF)

log() { printf '\n== %s\n' "$*"; }

# Prints every report of a log folder; fails when there is one.
check_reports() {
    local folder="$1" what="$2" found=0 f
    for f in "$folder"/*; do
        [ -s "$f" ] || continue
        found=1
        printf -- '--- %s report in %s\n' "$what" "$f"
        cat "$f"
    done
    if [ "$found" -ne 0 ]; then
        echo "FAILED: $what reported faults (see above)" >&2
        return 1
    fi
    echo "$what: no report"
}

fresh_log_dir() {
    rm -rf "$1"
    mkdir -p "$1"
}

run_asan() {
    log "AddressSanitizer + UndefinedBehaviorSanitizer: build ($asan_dir)"
    cmake -S . -B "$asan_dir" "${cmake_common[@]}" -DKORVANE_SANITIZE=address >/dev/null || return 1
    cmake --build "$asan_dir" -j "$jobs" || return 1
    local logs
    logs="$(cd "$asan_dir" && pwd)/sanitizer-logs"
    fresh_log_dir "$logs"
    log "AddressSanitizer + UndefinedBehaviorSanitizer: every test"
    local rc=0
    ASAN_OPTIONS="log_path=$logs/asan:detect_leaks=1:halt_on_error=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1" \
    LSAN_OPTIONS="use_tls=0:suppressions=$supp/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="log_path=$logs/ubsan:halt_on_error=1:print_stacktrace=1" \
    QT_QPA_PLATFORM=offscreen \
        ctest --test-dir "$asan_dir" --output-on-failure -j "$jobs" || rc=$?
    check_reports "$logs" "ASan/UBSan" || rc=1
    return "$rc"
}

run_tsan() {
    log "ThreadSanitizer: build of the tests labelled \"threads\" ($tsan_dir)"
    cmake -S . -B "$tsan_dir" "${cmake_common[@]}" -DKORVANE_SANITIZE=thread >/dev/null || return 1
    # Only what those tests need: a test's executable has the test's name.
    local tests
    mapfile -t tests < <(ctest --test-dir "$tsan_dir" -N -L threads | sed -n 's/^ *Test *#[0-9]*: *//p')
    if [ ${#tests[@]} -eq 0 ]; then
        echo "FAILED: no test carries the label \"threads\"" >&2
        return 1
    fi
    echo "tests: ${tests[*]}"
    # A test that is no build target is a script (the Python client's): it runs the programs.
    local targets=() known t
    known="$(cmake --build "$tsan_dir" --target help 2>/dev/null)"
    for t in "${tests[@]}"; do
        if grep -qx -- "\.\.\. $t\( .*\)\?" <<<"$known"; then
            targets+=("$t")
        fi
    done
    if [ ${#targets[@]} -lt ${#tests[@]} ]; then
        targets+=(korvane korvane-demo korvane-devsim)
    fi
    cmake --build "$tsan_dir" -j "$jobs" --target "${targets[@]}" tsan_canary || return 1
    local logs
    logs="$(cd "$tsan_dir" && pwd)/sanitizer-logs"
    fresh_log_dir "$logs"
    log "ThreadSanitizer: the tests labelled \"threads\""
    local rc=0
    # die_after_fork=0: the batch test's Ctrl+C case ends with a process that starts a thread
    # after a fork of a threaded one, which ThreadSanitizer cannot follow and otherwise dies on.
    TSAN_OPTIONS="log_path=$logs/tsan:suppressions=$supp/tsan.supp:ignore_noninstrumented_modules=1:second_deadlock_stack=1:history_size=4:die_after_fork=0" \
    QT_QPA_PLATFORM=offscreen \
        ctest --test-dir "$tsan_dir" --output-on-failure -j "$jobs" -L threads || rc=$?
    check_reports "$logs" "TSan" || rc=1

    # The suppressions must not hide a race of our own: each deliberate race is reported.
    log "ThreadSanitizer: the deliberate races of tests/sanitizers/tsan_canary.cpp are reported"
    local canary="$logs/../sanitizer-canary"
    fresh_log_dir "$canary"
    TSAN_OPTIONS="log_path=$canary/tsan:suppressions=$supp/tsan.supp:ignore_noninstrumented_modules=1:exitcode=0" \
        "$tsan_dir/tests/tsan_canary" >/dev/null || { echo "FAILED: tsan_canary did not run" >&2; rc=1; }
    local race
    for race in raceAfterEmit raceInMovedObject raceInQueuedFunctor raceInConcurrent; do
        if cat "$canary"/* 2>/dev/null | grep -q "$race"; then
            echo "reported: $race"
        else
            echo "FAILED: the deliberate race $race was not reported (tsan.supp hides it?)" >&2
            rc=1
        fi
    done
    return "$rc"
}

run_fuzz() {
    local seconds="${1:-600}"
    shift || true
    local targets=("$@")
    [ ${#targets[@]} -gt 0 ] || targets=(protocol_lines settings process_block)
    log "libFuzzer targets: build with clang-14 ($fuzz_dir)"
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$fuzz_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKORVANE_FUZZ=ON -DKORVANE_BUILD_BENCH=OFF >/dev/null || return 1
    local t exe=()
    for t in "${targets[@]}"; do exe+=("fuzz_$t"); done
    cmake --build "$fuzz_dir" -j "$jobs" --target "${exe[@]}" || return 1
    local rc=0
    for t in "${targets[@]}"; do
        local work="$fuzz_dir/runs/$t"
        mkdir -p "$work/corpus" "$work/artifacts"
        log "fuzz_$t for $seconds s (log: $work/log.txt)"
        # New inputs go to the work folder; the committed corpus is only read.
        if UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
            "$fuzz_dir/fuzz/fuzz_$t" "$work/corpus" "fuzz/corpus/$t" \
            -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
            -artifact_prefix="$work/artifacts/" >"$work/log.txt" 2>&1; then
            grep -E '^#[0-9]+[[:space:]]+DONE' "$work/log.txt" | tail -1
        else
            rc=1
            echo "FAILED: fuzz_$t found a fault; input in $work/artifacts/" >&2
            grep -E -A30 'ERROR|invariant broken|SUMMARY' "$work/log.txt" | head -60 >&2
        fi
    done
    return "$rc"
}

case "${1:-all}" in
all | asan | tsan)
    KORVANE_EXTRA=1 "$here/scripts/install-deps.sh"
    ;;
esac

start=$SECONDS
case "${1:-all}" in
all)
    rc=0
    run_asan || rc=1
    run_tsan || rc=1
    log "sanitizer suite: $((SECONDS - start)) s, $([ $rc -eq 0 ] && echo passed || echo FAILED)"
    exit "$rc"
    ;;
asan) run_asan ;;
tsan) run_tsan ;;
fuzz)
    shift
    KORVANE_EXTRA=1 "$here/scripts/install-deps.sh"
    run_fuzz "$@"
    ;;
*)
    echo "usage: $0 [all|asan|tsan|fuzz [SECONDS] [TARGET...]]" >&2
    exit 2
    ;;
esac
