# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# Shared by the install tests: failing with a message, and the option names of a --help text
# and of a manual page's OPTIONS section, one a line, to compare the two.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Skipped (ctest's SKIP_RETURN_CODE) with the reason.
skip() {
    echo "SKIPPED: $*" >&2
    exit 77
}

# The names of an option line's head ("  -t, --tiles N    text..." gives -t and --tiles).
option_names() {
    sed -E 's/^ +//; s/ {2,}.*//' | tr ',' '\n' | awk 'NF { print $1 }'
}

# The options that --help lists: the lines that start with an indented dash.
help_options() {
    grep -E '^ {2,6}-' | option_names
}

# The options of a page's OPTIONS section: the tags of its tagged paragraphs, fonts dropped.
page_options() {
    awk '/^\.SH / { inside = ($0 == ".SH OPTIONS") } inside && tag { print; tag = 0 }
         inside && $0 == ".TP" { tag = 1 }' "$1" |
        sed -E 's/\\f[BIRP]//g; s/\\-/-/g' | option_names
}

# A file's modification time to the nanosecond.
mtime() {
    stat -c %y "$1"
}

# Sets the files' modification times ten seconds back, so that a file touched next is newer
# than each of them even where the file system's clock moves in coarse steps.
backdate() {
    touch -d "@$(($(date +%s) - 10))" "$@"
}
