#!/usr/bin/env bash
# Device seconds per wall second of two runs of the simulated device while the front display
# scans: an idle boot (no card, 20 s of device time) and the demo's update (a 256 KiB firmware,
# two 64 KiB co-processor images, a few resources; three boots until "nothing to install").
# Figures only; nothing passes or fails.
#
# Usage: bench/scan_speed/scan_speed.sh [BUILD]      (default build/host)
set -euo pipefail
b=$(realpath "${1:-build/host}")
sim=$b/tests/sim_trace/vela-sim-pinned
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# device time from vela-sim's last line, wall time around the run
run() {
    local label=$1
    shift
    local t0 t1
    t0=$(date +%s.%N)
    "$sim" --quiet "$@" 2>"$work/err" || true
    t1=$(date +%s.%N)
    local dev
    dev=$(sed -n 's/.*device time \([0-9.]*\) s.*/\1/p' "$work/err" | tail -1)
    awk -v l="$label" -v d="$dev" -v a="$t0" -v z="$t1" \
        'BEGIN { printf "| %s | %.3f | %.3f | %.1f |\n", l, d, z - a, d / (z - a) }'
}

echo "| run | device s | wall s | device s per wall s |"
echo "|---|---:|---:|---:|"
run "idle boot, no card" --time-limit 20

fill() { head -c "$2" < <(yes "$1"); }
mkdir -p "$work/in/resources/apps_assets/shared" "$work/in/resources/docs"
fill "vela demo firmware" 262144 >"$work/in/firmware.bin"
fill "co-processor application" 65536 >"$work/in/917_fw.rps"
fill "network processor" 65536 >"$work/in/917_nwp.rps"
fill "updater stage" 4096 >"$work/in/stage.bin"
fill "resource document" 3000 >"$work/in/resources/docs/README.md"
fill "shared asset" 20000 >"$work/in/resources/apps_assets/shared/demo.bin"
"$b/tools/vela_sdcard/vela-sdcard" create "$work/card.img" --size 300 >/dev/null
"$b/tools/vela-pkg/vela-pkg" --out "$work/package" --stage "$work/in/stage.bin" \
    --firmware "$work/in/firmware.bin" --address 0x08000000 \
    --917-fw "$work/in/917_fw.rps" --917-nwp "$work/in/917_nwp.rps" \
    --resources "$work/in/resources" --timestamp 1766534400 --card "$work/card.img" >/dev/null
run "demo update, three boots" --sd "$work/card.img" --state "$work/state" --time-limit 60 \
    --set bkpsram.boot_mode=update --until "nothing to install"
