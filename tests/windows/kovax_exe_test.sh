#!/bin/sh
# Runs kovax.exe under Wine against kovax-sim on COM1 (kovax_exe.bat, in one Wine session)
# and checks what it printed.
# Usage: kovax_exe_test.sh WINEPREFIX WINE KOVAX_SIM KOVAX_EXE
set -eu
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1 wine=$2 sim=$3 exe=$4
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# Wine reaches the Unix file system as drive Z:.
bat="Z:$(printf '%s' "$here/kovax_exe.bat" | tr / '\\')"
status=0
(cd "$(dirname "$exe")" && sh "$here/with_com1.sh" "$prefix" "$wine" "$sim" cmd /c "$bat") \
  >"$out" 2>&1 || status=$?
cat "$out"
[ "$status" -eq 0 ] || { echo "kovax_exe.bat ended with $status" >&2; exit 1; }

expect() {
  grep -qF -- "$1" "$out" || { echo "not in the output: $1" >&2; exit 1; }
}
expect "library: KOVAX#DRV-QJV1.0.0"
expect "status: KOVA-QJ SIM V1.0"
expect "link: serial"
expect "port: COM1"
expect '{"family":"mifare","serial":"A1B2C3D4","type":"0400","sak":"08"}'
expect '{"family":"iso15693","uid":"11223344010104E0","dsfid":"00"}'
expect "  4: 00112233445566778899AABBCCDDEEFF"
expect '{"serial":"A1B2C3D4","blocks":[{"block":0,"data":"A1B2C3D4'
expect '{"block":1,"data":"00000000000000000000000000000000"}]}'
expect "(--sim) is not available on Windows"
expect "cannot open port COM3: no such device"
expect "port: com1"
expect "kovax.exe: every command ran"
