#!/bin/bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# Runs two builds of brickweave-cli on the same requests and shows where they differ: standard
# output, standard error, exit status and the files each run leaves (names, kinds, permissions,
# contents). For checking that a change of the tool's insides keeps what users see.
#   scripts/compare-cli.sh OLD_CLI NEW_CLI [FAULT_LIBRARY]
# FAULT_LIBRARY is tests/cli's libbkw_writefaults.so of either build; without it the signal and
# failed-write cases are left out. Each case runs in the same fresh folder for both builds, so
# absolute names in messages agree. Exit status 0 when every case agrees.
set -u

if [ $# -lt 2 ]; then
    echo "usage: $0 OLD_CLI NEW_CLI [FAULT_LIBRARY]" >&2
    exit 2
fi
OLD=$(realpath "$1")
NEW=$(realpath "$2")
FAULTS=${3:+$(realpath "$3")}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SCRATCH=$(mktemp -d /tmp/compare-cli.XXXXXX)
chmod 755 "$SCRATCH"
trap 'rm -rf "$SCRATCH"' EXIT
WORK=$SCRATCH/work
FIXTURES=$SCRATCH/fixtures
mkdir -p "$FIXTURES"

# The pictures: the example PNG, a JPEG, a GIF and a drawing (through the picture module), and a
# larger picture whose results overflow the map entries of an export.
cp "$ROOT/examples/sample.png" "$FIXTURES/sample.png"
convert rose: "$FIXTURES/rose.jpg"
convert rose: "$FIXTURES/rose.gif"
convert rose: -resize 320x256! "$FIXTURES/big.png"
cat >"$FIXTURES/drawing.svg" <<'EOF'
<svg xmlns="http://www.w3.org/2000/svg" width="64" height="32">
<rect width="64" height="32" fill="#204080"/><circle cx="16" cy="16" r="12" fill="#f0c020"/>
</svg>
EOF
# sample.png is 30 x 20 cells.
python3 - "$FIXTURES" <<'EOF'
import sys
d = sys.argv[1]
open(d + "/weights.txt", "w").write(("012345670123456701234567012345\n" * 20))
open(d + "/weights-short.txt", "w").write("0123\n")
open(d + "/weights-letter.txt", "w").write("01x3\n")
EOF

# Each case: a name, the shell commands that prepare the folder, and the command line ($CLI is
# the build under test, $F the fixtures).
CASES=()
add() { CASES+=("$1"$'\t'"$2"$'\t'"$3"$'\t'"${4:-}"); }

P='$F/sample.png'
add help ':' '$CLI --help'
add help-short ':' '$CLI -h'
add version ':' '$CLI --version'
add version-short ':' '$CLI -V'
add no-arguments ':' '$CLI'
add help-then-bogus ':' '$CLI -h --bogus'
add unknown-long ':' "\$CLI $P --bogus -o out/x"
add unknown-long-value ':' "\$CLI $P --bogus=1 -o out/x"
add unknown-short ':' "\$CLI $P -x -o out/x"
add unknown-short-letter ':' "\$CLI $P -é -o out/x"
add unknown-short-emoji ':' "\$CLI $P -😀 -o out/x"
add unknown-short-group ':' "\$CLI $P -rdz -o out/x"
add takes-no-value ':' "\$CLI $P --quiet=yes -o out/x"
add needs-value-short ':' "\$CLI $P -o"
add needs-value-long ':' "\$CLI $P --map"
add unknown-mode ':' "\$CLI $P -m 4bit -o out/x"
add empty-picture-name ':' '$CLI "" -o out/x'
add two-pictures ':' "\$CLI $P other.png -o out/x"
add two-pictures-quoted ':' "\$CLI $P \$'a\\nb.png' -o out/x"
add no-picture ':' '$CLI -o out/x'
add nothing-to-write ':' "\$CLI $P"
add tiles-negative ':' "\$CLI $P -t -1 -o out/x"
add tiles-letters ':' "\$CLI $P --tiles=abc -o out/x"
add tiles-empty ':' "\$CLI $P --tiles= -o out/x"
add tiles-huge 'mkdir out' "\$CLI $P -t 99999999999999999999 -o out/x"
add colors-dash ':' "\$CLI $P -c - -o out/x"
add threads-bad ':' "\$CLI $P --threads 1.5 -o out/x"
add background-bad ':' "\$CLI $P -b 12345G -o out/x"
add background-short ':' "\$CLI $P --background=#12345 -o out/x"
add background-unicode ':' "\$CLI $P --background=ÄÄÄ -o out/x"
add export-not-source ':' "\$CLI $P --export bg.h"
add export-no-name ':' "\$CLI $P --export .c"
add export-bin-slash ':' "\$CLI $P --export-bin out/"
add export-bin-folder 'mkdir out' "\$CLI $P --export-bin out"
add map-layout-bad ':' "\$CLI $P --export bg.c --map-layout square"
add compress-bad ':' "\$CLI $P --export bg.c --compress huffman"
add tile-offset-negative ':' "\$CLI $P --export bg.c --tile-offset -1"
add format-without-export ':' "\$CLI $P -o p --compress lz77"
add output-slash ':' "\$CLI $P -o out/"
add output-empty ':' "\$CLI $P -o ''"
add output-folder 'mkdir out' "\$CLI $P -o out"
add output-control-name 'mkdir out' "\$CLI $P -o \$'out/\\033[31m'"
add output-newline-name 'mkdir out' "\$CLI $P -q -o \$'out/a\\nb'"
add dash-alone 'mkdir out' '$CLI - -o out/x'
add empty-long-name ':' "\$CLI $P --=x -o out/x"
add options-ended 'mkdir out' "\$CLI -o out/x -- --tiles"
add value-with-equals 'mkdir out' "\$CLI $P --tileset=out/a=b -o out/x"
add dash-picture 'mkdir out; cp $F/sample.png ./-odd.png' '$CLI -o out/x -- -odd.png'

add missing-picture 'mkdir out' '$CLI nothere.png -o out/x'
add folder-picture 'mkdir out' '$CLI out -o out/x'
add null-picture 'mkdir out' '$CLI /dev/null -o out/x'
add text-picture 'mkdir out; echo hello >a.png' '$CLI a.png -o out/x'
add missing-folder ':' "\$CLI $P -o nowhere/x"
add missing-folder-deep ':' "\$CLI $P --map a/b/c/m.bin"
add folder-is-file 'touch file' "\$CLI $P --tileset file/t.bin"
add output-is-folder 'mkdir out/t.bin -p' "\$CLI $P --tileset out/t.bin"
add folder-not-writable 'mkdir -p ro && chmod 555 ro' "\$CLI $P --tileset ro/t.bin" nobody
add file-read-only 'touch t.bin && chmod 444 t.bin' "\$CLI $P --tileset t.bin" nobody
add file-read-only-root 'touch t.bin && chmod 444 t.bin' "\$CLI $P --tileset t.bin"
add sys-folder ':' "\$CLI $P --tileset /sys/t.bin"
add proc-folder ':' "\$CLI $P --tileset /proc/t.bin"
add dangling-link 'mkdir out; ln -s nowhere/t.bin out/t' "\$CLI $P --tileset out/t"
add dangling-link-writes 'mkdir out; ln -s made.bin out/t' "\$CLI $P --tileset out/t"
add link-to-folder 'mkdir -p out/d; ln -s d out/t' "\$CLI $P --tileset out/t"
add absolute-link-to-folder 'mkdir -p out/d; ln -s $PWD/out/d out/t' "\$CLI $P --tileset out/t"
add link-up-to-folder 'mkdir -p out/d; ln -s ../out/d out/t' "\$CLI $P --tileset out/t"
add link-chain 'mkdir out; ln -s u out/t; ln -s v out/u; ln -s ../w out/v' "\$CLI $P --tileset out/t"
add link-loop 'mkdir out; ln -s u out/t; ln -s t out/u' "\$CLI $P --tileset out/t"
add link-to-read-only 'mkdir out; touch out/f; chmod 444 out/f; ln -s f out/t' "\$CLI $P --tileset out/t" nobody
add duplicate-same-name ':' "\$CLI $P --tileset a --map a"
add duplicate-prefix ':' "\$CLI $P -o out/x --map out/x.tiles.bin"
add duplicate-through-link 'mkdir out; ln -s out olink' "\$CLI $P --tileset out/a --map olink/a"
add duplicate-dot-name 'mkdir out' "\$CLI $P --tileset out/a --map ./out/../out/a"
add duplicate-bitmap-extension 'mkdir out' "\$CLI $P --image out/a --tileset out/a.bmp"
add duplicate-export 'mkdir out' "\$CLI $P --export out/bg.c --map out/bg.h"
add duplicate-export-bin 'mkdir out' "\$CLI $P --export-bin out/b --palette out/b-pal.bin"
add duplicate-export-pair 'mkdir out' "\$CLI $P --export out/bg.c --export out/bg.s"
add output-over-picture 'cp $F/sample.png in.png' '$CLI in.png --tileset in.png'
add output-over-picture-link 'cp $F/sample.png in.png; ln -s in.png l' '$CLI in.png --map l'
add output-over-picture-bmp 'cp $F/sample.png in.png; convert in.png art.bmp' '$CLI art.bmp -o art'
add output-over-weights 'cp $F/weights.txt w.txt' "\$CLI $P -w w.txt --map w.txt"

add recommend-png ':' "\$CLI $P --recommend"
add recommend-jpeg ':' '$CLI $F/rose.jpg --recommend'
add recommend-missing ':' '$CLI nothere.png --recommend'
add weights-missing 'mkdir out' "\$CLI $P -w nothere.txt -q -o out/x"
add weights-folder 'mkdir out wdir' "\$CLI $P -w wdir -q -o out/x"
add weights-fifo 'mkdir out; mkfifo fifo' "\$CLI $P -w fifo -q -o out/x"
add weights-device 'mkdir out' "\$CLI $P -w /dev/zero -q -o out/x"
add weights-short 'mkdir out' '$CLI $F/sample.png -w $F/weights-short.txt -q -o out/x'
add weights-letter 'mkdir out' '$CLI $F/sample.png -w $F/weights-letter.txt -q -o out/x'
add weights-too-large 'mkdir out; truncate -s 65M big.txt' "\$CLI $P -w big.txt -q -o out/x"
add weights-unreadable 'mkdir out; cp $F/weights.txt w.txt; chmod 000 w.txt; chmod 777 out' "\$CLI $P -w w.txt -q -o out/x" nobody
add weights-good 'mkdir out' '$CLI $F/sample.png -w $F/weights.txt -o out/x'
add weights-recommend ':' '$CLI $F/sample.png -w nothere.txt --recommend'

add png-all 'mkdir out' "\$CLI $P -o out/x"
add png-quiet 'mkdir out' "\$CLI $P -q -t 64 -o out/x"
add png-options 'mkdir out' "\$CLI $P -t40 -c24 -maffine -rdb102030 --threads 1 -o out/x"
add png-4bit 'mkdir out' "\$CLI $P -m 4bit-slow -c 4 -o out/x"
add png-4bit-fast 'mkdir out' "\$CLI $P -m 4bit-fast --dither --tileset out/t --image out/img"
add png-bitmap-names 'mkdir out' "\$CLI $P --image out/img --tileset-bitmap out/tiles.png"
add png-explicit-wins 'mkdir out' "\$CLI $P -o out/x --palette out/colours"
add png-replace 'mkdir out; echo old >out/x.map.bin; chmod 640 out/x.map.bin' "\$CLI $P -o out/x"
add jpeg-all 'mkdir out' '$CLI $F/rose.jpg -t 16 -o out/r'
add gif-all 'mkdir out' '$CLI $F/rose.gif -t 16 -c 64 -o out/r'
add drawing-all 'mkdir out' '$CLI $F/drawing.svg -o out/d'
add export-c 'mkdir out' "\$CLI $P --export out/bg.c"
add export-s 'mkdir out' "\$CLI $P --export out/bg.s --compress lz77 --map-layout flat --tile-offset 3"
add export-bin 'mkdir out' "\$CLI $P --export-bin out/bin --compress rle -q"
add export-both 'mkdir out' "\$CLI $P -o out/x --export out/bg.c --export-bin out/b"
add export-affine 'mkdir out' "\$CLI $P -m affine -t 200 --export out/bg.c --export-bin out/b"
add export-refused 'mkdir out' '$CLI $F/big.png -t 1200 --export out/bg.c -o out/x'
add export-refused-affine 'mkdir out' '$CLI $F/big.png -m affine -t 300 --export out/bg.c --map-layout flat'
add export-missing-folder ':' "\$CLI $P --export nowhere/bg.c"
add qt-argument 'mkdir out' "\$CLI -qmljsdebugger=x $P --recommend"
add non-utf8-name 'mkdir out' "\$CLI $P -q -o \$'out/\\xff'"
add non-utf8-missing ':' "\$CLI \$'\\xffpic.png' -o x"

if [ -n "$FAULTS" ]; then
    # Faults inside a given write (tests/cli/writefaults_preload.cpp); the tool runs under sh,
    # which reports a signal's end as 128 + its number.
    run="\$CLI $P -t 4 -q -o out/x"
    pre="LD_PRELOAD=$FAULTS BKW_FAULT_NO_TMPFILE=1"
    add sigterm-while-writing 'mkdir out' "sh -c '$pre BKW_FAULT_MATCH=x.bmp. BKW_FAULT_RAISE=15 $run'"
    add sighup-while-writing 'mkdir out' "sh -c '$pre BKW_FAULT_MATCH=x.bmp. BKW_FAULT_RAISE=1 $run'"
    add third-ctrl-c 'mkdir out' "sh -c '$pre BKW_FAULT_MATCH=x.bmp. BKW_FAULT_RAISE=2x3 $run'"
    add second-ctrl-c 'mkdir out' "sh -c '$pre BKW_FAULT_MATCH=x.map.bin. BKW_FAULT_RAISE=2x2 $run'"
    add second-ctrl-c-export 'mkdir out' "sh -c '$pre BKW_FAULT_MATCH=x.bmp. BKW_FAULT_RAISE=2x2 $run --export out/bg.c'"
    add first-ctrl-c 'mkdir out' "sh -c '$pre BKW_FAULT_MATCH=x.map.bin. BKW_FAULT_RAISE=2 \$CLI $P -t 4 -o out/x'"
    add disk-full 'mkdir out' "sh -c '$pre BKW_FAULT_MATCH=x.pal.bin. BKW_FAULT_ERRNO=28 $run'"
    add io-error-export 'mkdir out' "sh -c '$pre BKW_FAULT_MATCH=bg.h. BKW_FAULT_ERRNO=5 $run --export out/bg.c'"
    add file-size-limit 'mkdir out' "sh -c 'ulimit -f 2; $run'"
    add closed-stdout 'mkdir out' "\$CLI $P -t 4 -o out/x | true"
fi

# The folder's entries after a run: kind, permissions, link target or contents' digest.
snapshot() {
    (cd "$WORK" && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r name; do
        if [ -L "$name" ]; then
            printf '%q link %s\n' "$name" "$(readlink "$name")"
        elif [ -d "$name" ]; then
            printf '%q dir %s\n' "$name" "$(stat -c %a "$name")"
        elif [ -f "$name" ]; then
            printf '%q file %s %s\n' "$name" "$(stat -c %a "$name")" "$(sha256sum <"$name" | cut -c1-16)"
        else
            printf '%q other\n' "$name"
        fi
    done)
}

# Runs one case with one build; leaves out, err, status and files in $2.
runCase() {
    local cli=$1 result=$2 setup=$3 command=$4 user=$5
    rm -rf "$WORK" && mkdir -p "$WORK" "$result" && chmod 777 "$WORK"
    (cd "$WORK" && F=$FIXTURES && eval "$setup") >/dev/null 2>&1
    local prefix=
    [ "$user" = nobody ] && prefix="setpriv --reuid=65534 --regid=65534 --clear-groups"
    (cd "$WORK" && export CLI="$prefix $cli" F=$FIXTURES && eval "$command" \
        >"$result/out" 2>"$result/err" </dev/null
     echo $? >"$result/status")
    snapshot >"$result/files"
    chmod -R u+rwX "$WORK" 2>/dev/null
}

same=0
different=0
for entry in "${CASES[@]}"; do
    IFS=$'\t' read -r name setup command user <<<"$entry"
    runCase "$OLD" "$SCRATCH/old" "$setup" "$command" "${user:-}"
    runCase "$NEW" "$SCRATCH/new" "$setup" "$command" "${user:-}"
    differs=
    for part in status out err files; do
        if ! cmp -s "$SCRATCH/old/$part" "$SCRATCH/new/$part"; then
            [ -z "$differs" ] && echo "DIFFERENT $name: $command"
            differs=yes
            diff -u --label "old $part" --label "new $part" "$SCRATCH/old/$part" \
                "$SCRATCH/new/$part" | sed 's/^/    /' | cat -v
        fi
    done
    if [ -n "$differs" ]; then
        different=$((different + 1))
    else
        same=$((same + 1))
        printf 'same      %-28s status %s, %s lines out, %s lines err, %s files\n' "$name" \
            "$(cat "$SCRATCH/old/status")" "$(wc -l <"$SCRATCH/old/out")" \
            "$(wc -l <"$SCRATCH/old/err")" "$(wc -l <"$SCRATCH/old/files")"
    fi
done
echo "$same cases agree, $different differ"
[ "$different" -eq 0 ]
