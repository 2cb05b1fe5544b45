#!/bin/bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# Builds the fuzz targets and runs each once over its seed corpus (fuzz/corpus/<target>/) and
# the inputs that once failed (fuzz/regressions/<target>/): a check that none of them crashes,
# leaks, hangs or breaks an invariant any more; not a fuzzing run.
# Without clang++ and its libFuzzer runtime (Debian: clang, libclang-rt-14-dev) it says so and
# succeeds.
#   fuzz/regression.sh [BUILD_FOLDER]     (default: build-fuzz beside the sources)
# BKW_FUZZ_JOBS sets the build's parallel jobs (default 2).
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-fuzz}
targets=(fuzz_picture fuzz_job fuzz_weights fuzz_options fuzz_tilephase fuzz_gbastreams)

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz regression: skipped (clang++ not found; install clang and libclang-rt-14-dev)"
    exit 0
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' \
    >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
    >/dev/null 2>&1; then
    echo "fuzz regression: skipped (clang++ cannot link libFuzzer; install libclang-rt-14-dev)"
    exit 0
fi

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if ! cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER=clang++ \
    >"$probe/configure.log" 2>&1; then
    cat "$probe/configure.log"
    echo "fuzz regression: the fuzz targets do not configure"
    exit 1
fi
if ! cmake --build "$build" -j "${BKW_FUZZ_JOBS:-2}" --target "${targets[@]}" \
    >"$probe/build.log" 2>&1; then
    tail -n 40 "$probe/build.log"
    echo "fuzz regression: the fuzz targets do not build"
    exit 1
fi

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$here/lsan.supp
failed=0
for target in "${targets[@]}"; do
    inputs=("$here/corpus/$target")
    [ -d "$here/regressions/$target" ] && inputs+=("$here/regressions/$target")
    count=$(find "${inputs[@]}" -type f | wc -l)
    start=$SECONDS
    # -runs=0: every corpus file once, no mutation. Artifacts of a failure go to the build folder.
    if timeout 300 "$build/$target" -runs=0 -timeout=60 -rss_limit_mb=3072 \
        -artifact_prefix="$build/regression-$target-" "${inputs[@]}" >"$probe/$target.log" 2>&1; then
        echo "fuzz regression: $target: $count inputs, no failure ($((SECONDS - start)) s)"
    else
        tail -n 60 "$probe/$target.log"
        echo "fuzz regression: $target: FAILED on its corpus"
        failed=1
    fi
done
exit $failed
