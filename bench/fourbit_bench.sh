#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# The 16-colour modes on pictures of your choice: PSNR and time of 4bit-slow and 4bit-fast
# against 8bit at the same tile budget, and against a peer palette quantizer that keeps every
# tile, when one is given. Not a test: it prints a table.
#
#   bench/fourbit_bench.sh CLI TILES [PEER] PICTURE...
#
# CLI is build/cli/brickweave-cli; PEER, when its name ends in "qualetize", is run as
# "PEER in.bmp out.bmp -npal:16 -cols:16 -rgba:5551 -colspace:srgb -dither:none". PSNR is over
# red, green and blue against the 24-bit picture, every result channel widened from its top five
# bits as the console shows it (v << 3 | v >> 2). Needs ImageMagick's convert and python3.
# BKW_THREADS sets the thread count (unset: one per core).
set -eu
cli=$1
tiles=$2
shift 2
peer=
case "${1:-}" in
*qualetize) peer=$1; shift ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

psnr() {
    convert "$1" -depth 8 "$work/a.ppm"
    convert "$2" -depth 8 "$work/b.ppm"
    python3 "$(dirname "$0")/filepsnr.py" "$work/a.ppm" "$work/b.ppm"
}

seconds() {
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    python3 -c "print('%.3f' % ($end - $start))"
}

printf '%-24s %-10s %8s %8s\n' picture mode "PSNR dB" seconds
for picture in "$@"; do
    name=$(basename "$picture")
    for mode in 8bit 4bit-fast 4bit-slow; do
        t=$(seconds "$cli" "$picture" --mode "$mode" -t "$tiles" --image "$work/out.bmp" -q)
        printf '%-24s %-10s %8s %8s\n' "$name" "$mode" "$(psnr "$picture" "$work/out.bmp")" "$t"
    done
    if [ -n "$peer" ]; then
        convert "$picture" BMP3:"$work/in.bmp"
        t=$(seconds "$peer" "$work/in.bmp" "$work/peer.bmp" -npal:16 -cols:16 -rgba:5551 \
            -colspace:srgb -dither:none)
        printf '%-24s %-10s %8s %8s\n' "$name" qualetize "$(psnr "$picture" "$work/peer.bmp")" "$t"
    fi
done
