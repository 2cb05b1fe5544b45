#!/bin/bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# The documented table of bad input against what fuzz/bad-inputs.sh prints now: the input, the
# message and the exit status of every row, in order (the last column, the time or what the
# windows do, is left out). Prints the differences and fails when there are any.
#   tests/cli/bad-inputs-table.sh BRICKWEAVE-CLI MAKECORPUS docs/bad-input.md
set -u
here=$(cd "$(dirname "$0")" && pwd)
cli=$1
makecorpus=$2
document=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

without_last_column() { sed -E 's/ \| [^|]*\|$/ |/'; }

BKW_MAKECORPUS=$makecorpus bash "$here/../../fuzz/bad-inputs.sh" "$cli" >"$work/run.md" || exit 1
tail -n +3 "$work/run.md" | without_last_column >"$work/now"
awk '/^\| Input \| brickweave-cli prints/ { table = 1; next }
     table && !/^\|/ { exit }
     table' "$document" | tail -n +2 | without_last_column >"$work/documented"
if [ ! -s "$work/documented" ]; then
    echo "$document has no table of bad input (a line starting '| Input | brickweave-cli prints')."
    exit 1
fi
if ! diff -u --label "$document" --label fuzz/bad-inputs.sh "$work/documented" "$work/now"; then
    echo "The table of bad input in $document differs from what fuzz/bad-inputs.sh prints now."
    exit 1
fi
echo "bad-input table: $(wc -l <"$work/now") rows agree with $document"
