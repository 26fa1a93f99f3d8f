#!/usr/bin/env bash
# run_image.sh [--icount] IMAGE STATUS TEXT...
# Boots IMAGE on the emulated board (headless, 20 s at most), prints its UART output, and fails
# unless the emulator ends with STATUS and every TEXT appears in the output, in the given order.
# A guest reset ends the run (-no-reboot): a crash that reboots ends with status 0.
# --icount: virtual time advances one nanosecond per executed instruction (-icount shift=0).
set -uo pipefail
extra=()
if [ "${1:-}" = "--icount" ]; then
    extra=(-icount shift=0)
    shift
fi
image=$1
want_status=$2
shift 2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
timeout 20 qemu-system-arm -M mps2-an505 -nographic -monitor none -serial stdio -no-reboot \
    -semihosting-config enable=on,target=native "${extra[@]}" -kernel "$image" </dev/null >"$out" 2>&1
status=$?
tr -d '\r' <"$out"
if [ "$status" -ne "$want_status" ]; then
    echo "run_image: exit status $status, wanted $want_status" >&2
    exit 1
fi
rest=$(tr -d '\r' <"$out")
for text in "$@"; do
    if [[ "$rest" != *"$text"* ]]; then
        echo "run_image: missing (in this order): $text" >&2
        exit 1
    fi
    rest=${rest#*"$text"}
done
