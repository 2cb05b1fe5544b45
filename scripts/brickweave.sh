#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# Set-up, build and run on Debian 12.
#   scripts/brickweave.sh run [PICTURE]   install what is missing, build, start the program
#   scripts/brickweave.sh test            install what is missing, build, run every test
#   scripts/brickweave.sh package         install what is missing, build, write the Debian
#                                         package build/brickweave_VERSION_ARCH.deb
#   scripts/brickweave.sh tsan            the engine's tests under ThreadSanitizer alone (the
#                                         test command runs them too)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

packages=(cmake ninja-build g++ pkg-config zlib1g-dev libisal-dev qt6-base-dev
          qt6-image-formats-plugins qt6-svg-dev libpng-dev libwmf-dev libemf2svg-dev libuemf-dev
          fontconfig fonts-dejavu-core fonts-dejavu-extra libgtest-dev libbenchmark-dev pngquant
          python3 dpkg-dev file)
# What the install tests use: the manual page reader, the desktop entry checker and MIME
# database, bash-completion, make.
install_test_packages=(groff-base man-db desktop-file-utils shared-mime-info bash-completion make)
# Installed without what they merely recommend; the test command sets them.
lean_packages=()

missing_of() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
    done
}

install_missing() {
    local missing lean
    mapfile -t missing < <(missing_of "${packages[@]}" "$@")
    mapfile -t lean < <(missing_of "${lean_packages[@]}")
    [ ${#missing[@]} -eq 0 ] && [ ${#lean[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
    echo "Installing: ${missing[*]} ${lean[*]}"
    "${apt[@]}" update -qq
    [ ${#missing[@]} -eq 0 ] || "${apt[@]}" install -y -qq "${missing[@]}"
    [ ${#lean[@]} -eq 0 ] || "${apt[@]}" install -y -qq --no-install-recommends "${lean[@]}"
}

jobs=$(nproc 2>/dev/null || echo 2)

build() {
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build build --parallel "$jobs"
}

# The engine's tests once more under ThreadSanitizer: the tile and palette phases share their work
# between threads through atomics, which the other sanitizers do not check. About a minute on two
# cores, building included.
tsan_tests() {
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBKW_ENGINE_ONLY=ON \
        -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
    cmake --build build-tsan --parallel "$jobs" --target engine_tests
    (cd build-tsan && TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" \
        ctest --output-on-failure --parallel "$jobs")
}

case "${1:-}" in
run)
    install_missing
    build
    shift
    exec build/app/brickweave "${@:-examples/sample.png}"
    ;;
test)
    # The console tests' cross compiler and emulator (the example program is freestanding and
    # needs no C library for the console), and clang with its libFuzzer runtime for the fuzz
    # targets' regression run.
    lean_packages=(gcc-arm-none-eabi libmgba-dev)
    install_missing clang libclang-rt-14-dev "${install_test_packages[@]}"
    build
    (cd build && ctest --output-on-failure --parallel "$jobs")
    # The Debian package built, installed with apt, run and removed (skipped when not root).
    status=0
    bash tests/install/deb-package.sh build . || status=$?
    [ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit "$status"
    # The engine once more under AddressSanitizer and UndefinedBehaviorSanitizer.
    cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DBKW_SANITIZE=ON -DBKW_ENGINE_ONLY=ON
    cmake --build build-sanitize --parallel "$jobs"
    (cd build-sanitize && ctest --output-on-failure --parallel "$jobs")
    tsan_tests
    # Every fuzz target once over its seed corpus (skipped where clang cannot build them).
    BKW_FUZZ_JOBS="$jobs" bash fuzz/regression.sh build-fuzz
    ;;
package)
    install_missing
    build
    (cd build && rm -f brickweave_*.deb && cpack -G DEB)
    ls build/brickweave_*.deb
    ;;
tsan)
    install_missing
    tsan_tests
    ;;
*)
    echo "usage: $0 run [PICTURE] | test | package | tsan" >&2
    exit 2
    ;;
esac
