#!/usr/bin/env bash
# Builds Corvane with AddressSanitizer and UndefinedBehaviorSanitizer (clang) into
# ./build-sanitize, runs every test under them, then runs each libFuzzer target for a short,
# bounded time (tools/fuzz.sh). Installs what is missing on Debian 12 / Ubuntu.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(clang libclang-rt-14-dev)
bash tools/install_missing.sh "${packages[@]}"

CC=clang CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANE_SANITIZE=ON -DCORVANE_FUZZ=ON
cmake --build build-sanitize -j "$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
# The screen reader's run on X is left to the normal build: the X and D-Bus client libraries
# it loads are not built with the sanitizers (the same test runs here offscreen).
(cd build-sanitize && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" -E _atspi)

bash tools/fuzz.sh
