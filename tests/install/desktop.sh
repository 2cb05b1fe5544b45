#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# The installed desktop entry is valid, names the installed program and icon, and each of its
# MIME types is one the system's MIME database knows; the icons have their sizes.
#   desktop.sh PREFIX SOURCE
set -euo pipefail
prefix=$1 source=$2
. "$source/tests/install/common.sh"
command -v desktop-file-validate > /dev/null || fail "desktop-file-validate (desktop-file-utils) is needed"
entry="$prefix/share/applications/brickweave.desktop"

out=$(desktop-file-validate "$entry" 2>&1) || fail "$out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ -x "$prefix/bin/$exec" ] || fail "Exec names $exec, which is not installed"
[ "$(sed -n 's/^Icon=//p' "$entry")" = brickweave ] || fail "Icon is not brickweave"
if [ -r /usr/share/mime/types ]; then
    for type in $(sed -n 's/^MimeType=//p' "$entry" | tr ';' ' '); do
        grep -qx "$type" /usr/share/mime/types || grep -q "^$type " /usr/share/mime/aliases ||
            fail "MIME type $type is unknown to the MIME database"
    done
fi
for size in 16 22 24 32 48 64 128 256; do
    icon="$prefix/share/icons/hicolor/${size}x$size/apps/brickweave.png"
    file "$icon" | grep -q "PNG image data, $size x $size," || fail "$icon is not $size x $size"
done
echo "the desktop entry is valid and its icons have their sizes"
