#!/usr/bin/env bash
# Device time of the mount of a volume left dirty, against the same card once repaired: cards
# with 300 files on /ext (exFAT and FAT32), and full 32 GiB cards, each with clusters that a
# write cut short left allocated and owned by no entry. The figure is the time of the storage
# service's "Backup and external storages mounted" line on the dirty card less that on the
# repaired copy (the boots are otherwise the same). Prints one line per card; the figures of the
# last run are in bench/fatfs_sweep.md.
#
#     bench/sweep.sh [BUILD]        (default build/host; cards go to BUILD/bench-sweep)
set -euo pipefail
cd "$(dirname "$0")/.."
b=${1:-build/host}
sd=$b/tools/vela_sdcard/vela-sdcard
fill=$b/bench/sweep/bench_fill_card
sim=$b/sim/supervisor/vela-sim
out=$b/bench-sweep
rm -rf "$out"
mkdir -p "$out"

mounted_ms() { # the device time (ms) of the mount line of a boot with card $1
    rm -rf "$out/state"
    "$sim" --sd "$1" --state "$out/state" --set flash.provisioned=1 --until "storages mounted" \
        --time-limit 600 --quiet --log "$out/boot.log" >/dev/null
    sed 's/\x1b\[[0-9;]*m//g' "$out/boot.log" | awk '/storages mounted/ { print $1; exit }'
}

card() { # name, MiB, fat32 (0/1), small files
    local img=$out/$1.img
    "$sd" create "$img" --size "$2" >/dev/null
    if [ "$3" = 1 ]; then
        local sectors=$(( $2 * 2048 - 526336 ))
        local small=""
        [ "$2" -lt 1024 ] && small="-s 1" # enough clusters for FAT32 on a small card
        mkfs.fat -F 32 $small --offset=526336 "$img" $(( sectors / 2 )) >/dev/null
    fi
    "$fill" "$img" "$4" --dirty
    cp --sparse=always "$img" "$out/$1.repaired.img"
    "$sd" repair "$out/$1.repaired.img" >/dev/null
    local dirty clean
    dirty=$(mounted_ms "$img")
    clean=$(mounted_ms "$out/$1.repaired.img")
    echo "$1: mounted at $dirty ms dirty, $clean ms repaired: the sweep took $(( dirty - clean )) ms"
    if ! "$sd" check "$img" >/dev/null; then
        echo "$1: the device left the card damaged" >&2
        exit 1
    fi
    rm -f "$img" "$out/$1.repaired.img"
}

card exfat-300-files 300 0 300
card fat32-300-files 300 1 300
card exfat-32gib-full 32768 0 300
card fat32-32gib-full 32768 1 300
