#!/usr/bin/env bash
# Installs what is missing, builds the simulated device, and runs a whole update on it: a package
# made by vela-pkg (main firmware, both co-processor images, a resources folder) on a card image
# made by vela-sdcard, installed by the device. The device log of USART6 appears on the terminal
# as the device sends it; the run ends when the device, after the update and its reset, finds
# nothing left to install (or, when the update fails, after 60 s of device time). Extra arguments go to vela-sim (for example --set coproc.silent=1 to
# see a failing co-processor, or --quiet).
# Everything the demo makes is under build/demo: the inputs, the package, card.img and the
# device's state folder (state/flash.bin holds the installed firmware afterwards).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh host
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)"
b=build/host
demo=build/demo
rm -rf "$demo"
mkdir -p "$demo/in/resources/apps_assets/shared" "$demo/in/resources/docs"
# Inputs with known contents: a 256 KiB firmware, two 64 KiB co-processor images, a few resources.
fill() { head -c "$2" < <(yes "$1"); }
fill "vela demo firmware" 262144 >"$demo/in/firmware.bin"
fill "co-processor application" 65536 >"$demo/in/917_fw.rps"
fill "network processor" 65536 >"$demo/in/917_nwp.rps"
fill "updater stage" 4096 >"$demo/in/stage.bin"
cp README.md "$demo/in/resources/docs/README.md"
fill "shared asset" 20000 >"$demo/in/resources/apps_assets/shared/demo.bin"
# the update screens' checkmarks, spinners and large font, as the build made them
cp -r "$b/default_assets/." "$demo/in/resources/"
"$b/tools/vela_sdcard/vela-sdcard" create "$demo/card.img" --size 300
"$b/tools/vela-pkg/vela-pkg" --out "$demo/package" --stage "$demo/in/stage.bin" \
    --firmware "$demo/in/firmware.bin" --address 0x08000000 \
    --917-fw "$demo/in/917_fw.rps" --917-nwp "$demo/in/917_nwp.rps" \
    --resources "$demo/in/resources" --timestamp 1766534400 --card "$demo/card.img"
# A failed update leaves the failure on screen and the device idle: the time limit ends that run.
"$b/sim/supervisor/vela-sim" --sd "$demo/card.img" --state "$demo/state" --time-limit 60 \
    --set bkpsram.boot_mode=update --until "nothing to install" "$@"
if "$b/tools/vela_sdcard/vela-sdcard" ls "$demo/card.img" /ext | grep -q 'update_session\|sys_update'; then
    echo "demo: the update did not complete: its session or pointer file is still on the card" >&2
    exit 1
fi
if cmp -s -n 262144 "$demo/in/firmware.bin" "$demo/state/flash.bin"; then
    echo "demo: the firmware in flash is the package's, byte for byte ($demo/state/flash.bin)"
else
    echo "demo: the firmware in flash is not the package's" >&2
    exit 1
fi
