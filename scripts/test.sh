#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: the Linux build first, then
# the reliability runs (sanitizers, valgrind, fuzzing), then the 32-bit and 64-bit Windows
# DLLs with kovax.exe and their tests under Wine (which talk to the Linux build's kovax-sim),
# and last the Windows release archive made from both and its check.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset ci
cmake --build --preset ci -j"$(nproc)"
ctest --preset ci -j"$(nproc)"

# The Debian packages: built from a clean copy, linted, installed, checked and purged again.
scripts/deb-test.sh

# Reliability: the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# the end-to-end tests under valgrind, the tests under ThreadSanitizer, and each fuzz target
# for 60 seconds (side by side).
cmake --preset asan
cmake --build --preset asan -j"$(nproc)"
ctest --preset asan -j"$(nproc)"
valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite -q \
  build/ci/tests/kq_e2e_tests --gtest_brief=1
# ThreadSanitizer: the unit, component and end-to-end tests, among them the thread stress test
# (readers of their own and a shared one in twelve threads).
cmake --preset tsan
cmake --build --preset tsan -j"$(nproc)"
ctest --preset tsan -j"$(nproc)"
scripts/fuzz.sh all 60

scripts/setup-win32.sh
cmake --preset win32
cmake --build --preset win32 -j"$(nproc)"
ctest --preset win32
# The win64 build packs the release from both builds, so it comes second.
cmake --preset win64
cmake --build --preset win64 -j"$(nproc)"
ctest --preset win64
