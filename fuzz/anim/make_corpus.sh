#!/usr/bin/env bash
# Writes the committed corpus of the animation fuzz target with vela-anim: the default spinners'
# frames in every colour format under every mask and pixel encoding, and sections.
#   fuzz/anim/make_corpus.sh [BUILD_DIR]   (default build/host)
set -euo pipefail
cd "$(dirname "$0")/../.."
anim=${1:-build/host}/tools/vela-anim/vela-anim
src=tools/default_assets/sources
out=fuzz/anim/corpus
rm -f "$out"/*.anim
for format in Gray4 BGR888 BGRA8888; do
    "$anim" --format "$format" --section spin:1-5 --section last:11-11 --out "$out/back_$format.anim" \
        "$src/spinner_back_16x16"
    for mask in fully-white rle-first-black rle-first-white bitmap; do
        for pixels in raw rle qoi; do
            "$anim" --format "$format" --mask "$mask" --pixels "$pixels" \
                --out "$out/front_${format}_${mask}_${pixels}.anim" "$src/spinner_front_8x8"
        done
    done
done
# a single frame, and a frame that repeats (a fully black mask)
"$anim" --format BGR888 --out "$out/one_frame.anim" "$src/spinner_front_8x8/00.png"
"$anim" --format Gray4 --section again:1-1 --out "$out/unchanged.anim" \
    "$src/spinner_back_16x16/00.png" "$src/spinner_back_16x16/00.png"
