#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# The example program built on a picture through the installed CMake package's
# brickweave_add_background(): a second build does nothing, a touched picture is converted again.
#   cmake-module.sh PREFIX SOURCE WORK
set -euo pipefail
prefix=$(cd "$1" && pwd) source=$(cd "$2" && pwd) work=$3
. "$source/tests/install/common.sh"
command -v arm-none-eabi-gcc > /dev/null || skip "arm-none-eabi-gcc (gcc-arm-none-eabi) is not installed"

rm -rf "$work"
mkdir -p "$work"
cp "$source/examples/sample.png" "$work/art.png"
cmake -S "$source/examples/gba" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DPICTURE="$work/art.png" "-DPICTURE_OPTIONS=--tiles;256" > "$work/configure.log" ||
    fail "configuring the example on the picture: $(cat "$work/configure.log")"
build() {
    cmake --build "$work/build" > "$work/build.log" 2>&1 || fail "build: $(cat "$work/build.log")"
}
build
bg="$work/build/brickweave/bg.c"
[ -s "$work/build/bg.gba" ] && [ -s "$bg" ] && [ -s "$work/build/brickweave/bg.h" ] ||
    fail "no cartridge or export after the first build"
before=$(mtime "$bg") rom=$(mtime "$work/build/bg.gba")

build
grep -q "no work to do" "$work/build.log" || fail "a second build did work: $(cat "$work/build.log")"
[ "$(mtime "$bg")" = "$before" ] && [ "$(mtime "$work/build/bg.gba")" = "$rom" ] ||
    fail "a second build touched the export or the cartridge"

backdate "$work/art.png" "$bg"
before=$(mtime "$bg")
touch "$work/art.png"
build
grep -q "Converting" "$work/build.log" || fail "a touched picture was not converted again"
[ "$(mtime "$bg")" != "$before" ] || fail "the export was not written again"
echo "the example built through brickweave_add_background, again only for a touched picture"
