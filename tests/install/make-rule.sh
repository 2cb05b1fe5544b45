#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# The make rule of docs/game-build.md, run by make with the installed tool (and a weights file, which only
# the dependency file names): a second make does nothing, a touched input converts again.
#   make-rule.sh PREFIX SOURCE WORK
set -euo pipefail
prefix=$(cd "$1" && pwd) source=$(cd "$2" && pwd) work=$3
. "$source/tests/install/common.sh"

rm -rf "$work"
mkdir -p "$work"
cd "$work"
cp "$source/examples/sample.png" art.png
# 240 x 160 pixels: 20 rows of 30 cells.
for _ in $(seq 20); do echo 000000000000000000000000000000; done > art.weights
# The snippet between the document's ```make fence and its end, with the weights file added.
sed -n '/^```make$/,/^```$/p' "$source/docs/game-build.md" | sed '1d;$d' |
    sed 's/--depfile/-w art.weights --depfile/' > Makefile
grep -q 'depfile' Makefile || fail "docs/game-build.md has no make rule with --depfile"
export PATH="$prefix/bin:$PATH"

make > make.log 2>&1 || fail "make: $(cat make.log)"
[ -s bg.c ] && [ -s bg.h ] && [ -s bg.d ] || fail "make wrote no bg.c, bg.h and bg.d"
before=$(mtime bg.c)
make > make.log 2>&1 || fail "second make: $(cat make.log)"
[ "$(mtime bg.c)" = "$before" ] || fail "a second make converted again: $(cat make.log)"

for input in art.png art.weights; do
    backdate art.png art.weights bg.c bg.h bg.d
    before=$(mtime bg.c)
    touch "$input"
    make > make.log 2>&1 || fail "make after touching $input: $(cat make.log)"
    [ "$(mtime bg.c)" != "$before" ] || fail "touching $input did not convert again"
done
echo "the make rule of docs/game-build.md converts once, and again for a touched picture or weights file"
