#!/bin/sh
# Makes the Wine prefix $1 when it does not exist yet (no display, no Mono or Gecko prompts:
# the caller sets WINEDEBUG and WINEDLLOVERRIDES).
set -eu
prefix=$1
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  WINEPREFIX=$prefix wineboot -i >/dev/null 2>&1 || true
  WINEPREFIX=$prefix wineserver -w
fi
[ -d "$prefix/dosdevices" ] || { echo "wine prefix $prefix was not made" >&2; exit 1; }
