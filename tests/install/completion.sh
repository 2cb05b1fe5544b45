#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# The installed bash completion as bash-completion loads it: the options of --help, words that
# the tool takes, picture names where a picture is wanted, any file name after an output option.
#   completion.sh PREFIX SOURCE WORK
set -euo pipefail
prefix=$(cd "$1" && pwd) source=$(cd "$2" && pwd) work=$3
. "$source/tests/install/common.sh"
loader=/usr/share/bash-completion/bash_completion
[ -r "$loader" ] || fail "bash-completion is needed"
rm -rf "$work"
mkdir -p "$work/sub"
cd "$work"
touch art.png notes.txt
export PATH="$prefix/bin:$PATH"

# The words offered for the command line typed so far (its last word being completed).
complete_line() {
    BASH_COMPLETION_USER_DIR=/nonexistent XDG_DATA_DIRS="$prefix/share" bash -c '
        . "$1"; shift
        __load_completion "$1" || exit 1
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        "$(complete -p "$1" | sed -E "s/.*-F ([^ ]+) .*/\1/")" "$1" "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
        printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' _ "$loader" "$@"
}
expect() {
    local want=$1
    shift
    local got
    got=$(complete_line "$@" | tr '\n' ' ')
    [ "$got" = "$want" ] || fail "completing '$*': got '$got', expected '$want'"
}

[ "$(complete_line brickweave-cli --)" = "$(brickweave-cli --help | help_options | grep -- '^--' | LC_ALL=C sort -u)" ] ||
    fail "the long options offered are not those of --help"
expect "4bit-fast 4bit-slow 8bit affine " brickweave-cli art.png --mode ''
expect "flat screenblock " brickweave-cli art.png --map-layout ''
expect "huff lz77 none rle " brickweave-cli art.png --compress ''
expect "art.png sub " brickweave-cli ''
expect "art.png notes.txt sub " brickweave-cli art.png -o ''
expect "--help --version " brickweave --
expect "-platform " brickweave -p
# Every word offered is one the tool takes.
for word in $(complete_line brickweave-cli art.png --mode ''); do
    brickweave-cli "$source/examples/sample.png" --mode "$word" --recommend > /dev/null ||
        fail "the tool refuses --mode $word"
done
for option in --map-layout --compress; do
    for word in $(complete_line brickweave-cli art.png $option ''); do
        brickweave-cli "$source/examples/sample.png" --export x.c $option "$word" --recommend \
            > /dev/null || fail "the tool refuses $option $word"
    done
done
echo "the completion offers the options of --help, the words the tool takes and file names"
