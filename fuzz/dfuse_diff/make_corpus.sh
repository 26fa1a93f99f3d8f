#!/usr/bin/env bash
# Writes the committed corpus of the DfuSe differential target with Debian's dfu-util tools:
# dfuse-pack lays out the targets and elements, dfu-suffix writes the device's suffix after the
# size field is set to the device's convention (the file without its suffix). Each file is
# written twice: behind a control byte 0x00 (fields taken as they are) and 0x3F (suffix, size and
# CRC made right again after each mutation, the 4 MiB window).
#   fuzz/dfuse_diff/make_corpus.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
out=fuzz/dfuse_diff/corpus
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
rm -f "$out"/seed_*
head -c 100 /dev/zero | tr '\0' 'a' >"$tmp/small.bin"
head -c 8192 /dev/zero | tr '\0' 'b' >"$tmp/page.bin"
{ head -c 8192 /dev/zero | tr '\0' 'c'; head -c 8192 /dev/zero | tr '\0' 'd'; printf 'tail'; } >"$tmp/two_pages.bin"
: >"$tmp/empty.bin"
seed() {
    local name=$1
    shift
    dfuse-pack "$@" "$tmp/$name.dfu" >/dev/null
    dfu-suffix -D "$tmp/$name.dfu" >/dev/null
    local size
    size=$(stat -c %s "$tmp/$name.dfu")
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((size & 255)) $((size >> 8 & 255)) \
        $((size >> 16 & 255)) $((size >> 24 & 255)))" |
        dd of="$tmp/$name.dfu" bs=1 seek=6 conv=notrunc status=none
    dfu-suffix -a "$tmp/$name.dfu" -v 0483 -p df11 -d ffff -S 011a >/dev/null
    { printf '\x00'; cat "$tmp/$name.dfu"; } >"$out/seed_$name"
    { printf '\x3f'; cat "$tmp/$name.dfu"; } >"$out/seed_${name}_fixed"
}
seed one_element -b 0x08000000:"$tmp/small.bin"
seed two_elements -b 0x08000000:"$tmp/small.bin" -b 0x08004000:"$tmp/page.bin"
seed two_targets -b 0x08010000:"$tmp/small.bin" -b 0x08002000@1:"$tmp/small.bin"
seed two_pages -b 0x08006000:"$tmp/two_pages.bin"
seed below_the_flash -b 0x07FFE000:"$tmp/small.bin" -b 0x08002000:"$tmp/small.bin"
seed page_255 -b 0x081FE000:"$tmp/small.bin"
seed empty_element -b 0x08002000:"$tmp/empty.bin"
