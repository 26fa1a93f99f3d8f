#!/bin/sh
# Runs the benchmarks of one or two host build folders in one go and prints their figures side by
# side: bench/compare.sh [BEFORE_BUILD] AFTER_BUILD   (e.g. build/host), then the reference
# update's device seconds per wall second, whole and by stage (bench/update_speed.py). Figures
# only: nothing here passes or fails.
set -e
here=$(dirname "$0")
reps=${BENCH_REPETITIONS:-3}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
n=0
for build in "$@"; do
    n=$((n + 1))
    for b in core/bench_sim_core device/bench_device; do
        "$build/bench/$b" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
            --benchmark_format=json > "$out/$n-$(basename "$b").json" 2> "$out/$n-$(basename "$b").err"
    done
done
python3 "$here/compare_table.py" "$out" "$@"
echo
python3 "$here/update_speed.py" "$@"
