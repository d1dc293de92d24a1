#!/usr/bin/env bash
# Line coverage of the library's code by the test suite, with gcovr, in build/coverage.
# Usage: scripts/coverage.sh [folder under src/ to report, default: platform/posix] [ctest args]
set -euo pipefail
cd "$(dirname "$0")/.."
folder="${1:-platform/posix}"
shift || true
scripts/setup.sh gcovr
cmake -S . -B build/coverage -DCMAKE_BUILD_TYPE=Debug -DKQ_WERROR=ON \
  -DCMAKE_C_FLAGS=--coverage -DCMAKE_CXX_FLAGS=--coverage \
  -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage >/dev/null
cmake --build build/coverage -j"$(nproc)"
find build/coverage -name '*.gcda' -delete
(cd build/coverage && ctest -j"$(nproc)" --output-on-failure "$@")
gcovr --root . --object-directory build/coverage --filter "src/$folder/" --print-summary \
  --txt build/coverage/coverage.txt
cat build/coverage/coverage.txt
