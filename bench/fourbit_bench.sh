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
    python3 - "$work/a.ppm" "$work/b.ppm" <<'EOF'
import math, sys
def ppm(path):
    data = open(path, 'rb').read()
    fields, i = [], 0
    while len(fields) < 4:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b'#':
            i = data.index(b'\n', i)
            continue
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        fields.append(data[i:j])
        i = j
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[i + 1:i + 1 + 3 * w * h]
wa, ha, a = ppm(sys.argv[1])
wb, hb, b = ppm(sys.argv[2])
shown = [(v >> 3) << 3 | (v >> 3) >> 2 for v in range(256)]
w, h = min(wa, wb), min(ha, hb)
se = 0
for y in range(h):
    ra, rb = a[3 * y * wa:3 * (y * wa + w)], b[3 * y * wb:3 * (y * wb + w)]
    se += sum((x - shown[z]) ** 2 for x, z in zip(ra, rb))
mse = se / (3 * w * h)
print('inf' if mse == 0 else '%.2f' % (10 * math.log10(255 * 255 / mse)))
EOF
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
