#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# Installs the build into a fresh prefix, runs the installed programs, moves the prefix and runs
# them again; the moved prefix stays for the tests that use the installed files.
#   install-tree.sh BUILD SOURCE WORK
set -euo pipefail
build=$1 source=$2 work=$3
. "$source/tests/install/common.sh"

rm -rf "$work"
mkdir -p "$work/out"
cmake --install "$build" --prefix "$work/first" > "$work/install.log"

expected=(bin/brickweave bin/brickweave-cli lib/brickweave/brickweave-pictures.so
          share/man/man1/brickweave-cli.1 share/man/man1/brickweave.1
          share/applications/brickweave.desktop share/icons/hicolor/48x48/apps/brickweave.png
          share/icons/hicolor/scalable/apps/brickweave.svg
          share/bash-completion/completions/brickweave-cli
          share/bash-completion/completions/brickweave
          lib/cmake/Brickweave/BrickweaveConfig.cmake share/doc/brickweave/README.md
          share/doc/brickweave/CONTRIBUTING.md share/doc/brickweave/docs/command-line.md
          share/doc/brickweave/LICENSE)
for f in "${expected[@]}"; do
    [ -e "$work/first/$f" ] || fail "the install has no $f"
done

# Nothing installed may lead back to the build or the sources.
if grep -rlF -e "$(cd "$build" && pwd)" -e "$(cd "$source" && pwd)" "$work/first"; then
    fail "the files above name the build or source folder"
fi

# The tool's own 8-bit BMP of a PNG picture is read back through the picture module, which the
# tool must find from where it is installed.
run_installed() {
    local prefix=$1
    "$prefix/bin/brickweave-cli" "$source/examples/sample.png" --tiles 64 -q \
        --image "$work/out/sample.bmp" || fail "the tool installed in $prefix did not convert a PNG"
    QT_QPA_PLATFORM=offscreen "$prefix/bin/brickweave-cli" "$work/out/sample.bmp" --tiles 16 -q \
        -o "$work/out/again" || fail "the tool installed in $prefix did not read an 8-bit BMP"
    [ -s "$work/out/again.tiles.bin" ] || fail "no tileset from $prefix"
    rm -f "$work/out/"*
    local version
    version=$(QT_QPA_PLATFORM=offscreen "$prefix/bin/brickweave" --version)
    [ "$version" = "brickweave $("$prefix/bin/brickweave-cli" --version | cut -d' ' -f2)" ] ||
        fail "brickweave --version in $prefix says '$version'"
}
run_installed "$work/first"
mkdir -p "$work/moved"
mv "$work/first" "$work/moved/prefix"
run_installed "$work/moved/prefix"
echo "installed, run, moved and run again: $work/moved/prefix"
