#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: the Linux build first, then
# the 32-bit Windows DLL and its tests under Wine (which talk to the Linux build's kovax-sim).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset ci
cmake --build --preset ci -j"$(nproc)"
ctest --preset ci -j"$(nproc)"

scripts/setup-win32.sh
cmake --preset win32
cmake --build --preset win32 -j"$(nproc)"
ctest --preset win32
