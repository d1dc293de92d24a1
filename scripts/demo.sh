#!/usr/bin/env bash
# Builds the library and the kovax tool and runs a short kovax session: against the reader
# on the serial device KOVAX_QJ_COM1 names when it is set, or an attached reader that
# answers (USB HID, then COM1), reading only; else against the built-in simulated reader
# (kovax --sim), whose card it reads, dumps and writes back.
set -euo pipefail
cd "$(dirname "$0")/.."

# Only a compiler, CMake, make and pkg-config are installed (scripts/test.sh installs what
# the tests need); the build is of kovax alone, without the tests, its progress shown.
scripts/setup.sh --demo
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DKQ_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo --target kovax -j"$(nproc)"
echo
kovax=build/demo/tools/kovax
dump=build/demo/demo-card.json

run() {
  echo "\$ kovax $*"
  "$kovax" "$@"
  echo
}

if [ -n "${KOVAX_QJ_COM1:-}" ]; then
  run --port "$KOVAX_QJ_COM1" info
  run --port "$KOVAX_QJ_COM1" scan
elif "$kovax" info >/dev/null 2>&1; then  # a reader is attached and answers
  run info
  run scan
else
  run --sim info
  run --sim scan
  run --sim mf read 0 4
  run --sim mf dump -o "$dump"
  run --sim mf restore "$dump"
fi
