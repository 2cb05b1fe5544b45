#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# Mutation check of the fast tile pass: each row of the table below is a one-line change of the
# fast code that would make it part from the plain pass (engine/reference) on some picture. Each
# is applied in turn to a copy of the committed tree, the engine's tests are built and run, and
# a mutant that every test survives is reported. The last line is "mutants: K killed of N"; the
# status is 0 only when every mutant was killed.
#
#   scripts/mutants.sh [--keep DIR] [--only NAME]
#
# --keep DIR builds in DIR (kept, so a second run only builds what a mutant changes); --only NAME
# runs that row alone; BKW_JOBS=N builds with N jobs (default: one per core). Needs git, cmake,
# ninja, a C++ compiler, GoogleTest and perl.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
work=""
only=""
while [ $# -gt 0 ]; do
    case "$1" in
    --keep) work=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) echo "usage: $0 [--keep DIR] [--only NAME]" >&2; exit 2 ;;
    esac
done
if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
jobs=${BKW_JOBS:-$(nproc 2>/dev/null || echo 2)}

# name ;; file ;; which occurrence ;; text ;; replacement
table=$(cat <<'EOF'
turned-away-not-less ;; engine/tilepass.cpp ;; 1 ;; fromTurnedAway = turnedAway - 1; ;; fromTurnedAway = turnedAway;
lost-best-distance-dropped ;; engine/tilepass.cpp ;; 1 ;; others = ofBestEntry ? others : std::min(others, best); ;; others = others;
tried-distance-dropped ;; engine/tilepass.cpp ;; 1 ;; seen.add(d, t == c); ;; (void)d;
tried-mirrored-distance-dropped ;; engine/tilepass.cpp ;; 2 ;; seen.add(d, t == c); ;; (void)d;
outside-reach-one-larger ;; engine/tilepass.cpp ;; 1 ;; : beyond - 1); ;; : beyond);
changed-outside-one-larger ;; engine/tilepass.cpp ;; 2 ;; : beyond - 1); ;; : beyond);
changed-forgets-old-reach ;; engine/tilepass.cpp ;; 1 ;; std::min(lastResults[j].reach, beyond ;; (beyond
gate-at-equality ;; engine/tilepass.cpp ;; 1 ;; if (estimated > best) { ;; if (estimated >= best) {
mirrored-gate-at-equality ;; engine/tilepass.cpp ;; 1 ;; if (estimated <= best) { ;; if (estimated < best) {
within-reach-one-larger ;; engine/tilepass.cpp ;; 1 ;; if (best <= reach) { ;; if (best <= reach + 1) {
exact-cell-promises-reach ;; engine/tilepass.cpp ;; 2 ;; return {e, best, best}; ;; return {e, best, best == 0 ? UINT32_MAX : best};
entries-not-remade-at-the-edge ;; engine/tilepass.cpp ;; 1 ;; t >= made || std::memcmp ;; t > made || std::memcmp
green-window-one-larger ;; engine/tilesearch.cpp ;; 1 ;; reach = 256 * (d + 1) * (d + 1); ;; reach = 256 * (d + 1) * (d + 1) + 1;
flag-bound-doubled ;; engine/tilesearch.h ;; 1 ;; a ^ b)) << 20; ;; a ^ b)) << 21;
flag-bound-one-pixel-short ;; engine/tilepass.cpp ;; 1 ;; if (bound >= limit) { ;; if (bound + (1u << 20) > limit) {
flag-bound-unmirrored-mask ;; engine/tilepass.cpp ;; 1 ;; flagBound(cellFlags.o[0], entry.o[m]) ;; flagBound(cellFlags.o[0], entry.o[0])
kept-entry-ignores-moves ;; engine/tilepass.cpp ;; 1 ;; return m_sums.sameCentroid[k] && !m_sort.touched[k]; ;; return m_sums.sameCentroid[k];
resum-keeps-left-weight ;; engine/tilepass.cpp ;; 1 ;; acc.Weight -= gone.Weight; ;; acc.Weight -= 0;
worst-tile-last-of-ties ;; engine/tilepass.cpp ;; 1 ;; if (acc.WorstDistance < r.best) { ;; if (acc.WorstDistance <= r.best) {
merged-worst-last-of-ties ;; engine/tilepass.cpp ;; 1 ;; if (acc.WorstDistance < part.WorstDistance) { ;; if (acc.WorstDistance <= part.WorstDistance) {
EOF
)

# The committed tree, as a fresh clone has it.
src="$work/src"
rm -rf "$src"
mkdir -p "$src"
git -C "$here" archive HEAD | tar -x -C "$src"
build="$work/build"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBKW_ENGINE_ONLY=ON >/dev/null

run_tests() {
    cmake --build "$build" --parallel "$jobs" --target engine_tests >"$work/build.log" 2>&1 || return 2
    timeout 600 "$build/tests/engine/engine_tests" --gtest_brief=1 >"$work/test.log" 2>&1
}

# Replaces the given occurrence of text in file; fails when there is no such occurrence.
mutate() {
    perl -e '
        my ($file, $n, $from, $to) = @ARGV;
        local $/;
        open(my $in, "<", $file) or die "$file: $!\n";
        my $t = <$in>;
        close($in);
        my $pos = -1;
        for (1 .. $n) {
            $pos = index($t, $from, $pos + 1);
            die "$file: occurrence $n of \"$from\" not found\n" if $pos < 0;
        }
        substr($t, $pos, length($from)) = $to;
        open(my $out, ">", $file) or die "$file: $!\n";
        print $out $t;
    ' "$@"
}

if ! run_tests; then
    echo "the unchanged tree fails its own tests; see $work" >&2
    trap - EXIT
    exit 1
fi

killed=0
total=0
survivors=()
while IFS= read -r row; do
    [ -n "$row" ] || continue
    name=${row%% ;; *}; rest=${row#* ;; }
    file=${rest%% ;; *}; rest=${rest#* ;; }
    nth=${rest%% ;; *}; rest=${rest#* ;; }
    from=${rest%% ;; *}; to=${rest#* ;; }
    [ -z "$only" ] || [ "$only" = "$name" ] || continue
    total=$((total + 1))
    cp "$src/$file" "$work/original"
    if ! mutate "$src/$file" "$nth" "$from" "$to"; then
        echo "$name: its text is no longer in $file (the table is stale)"
        survivors+=("$name")
        continue
    fi
    set +e
    run_tests
    status=$?
    set -e
    cp "$work/original" "$src/$file"
    case $status in
    0) echo "$name: survives every test ($file: $from -> $to)"; survivors+=("$name") ;;
    2) echo "$name: does not build (the table is stale)"; survivors+=("$name") ;;
    *) echo "$name: killed ($(grep -m1 -o '^\[  FAILED  \] [A-Za-z0-9_.]*' "$work/test.log" |
           sed 's/^\[  FAILED  \] //'))"; killed=$((killed + 1)) ;;
    esac
done <<<"$table"
# The sources as they were, for a kept folder's next run.
cmake --build "$build" --parallel "$jobs" --target engine_tests >/dev/null 2>&1 || true

echo "mutants: $killed killed of $total"
[ "$killed" -eq "$total" ]
