#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# Writes the seed corpus of the fuzz targets into fuzz/corpus/ (committed; rerun after changing
# makecorpus.cpp). Builds makecorpus in build-fuzz/ first.
#   fuzz/make-corpus.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${BKW_FUZZ_BUILD:-$here/../build-fuzz}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target makecorpus >/dev/null
rm -rf "$here/corpus"
QT_QPA_PLATFORM=offscreen "$build/makecorpus" "$here/corpus"
