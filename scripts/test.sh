#!/usr/bin/env bash
# Runs every test: the device image must build (warnings are errors) and link; the images of the
# emulated Cortex-M33 board run under qemu-system-arm (each with a time-out), optimised and at -O0
# with frame pointers; then the host suite, and the same suite with AddressSanitizer and
# UndefinedBehaviorSanitizer. Ends with one line counting the tests of all suites.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh all
jobs=$(nproc)
status=0
passed=0
failed=0
echo "=== device: build"
cmake --preset device >/dev/null
cmake --build --preset device -j "$jobs" || status=1
for preset in device-qemu device-qemu-O0 host host-asan; do
    echo "=== ${preset}: build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "=== ${preset}: test"
    out=$(mktemp)
    ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$out" || true
    summary=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -n 1)
    if [ -z "$summary" ] || ! grep -q ' 0 tests failed' <<<"$summary"; then
        status=1
    fi
    if [ -n "$summary" ]; then
        f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
        n=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary")
        passed=$((passed + n - f))
        failed=$((failed + f))
    fi
    rm -f "$out"
done
echo "tests: ${passed} passed, ${failed} failed"
exit $status
