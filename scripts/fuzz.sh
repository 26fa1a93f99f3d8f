#!/usr/bin/env bash
# Builds the fuzz targets (preset `fuzz`: clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each over its committed corpus.
#   fuzz.sh [--runs N] [--time SECS] [--workers N] [TARGET...]
# Default: 2000 runs per target from a fixed seed, every target (what the test command does, so no
# target rots and the same inputs run every time); --runs and --time draw a fresh seed each run,
# and given both a target stops at whichever comes first. --workers runs that many targets at once
# (one process each; default 1).
# A longer campaign: scripts/fuzz.sh --time 600 vela_fatfs_fuzz
# New inputs the engine finds go to build/fuzz/corpus/TARGET (never into the committed corpus);
# an input that crashes is written to build/fuzz/artifacts/ and named in the output. Copy it into
# the target's corpus folder to keep it as a regression test (fuzz_replay.TARGET in ctest).
# One line per target ("fuzz TARGET: passed (R runs, S s, C new corpus inputs)" or "... failed"),
# then "fuzz: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
limit=()
targets=()
workers=1
while [ $# -gt 0 ]; do
    case "$1" in
    --runs) limit+=(-runs="$2"); shift 2 ;;
    --time) limit+=(-max_total_time="$2"); shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    -h | --help) sed -n '2,14p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
    esac
done
[ ${#limit[@]} -gt 0 ] || limit=(-runs=2000 -seed=1)
jobs=${VELA_JOBS:-$(nproc)}
if ! { cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$jobs"; }; then
    echo "fuzz: build failed"
    echo "fuzz: 0 passed, 1 failed"
    exit 1
fi
list=build/fuzz/fuzz_targets.txt
mkdir -p build/fuzz/corpus build/fuzz/artifacts
status=$(mktemp -d)
trap 'rm -rf "$status"' EXIT

# One target; its result line goes to $status/NAME.line, its outcome to $status/NAME.ok or .failed.
run_target() {
    local name=$1 exe=$2 corpus=$3
    local found=build/fuzz/corpus/$name log=build/fuzz/artifacts/$name.log
    mkdir -p "$found"
    local before after started=$SECONDS
    before=$(find "$found" -type f | wc -l)
    if "$exe" "${limit[@]}" -artifact_prefix="build/fuzz/artifacts/$name-" \
        -print_final_stats=1 "$found" "$corpus" >"$log" 2>&1; then
        after=$(find "$found" -type f | wc -l)
        local runs
        runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
        echo "fuzz $name: passed (${runs:-?} runs, $((SECONDS - started)) s," \
            "$((after - before)) new corpus inputs)" >"$status/$name.line"
        : >"$status/$name.ok"
    else
        {
            echo "fuzz $name: failed (log: $log)"
            grep -E 'ERROR|SUMMARY|artifact|crash:|disagreement' "$log" | head -n 8 | sed 's/^/    /'
        } >"$status/$name.line"
        : >"$status/$name.failed"
    fi
    cat "$status/$name.line"
}

names=()
while read -r name exe corpus; do
    [ -n "$name" ] || continue
    if [ ${#targets[@]} -gt 0 ] && ! printf '%s\n' "${targets[@]}" | grep -qx "$name"; then
        continue
    fi
    while [ "$(jobs -rp | wc -l)" -ge "$workers" ]; do
        wait -n
    done
    run_target "$name" "$exe" "$corpus" &
    names+=("$name")
done <"$list"
wait
passed=0
failed=0
for name in "${names[@]}"; do
    if [ -e "$status/$name.ok" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
done
echo "fuzz: ${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
