#!/usr/bin/env bash
# Builds the library and runs the demo: against a reader on USB or COM1 when one answers
# (set KOVAX_QJ_COM1 to its device), else against the simulated reader of kovax-sim.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" >/dev/null
exec build/default/kovax-demo build/default/kovax-sim
