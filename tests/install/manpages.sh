#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# Both manual pages render without a warning, and each lists the options its program's --help
# lists.
#   manpages.sh SOURCE PAGES_FOLDER CLI GUI
set -euo pipefail
source=$1 pages=$2 cli=$3 gui=$4
. "$source/tests/install/common.sh"
command -v groff > /dev/null && command -v man > /dev/null || fail "groff and man are needed (groff-base, man-db)"

for page in brickweave-cli brickweave; do
    file="$pages/$page.1"
    warnings=$(groff -ww -man -Tutf8 -z "$file" 2>&1) || fail "groff failed on $page.1: $warnings"
    [ -z "$warnings" ] || fail "groff -ww warns on $page.1: $warnings"
    warnings=$(MANWIDTH=80 man -l "$file" 2>&1 > /dev/null) || fail "man -l failed on $page.1"
    [ -z "$warnings" ] || fail "man -l warns on $page.1: $warnings"
    program=$cli
    [ "$page" = brickweave ] && program=$gui
    if ! diff <("$program" --help | help_options | sort -u) <(page_options "$file" | sort -u); then
        fail "the options of $page.1 (right) differ from those of $page --help (left)"
    fi
done
echo "both pages render without warnings and list the options of --help"
