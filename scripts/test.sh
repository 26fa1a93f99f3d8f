#!/usr/bin/env bash
# Runs every test: the device image must build (warnings are errors) and link; the images of the
# emulated Cortex-M33 board run under qemu-system-arm (each with a time-out), optimised and at -O0
# with frame pointers; then the host suite, and the same suite with AddressSanitizer and
# UndefinedBehaviorSanitizer; then every fuzz target for a short fixed number of runs over its
# committed corpus (scripts/fuzz.sh), each counting as one test. The format check
# (scripts/format_check.sh: the tree's own sources against .clang-format) counts as one test.
# The device build counts as one test, and so does a suite that cannot be built or whose ctest
# fails without a failed test to show for it. The exit status is non-zero when anything failed,
# ctest's own status included. The line before the last says how the device build went; the last
# line is always "tests: N passed, N failed" (CI reads it).
set -uo pipefail
cd "$(dirname "$0")/.."
if ! scripts/setup.sh all; then
    echo "device build: not run"
    echo "tests: 0 passed, 1 failed"
    exit 1
fi
jobs=${VELA_JOBS:-$(nproc)} # parallel jobs; VELA_JOBS caps them on a shared machine
status=0
passed=0
failed=0

echo "=== format"
if scripts/format_check.sh; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    status=1
fi

echo "=== device: build"
if cmake --preset device >/dev/null && cmake --build --preset device -j "$jobs"; then
    device=passed
    passed=$((passed + 1))
else
    device=failed
    failed=$((failed + 1))
    status=1
fi

for preset in device-qemu device-qemu-O0 host host-asan; do
    echo "=== ${preset}: build"
    if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs"; }; then
        echo "=== ${preset}: build failed, no tests run"
        failed=$((failed + 1))
        status=1
        continue
    fi
    echo "=== ${preset}: test"
    out=$(mktemp)
    ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$out"
    rc=${PIPESTATUS[0]}
    summary=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -n 1)
    rm -f "$out"
    f=0
    if [ -n "$summary" ]; then
        f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
        n=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary")
        passed=$((passed + n - f))
        failed=$((failed + f))
    fi
    if [ "$rc" -ne 0 ]; then
        status=1
        if [ "$f" -eq 0 ]; then
            echo "=== ${preset}: ctest exited with status ${rc}"
            failed=$((failed + 1))
        fi
    fi
done

echo "=== fuzz: build and run"
out=$(mktemp)
VELA_JOBS=$jobs scripts/fuzz.sh 2>&1 | tee "$out"
summary=$(grep -E '^fuzz: [0-9]+ passed, [0-9]+ failed$' "$out" | tail -n 1)
rm -f "$out"
if [ -n "$summary" ]; then
    p=$(sed -E 's/^fuzz: ([0-9]+) passed, ([0-9]+) failed$/\1/' <<<"$summary")
    f=$(sed -E 's/^fuzz: ([0-9]+) passed, ([0-9]+) failed$/\2/' <<<"$summary")
    passed=$((passed + p))
    failed=$((failed + f))
    [ "$f" -eq 0 ] || status=1
else
    failed=$((failed + 1))
    status=1
fi

echo "device build: ${device}"
echo "tests: ${passed} passed, ${failed} failed"
exit $status
