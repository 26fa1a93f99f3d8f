#!/usr/bin/env bash
# The checks of a cut (replay.sh --judge) pass the reference run's completed update and refuse
# each damage a cut could leave: a resource file with a byte changed, a flash byte outside the
# firmware's pages, a co-processor slot with a byte changed, a card cut in the resources step
# and not recovered. The flash cuts are the reference update's flash operations: a 256 KiB
# firmware is 32 page erases (8 KiB pages) and 2048 burst programs (8 quad-words, 128 bytes).
# Usage: judge_test.sh REPLAY_SH BUILD_DIR WORK_DIR
set -euo pipefail
replay=$1 build=$2 work=$3
sdcard=$build/tools/vela_sdcard/vela-sdcard
rm -rf "$work"
bash "$replay" --build "$build" --work "$work" --cuts-only >"$work.cuts"
prep=$work/prep
fail() {
    echo "judge_test: $*" >&2
    exit 1
}
flash=$(grep -c '^flash ' "$work.cuts")
[ "$flash" = 2080 ] || fail "$flash flash cuts, not 32 erases and 2048 bursts"
for kind in card kermit unpack random; do
    grep -q "^$kind " "$work.cuts" || fail "no $kind cut"
done

bash "$replay" --judge "$build" "$prep" "$prep/ref" || fail "the reference run is refused"

# flip BYTE at OFFSET of FILE
poke() { printf '%s' "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
# each damage: its name, what to do to a copy of the reference ($d), the finding expected
damage() {
    local name=$1 action=$2 expected=$3 d=$work/$1
    rm -rf "$d"
    cp -a "$prep/ref" "$d"
    eval "$action"
    local out
    if out=$(bash "$replay" --judge "$build" "$prep" "$d"); then
        fail "$name: judged whole"
    fi
    grep -qF "$expected" <<<"$out" || fail "$name: not \"$expected\" but: $out"
}
res=extra/set1/file_4.bin
damage resource "cp $prep/in/resources/$res \$d/x && poke \$d/x 100 Z && $sdcard rm \$d/card.img /ext/$res &&
    $sdcard put \$d/card.img \$d/x /ext/$res >/dev/null" "resource file $res differs"
damage resource_gone "$sdcard rm \$d/card.img /ext/$res" "resource file $res missing"
damage flash_last "poke \$d/state/flash.bin 4194303 Z" "flash outside the firmware's pages changed"
damage flash_after "poke \$d/state/flash.bin 262144 Z" "flash outside the firmware's pages changed"
damage firmware "poke \$d/state/flash.bin 262143 Z" "the firmware in flash is not the package's"
damage nwp "poke \$d/state/coproc_nwp_0.bin 0 Z" "co-processor slot 0 is not the network processor's image"
damage mcu "poke \$d/state/coproc_mcu_1.bin 65535 Z" "co-processor slot 1 is not the application's image"
damage pointer "$sdcard put \$d/card.img $prep/package/.sys_update.txt /ext/.sys_update.txt >/dev/null" \
    "pointer file left on the card"

# a cut in the middle of the resources step, not recovered: the card carries the dirty mark
cut=$(grep '^unpack ' "$work.cuts" | sed -n 150p | cut -d' ' -f2)
d=$work/cut
mkdir -p "$d"
cp --sparse=always "$prep/card.img" "$d/card.img"
cp -a "$prep/state" "$d/state"
"$build/sim/supervisor/vela-sim" --quiet --set flash.provisioned=1 --set bkpsram.boot_mode=update \
    --sd "$d/card.img" --state "$d/state" --time-limit "$(printf '%d.%09d' $((cut / 1000000000)) $((cut % 1000000000)))" 2>/dev/null
if out=$(bash "$replay" --judge "$build" "$prep" "$d"); then
    fail "a card cut in the resources step is judged whole"
fi
grep -qF "the dirty mark is set" <<<"$out" || fail "the cut card's dirty mark is not named: $out"
echo "judge_test: passed"
