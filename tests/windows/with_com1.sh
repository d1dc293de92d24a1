#!/bin/sh
# Runs a Windows program under Wine with a pseudo-terminal on COM1: either kovax-sim serving
# the reader, or ("silent") a terminal that nobody answers on. Maps COM1 to the terminal,
# runs the program, and stops whatever serves the terminal. The program's exit status is
# the result. The program finds what kovax-sim prints in the file KOVAX_SIM_OUTPUT names.
# Usage: with_com1.sh WINEPREFIX WINE (KOVAX_SIM | silent) PROGRAM [ARG...]
set -eu
prefix=$1 wine=$2 source=$3
shift 3

out=$(mktemp)
if [ "$source" = silent ]; then
  # Holds the terminal's other side open without ever reading or writing it.
  python3 -c 'import os, pty, sys, time
m, s = pty.openpty()
print(os.ttyname(s), flush=True)
time.sleep(3600)' >"$out" &
elif [ -x "$source" ]; then
  "$source" >"$out" &
else
  echo "kovax-sim not found at $source: build the Linux preset first (cmake --build --preset ci)" >&2
  exit 1
fi
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; rm -f "$out"' EXIT

pty=""
for _ in $(seq 100); do
  # The first line is the terminal's path, once it is complete.
  [ "$(wc -l <"$out")" -ge 1 ] && pty=$(head -n 1 "$out") && break
  sleep 0.05
done
[ -n "$pty" ] || { echo "no pseudo-terminal was printed" >&2; exit 1; }

# Wine's mount manager rewrites $WINEPREFIX/dosdevices/com1 from the ports it detects
# whenever a Wine session starts, unless the registry names the device for COM1.
WINEPREFIX=$prefix "$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$pty" /f >/dev/null 2>&1
WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1  # the next session starts with the new mapping
ln -sfn "$pty" "$prefix/dosdevices/com1"
status=0
KOVAX_SIM_OUTPUT=$out WINEPREFIX=$prefix "$wine" "$@" || status=$?
# End the Wine session while the terminal still exists: Wine's server may hold it as its
# controlling terminal and would take the hang-up as a request to dump its state.
WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
exit "$status"
