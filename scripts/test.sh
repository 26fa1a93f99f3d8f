#!/usr/bin/env bash
# Runs every test: the host build, then the same suite with AddressSanitizer and
# UndefinedBehaviorSanitizer; last, the device image must build (warnings are errors) and link.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
status=0
for preset in host host-asan; do
    echo "=== ${preset}: build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "=== ${preset}: test"
    ctest --preset "$preset" -j "$jobs" || status=1
done
echo "=== device: build"
cmake --preset device >/dev/null
cmake --build --preset device -j "$jobs" || status=1
exit $status
