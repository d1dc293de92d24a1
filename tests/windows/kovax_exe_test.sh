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
expect '{"family":"iso15693","uid":"11223344010104E0","uid_msb_first":"E004010144332211","dsfid":"00"}'
expect "  4: 00112233445566778899AABBCCDDEEFF"
expect '{"serial":"A1B2C3D4","blocks":[{"block":0,"data":"A1B2C3D4'
expect '{"block":1,"data":"00000000000000000000000000000000"}]}'
expect "kovax.exe has no built-in simulated reader"
expect "port: com1"
# The help names COM ports and Device Manager, and nothing of Linux.
expect "--port COMn    use the serial reader on COM port n"
expect "Device Manager"
for text in /dev/ttyS0 --sim KOVAX_QJ_COM1 pseudo-terminal; do
  if grep -qF -- "$text" "$out"; then echo "Linux words in kovax.exe's output: $text" >&2; exit 1; fi
done
# The --json runs each printed exactly one object (one line starting with "{"): scan, the
# read, the two failed opens and the help.
expect '{"error":{"code":-32,"name":"KQ_E_OPEN"'
expect '"device":"COM3"'
expect '{"error":{"code":null,"name":null,"message":"--port takes a COM port'
expect '{"help":"usage: kovax [options]'
[ "$(grep -c '^{"error"' "$out")" = 2 ] || { echo "not one JSON object per failed --json run" >&2; exit 1; }
expect "kovax.exe: every command ran"
