#!/usr/bin/env bash
# Builds the fuzz targets (preset `fuzz`: clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each over its committed corpus.
#   fuzz.sh [--runs N | --time SECS] [TARGET...]
# Default: 2000 runs per target from a fixed seed, every target (what the test command does, so no
# target rots and the same inputs run every time); --runs and --time draw a fresh seed each run.
# A longer campaign: scripts/fuzz.sh --time 600 vela_fatfs_fuzz
# New inputs the engine finds go to build/fuzz/corpus/TARGET (never into the committed corpus);
# an input that crashes is written to build/fuzz/artifacts/ and named in the output. Copy it into
# the target's corpus folder to keep it as a regression test (fuzz_replay.TARGET in ctest).
# One line per target ("fuzz TARGET: passed" or "... failed"), then "fuzz: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
limit=(-runs=2000 -seed=1)
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
    --runs) limit=(-runs="$2"); shift 2 ;;
    --time) limit=(-max_total_time="$2"); shift 2 ;;
    -h | --help) sed -n '2,11p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
    esac
done
jobs=${VELA_JOBS:-$(nproc)}
if ! { cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$jobs"; }; then
    echo "fuzz: build failed"
    echo "fuzz: 0 passed, 1 failed"
    exit 1
fi
list=build/fuzz/fuzz_targets.txt
mkdir -p build/fuzz/corpus build/fuzz/artifacts
passed=0
failed=0
while read -r name exe corpus; do
    [ -n "$name" ] || continue
    if [ ${#targets[@]} -gt 0 ] && ! printf '%s\n' "${targets[@]}" | grep -qx "$name"; then
        continue
    fi
    found=build/fuzz/corpus/$name
    mkdir -p "$found"
    log=build/fuzz/artifacts/$name.log
    if "$exe" "${limit[@]}" -artifact_prefix="build/fuzz/artifacts/$name-" \
        -print_final_stats=1 "$found" "$corpus" >"$log" 2>&1; then
        runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
        echo "fuzz $name: passed (${runs:-?} runs)"
        passed=$((passed + 1))
    else
        echo "fuzz $name: failed (log: $log)"
        grep -E 'ERROR|SUMMARY|artifact|crash:' "$log" | head -n 8 | sed 's/^/    /'
        failed=$((failed + 1))
    fi
done <"$list"
echo "fuzz: ${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
