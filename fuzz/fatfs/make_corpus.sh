#!/usr/bin/env bash
# Remakes the fuzz corpus from small images that the real tools make (mkfs.fat, mtools,
# mkfs.exfat, sfdisk), each written in the target's sparse input form. Run by hand; the
# result is committed.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
export MTOOLS_SKIP_CHECK=1
sparse() { # image -> corpus file: sector count, then (sector, 512 bytes) for every sector not zero
    python3 - "$1" "$2" <<'PY'
import struct, sys
img = open(sys.argv[1], 'rb').read()
n = len(img) // 512
out = bytearray(struct.pack('<I', n))
for s in range(n):
    sec = img[s * 512:(s + 1) * 512]
    if any(sec):
        out += struct.pack('<I', s) + sec
open(sys.argv[2], 'wb').write(out)
PY
}
fill() { # a few files and folders through mtools
    printf 'hello\n' >"$tmp/h.txt"
    head -c 5000 /dev/zero | tr '\0' 'x' >"$tmp/x.bin"
    mmd -i "$1" '::/Folder one' '::/Folder one/deeper'
    mcopy -i "$1" "$tmp/h.txt" '::/A long name here.txt'
    mcopy -i "$1" "$tmp/x.bin" '::/Folder one/deeper/data.bin'
}
for bits in 12 16; do
    img=$tmp/fat$bits.img
    truncate -s $((bits == 12 ? 1 : 5))M "$img"
    mkfs.fat -F $bits -s 1 -n FUZZ "$img" >/dev/null
    fill "$img"
    sparse "$img" "$out/fat$bits"
done
# FAT16 with damaged chains: data.bin's third cluster back to its first, the folder's to itself
img=$tmp/fat16_loops.img
truncate -s 5M "$img"
mkfs.fat -F 16 -s 1 -n FUZZ "$img" >/dev/null
fill "$img"
python3 - "$img" "$(mshowfat -i "$img" '::/Folder one/deeper/data.bin')" \
    "$(mshowfat -i "$img" '::/Folder one')" <<'PY'
import re, struct, sys
img, data, folder = sys.argv[1], sys.argv[2], sys.argv[3]
first = lambda text: int(re.search(r'<(\d+)', text).group(1))
b = bytearray(open(img, 'rb').read())
fat, nfat, fatsz = struct.unpack_from('<H', b, 14)[0] * 512, b[16], struct.unpack_from('<H', b, 22)[0] * 512
for k in range(nfat):
    struct.pack_into('<H', b, fat + k * fatsz + 2 * (first(data) + 2), first(data))
    struct.pack_into('<H', b, fat + k * fatsz + 2 * first(folder), first(folder))
open(img, 'wb').write(b)
PY
sparse "$img" "$out/fat16_loops"
img=$tmp/fat32.img
truncate -s 40M "$img"
mkfs.fat -F 32 -s 1 -n FUZZ "$img" >/dev/null
fill "$img"
sparse "$img" "$out/fat32"
img=$tmp/exfat.img
truncate -s 4M "$img"
mkfs.exfat -L FUZZ "$img" >/dev/null
sparse "$img" "$out/exfat"
# a card with a partition table: FAT12 volumes in partitions 1 and 2
img=$tmp/card.img
truncate -s 4M "$img"
printf 'start=2048,size=2048,type=1\nstart=4096,size=4096,type=1\n' | sfdisk -q "$img"
truncate -s 1M "$tmp/p1" && mkfs.fat -F 12 "$tmp/p1" >/dev/null && fill "$tmp/p1"
truncate -s 2M "$tmp/p2" && mkfs.fat -F 12 "$tmp/p2" >/dev/null
dd if="$tmp/p1" of="$img" bs=512 seek=2048 conv=notrunc status=none
dd if="$tmp/p2" of="$img" bs=512 seek=4096 conv=notrunc status=none
sparse "$img" "$out/card_two_fat12"
ls -l "$out"
