#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# Builds the Debian package, installs it on this machine with apt, runs the installed programs,
# reads its manual page and removes it again (purge), checking that none of its files stay. It
# needs root (it installs into /usr) and is skipped without it.
#   deb-package.sh BUILD SOURCE
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
. "$source/tests/install/common.sh"
[ "$(id -u)" -eq 0 ] || skip "installing the package needs root (run as root, as CI does)"
dpkg-query -W -f='${Status}' brickweave 2> /dev/null | grep -q 'install ok installed' &&
    fail "a brickweave package is installed already; remove it first"

rm -f "$build"/brickweave_*.deb
(cd "$build" && cpack -G DEB > cpack.log) || fail "cpack: $(cat "$build/cpack.log")"
deb=$(ls "$build"/brickweave_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libpng16-16; do
    grep -q "$library" <<< "$depends" || fail "the package does not depend on $library: $depends"
done

apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq)
removed=0
remove() { [ "$removed" = 1 ] || "${apt[@]}" purge brickweave > /dev/null; removed=1; }
trap remove EXIT
"${apt[@]}" install "$deb" > "$build/apt.log" 2>&1 || fail "apt install: $(cat "$build/apt.log")"
files=$(dpkg -L brickweave)

work=$(mktemp -d)
/usr/bin/brickweave-cli "$source/examples/sample.png" --tiles 64 -q --image "$work/s.bmp" &&
    QT_QPA_PLATFORM=offscreen /usr/bin/brickweave-cli "$work/s.bmp" --tiles 16 -q -o "$work/t" ||
    fail "the installed tool did not convert"
[ "$(QT_QPA_PLATFORM=offscreen brickweave --version)" = "brickweave $(brickweave-cli --version | cut -d' ' -f2)" ] ||
    fail "the installed brickweave --version"
man -w brickweave-cli | grep -q '^/usr/share/man/man1/brickweave-cli' || fail "man does not find brickweave-cli(1)"
rm -rf "$work"

remove
left=$(while read -r f; do if [ -f "$f" ]; then echo "$f"; fi; done <<< "$files")
[ -z "$left" ] || fail "files stay after apt purge: $left"
echo "built $(basename "$deb"), installed with apt, run, removed cleanly"
