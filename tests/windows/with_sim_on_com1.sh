#!/bin/sh
# Runs a Windows program under Wine with kovax-sim serving the reader on COM1:
# starts the simulator, maps COM1 to the pseudo-terminal it prints, runs the program, and
# stops the simulator. The program's exit status is the result.
# Usage: with_sim_on_com1.sh KOVAX_SIM WINEPREFIX WINE PROGRAM [ARG...]
set -eu
sim=$1 prefix=$2 wine=$3
shift 3
if [ ! -x "$sim" ]; then
  echo "kovax-sim not found at $sim: build the Linux preset first (cmake --build --preset ci)" >&2
  exit 1
fi
out=$(mktemp)
"$sim" >"$out" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -f "$out"' EXIT
pty=""
for _ in $(seq 100); do
  # The first line is the path, once it is complete.
  [ "$(wc -l <"$out")" -ge 1 ] && pty=$(head -n 1 "$out") && break
  sleep 0.05
done
[ -n "$pty" ] || { echo "kovax-sim printed no pseudo-terminal" >&2; exit 1; }
# Wine's mount manager rewrites $WINEPREFIX/dosdevices/com1 from the ports it detects
# whenever a Wine session starts, unless the registry names the device for COM1.
WINEPREFIX=$prefix "$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$pty" /f >/dev/null 2>&1
WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1  # the next session starts with the new mapping
ln -sfn "$pty" "$prefix/dosdevices/com1"
WINEPREFIX=$prefix "$wine" "$@"
