#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# Several pictures in one job against the way to one tileset and palette without it: four
# 240 x 160 screens cut from each large picture (the 480 x 320 at its top left) converted in one
# job, against the same four put together by hand into one picture (as the 2 x 2 region they
# came from, and stacked in a column) and converted with the same tile budget; each screen's
# PSNR, as the tool measures it (both sides widened from their top five bits). Then a map-only
# conversion of each screen on the result made from it (--base, --tiles 0): the tileset and
# palette must come back byte for byte, the PSNR within 0.1 dB. Not a test: it prints tables.
#
#   bench/layers_bench.sh CLI PICTURE...
#
# CLI is build/cli/brickweave-cli. Needs ImageMagick's convert and python3.
set -eu
cli=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# psnr ORIGINAL.png CONVERTED.bmp X Y: the PSNR of the 240 x 160 screen of CONVERTED at (X, Y)
# against ORIGINAL as its file holds it (bench/filepsnr.py).
psnr() {
    convert "$1" -depth 8 "$work/a.ppm"
    convert "$2" -depth 8 "$work/b.ppm"
    python3 "$(dirname "$0")/filepsnr.py" "$work/a.ppm" "$work/b.ppm" "$3" "$4" 240 160
}

mean() {
    python3 -c "import sys; v = [float(x) for x in sys.argv[1:]]; print('%.2f' % (sum(v) / len(v)))" "$@"
}

row() {
    printf '%-22s %-9s %5s %-7s %7s %7s %7s %7s %7s\n' "$@"
}

row picture mode tiles how s1 s2 s3 s4 mean
for picture in "$@"; do
    name=$(basename "$picture")
    convert "$picture" -crop 480x320+0+0 +repage "$work/region.png"
    i=0
    for at in +0+0 +240+0 +0+160 +240+160; do
        i=$((i + 1))
        convert "$work/region.png" -crop "240x160$at" +repage "$work/s$i.png"
    done
    convert "$work/s1.png" "$work/s2.png" "$work/s3.png" "$work/s4.png" -append "$work/stack.png"
    for run in "8bit 256" "8bit 512" "8bit 1024" "4bit-fast 512"; do
        mode=${run% *}
        tiles=${run#* }
        "$cli" "$work/s1.png" "$work/s2.png" "$work/s3.png" "$work/s4.png" -m "$mode" \
            -t "$tiles" -q -o "$work/set"
        "$cli" "$work/region.png" -m "$mode" -t "$tiles" -q --image "$work/region.bmp"
        "$cli" "$work/stack.png" -m "$mode" -t "$tiles" -q --image "$work/stack.bmp"
        one=$(for i in 1 2 3 4; do psnr "$work/s$i.png" "$work/set.s$i.bmp" 0 0; done)
        grid="$(psnr "$work/s1.png" "$work/region.bmp" 0 0) $(psnr "$work/s2.png" "$work/region.bmp" 240 0)"
        grid="$grid $(psnr "$work/s3.png" "$work/region.bmp" 0 160) $(psnr "$work/s4.png" "$work/region.bmp" 240 160)"
        column=$(for i in 1 2 3 4; do psnr "$work/s$i.png" "$work/stack.bmp" 0 $(((i - 1) * 160)); done)
        # shellcheck disable=SC2086
        row "$name" "$mode" "$tiles" "one job" $one "$(mean $one)"
        # shellcheck disable=SC2086
        row "$name" "$mode" "$tiles" "2x2" $grid "$(mean $grid)"
        # shellcheck disable=SC2086
        row "$name" "$mode" "$tiles" "column" $column "$(mean $column)"
    done
done

echo
printf '%-22s %-10s %-9s %-9s %8s %8s\n' screen mode tileset palette "own dB" "map dB"
for picture in "$@"; do
    name=$(basename "$picture")
    convert "$picture" -crop 240x160+0+0 +repage "$work/screen.png"
    for mode in 8bit affine 4bit-fast; do
        own=$("$cli" "$work/screen.png" -m "$mode" -t 256 -o "$work/base" 2>/dev/null |
            sed -n 's/^PSNR: \(.*\) dB$/\1/p')
        again=$("$cli" "$work/screen.png" -m "$mode" --base "$work/base" -t 0 -o "$work/again" \
            2>/dev/null | sed -n 's/^PSNR: \(.*\) dB$/\1/p')
        tiles=differs
        palette=differs
        cmp -s "$work/base.tiles.bin" "$work/again.tiles.bin" && tiles=same
        cmp -s "$work/base.pal.bin" "$work/again.pal.bin" && palette=same
        printf '%-22s %-10s %-9s %-9s %8s %8s\n' "$name" "$mode" "$tiles" "$palette" "$own" "$again"
    done
done
