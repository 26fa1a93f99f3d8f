#!/usr/bin/env bash
# Reruns two scenarios of the simulated device and requires their trace (vela-sim --trace) and
# device log to be byte-identical to the goldens of the build (golden/host, or golden/host-asan
# for the sanitizer build, whose device times differ):
#   plain   a boot without a card, 2 s of device time;
#   update  the demo's update (scripts/demo.sh): a package made by vela-pkg on a card made by
#           vela-sdcard, three boots until "nothing to install".
# The small files are kept whole; golden/SHA256SUMS holds the digest of every file, the update's
# trace (1.6 MB) by its digest alone. What a run wrote stays in the work folder for a diff.
#
# A legitimate change of behaviour or device time needs new goldens: check that the change is
# meant, then regenerate them from the build tree with
#     VELA_TRACE_GOLDEN_UPDATE=1 ctest --preset host -R sim_trace_golden
# (and the same with --preset host-asan) and commit tests/sim_trace/golden/.
#
# Usage: trace_golden.sh GOLDEN_DIR VELA_SIM VELA_SDCARD VELA_PKG WORK_DIR
set -euo pipefail
golden=$1 sim=$2 sdcard=$3 pkg=$4 work=$5
rm -rf "$work"
mkdir -p "$work/out" "$work/in/resources/apps_assets/shared" "$work/in/resources/docs"
out=$work/out

# plain boot: no card, a fresh device
"$sim" --quiet --time-limit 2 --log "$out/plain.log" --trace "$out/plain.trace" 2>"$work/plain.err"

# the demo's update, with inputs of known contents (a 256 KiB firmware, two co-processor images,
# a few resources)
fill() { head -c "$2" < <(yes "$1"); }
fill "vela demo firmware" 262144 >"$work/in/firmware.bin"
fill "co-processor application" 65536 >"$work/in/917_fw.rps"
fill "network processor" 65536 >"$work/in/917_nwp.rps"
fill "updater stage" 4096 >"$work/in/stage.bin"
fill "resource document" 3000 >"$work/in/resources/docs/README.md"
fill "shared asset" 20000 >"$work/in/resources/apps_assets/shared/demo.bin"
"$sdcard" create "$work/card.img" --size 300 >"$work/sdcard.out"
"$pkg" --out "$work/package" --stage "$work/in/stage.bin" \
    --firmware "$work/in/firmware.bin" --address 0x08000000 \
    --917-fw "$work/in/917_fw.rps" --917-nwp "$work/in/917_nwp.rps" \
    --resources "$work/in/resources" --timestamp 1766534400 --card "$work/card.img" \
    >"$work/pkg.out"
"$sim" --quiet --sd "$work/card.img" --state "$work/state" --time-limit 60 \
    --set bkpsram.boot_mode=update --until "nothing to install" \
    --log "$out/update.log" --trace "$out/update.trace" 2>"$work/update.err"
grep -q "3 boots" "$work/update.err" || {
    echo "trace_golden: the update did not take three boots:" >&2
    cat "$work/update.err" >&2
    exit 1
}

(cd "$out" && sha256sum plain.log plain.trace update.log update.trace >SHA256SUMS)
if [ "${VELA_TRACE_GOLDEN_UPDATE:-}" = 1 ]; then
    mkdir -p "$golden"
    cp "$out/SHA256SUMS" "$out/plain.log" "$out/plain.trace" "$out/update.log" "$golden/"
    echo "trace_golden: goldens written to $golden"
    exit 0
fi
status=0
for f in plain.log plain.trace update.log; do
    if ! cmp -s "$golden/$f" "$out/$f"; then
        echo "trace_golden: $f differs from the golden:" >&2
        diff "$golden/$f" "$out/$f" | head -20 >&2 || true
        status=1
    fi
done
if ! diff "$golden/SHA256SUMS" "$out/SHA256SUMS" >&2; then
    echo "trace_golden: digests differ (this run's files are in $out)" >&2
    status=1
fi
[ $status = 0 ] && echo "trace_golden: traces and logs match the goldens"
exit $status
