#!/usr/bin/env bash
# The driver in Debian's pcscd with the PC/SC clients people use, against four kovax-sim
# readers: a client connecting as soon as pcscd lists the reader, pcsc_scan (readers and
# only their slots, ATRs, a card leaving and coming back), opensc-tool (ATR, APDUs), pyscard
# sessions (CPU card APDUs, MIFARE Classic storage-card commands, a quiet session, out/in
# and a reconnect, a second client's unpower, an Ultralight, the whole 7-byte UIDs of an
# Ultralight and a CPU card) and scriptor on a SAM slot. pcscd runs in a private mount namespace with its own /run/pcscd,
# so a system pcscd is neither disturbed nor used.
#
# usage: pcscd_test.sh DRIVER KOVAX_SIM PYTHON
# Exits 77 (skipped) with one line when pcscd cannot run here.
set -euo pipefail

driver=$(realpath "$1") sim=$(realpath "$2") python=$3
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "SKIP: $*"; exit 77; }

for tool in pcscd pcsc_scan opensc-tool scriptor unshare; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
done
"$python" -c "import smartcard" 2>/dev/null || skip "$python has no pyscard (python3-pyscard)"

if [[ "${KQ_PCSC_NAMESPACE:-}" != 1 ]]; then
  export KQ_PCSC_NAMESPACE=1
  if unshare -m --propagation private true 2>/dev/null; then
    exec unshare -m --propagation private "$0" "$@"
  elif unshare -r -m --propagation private true 2>/dev/null; then
    exec unshare -r -m --propagation private "$0" "$@"
  fi
  skip "no private mount namespace for pcscd (unshare -m needs root or user namespaces)"
fi

# pcscd's socket and pid file live in /run/pcscd: a tmpfs of this namespace only.
if [[ -d /run/pcscd ]]; then
  mount -t tmpfs tmpfs /run/pcscd 2>/dev/null || skip "cannot mount a tmpfs on /run/pcscd"
else
  mount -t tmpfs tmpfs /run 2>/dev/null || skip "cannot mount a tmpfs on /run"
  mkdir /run/pcscd
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  umount "$work/conf" "$work/hid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$work"/*.log; do echo "---- $f"; tail -n 40 "$f"; done
  exit 1
}

# Waits up to $1 seconds for the command in the rest of the arguments to succeed.
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}

# Reader A: the simulator's default field (an ISO 14443-4 card first) and SAM slot 2, on
# HID (a hidraw file of the simulator's) where kovax-sim can serve one here, else serial.
# Reader B: only a MIFARE Classic 1K card in the field, serial.
link_a=serial
if "$sim" --help 2>&1 | grep -q -- "--hidraw DIR"; then
  mkdir "$work/hid"
  "$sim" --hidraw "$work/hid" --control "$work/field-a" >"$work/sim-a.log" 2>&1 &
  sim_a=$!
  hid_ready() { head -n 1 "$work/sim-a.log" | grep -q hidraw && [[ -e "$(head -n 1 "$work/sim-a.log")" ]]; }
  if wait_for 30 hid_ready; then
    link_a=HID
    pids+=("$sim_a")
  else
    echo "note: kovax-sim could not serve a hidraw file here; reader A is serial"
    kill "$sim_a" 2>/dev/null || true
    wait "$sim_a" 2>/dev/null || true
    rm -f "$work/field-a"
  fi
fi
if [[ $link_a == serial ]]; then
  "$sim" --control "$work/field-a" >"$work/sim-a.log" 2>&1 &
  pids+=($!)
fi
"$sim" --cpu-card none --type-b none --iso15693 none --icode none --srix4k none \
  --at88rf020 none --at080 none >"$work/sim-b.log" 2>&1 &
pids+=($!)
# Reader C: only a MIFARE Ultralight in the field, no SAM, no contact card: one slot.
"$sim" --no-card --new-card ul:04112233445566 --cpu-card none --type-b none --iso15693 none \
  --icode none --srix4k none --at88rf020 none --at080 none --sam-slots none --no-contact-card \
  >"$work/sim-c.log" 2>&1 &
pids+=($!)
# Reader D: only an ISO 14443-4 card with a 7-byte UID, one slot.
"$sim" --no-card --cpu-card 04A1B2C3D4E5F6 --type-b none --iso15693 none --icode none \
  --srix4k none --at88rf020 none --at080 none --sam-slots none --no-contact-card \
  >"$work/sim-d.log" 2>&1 &
pids+=($!)
pty_of() { head -n 1 "$work/sim-$1.log" | grep -q '^/'; }
wait_for 30 pty_of a || fail "kovax-sim A printed no terminal"
wait_for 30 pty_of b || fail "kovax-sim B printed no terminal"
wait_for 30 pty_of c || fail "kovax-sim C printed no terminal"
wait_for 30 pty_of d || fail "kovax-sim D printed no terminal"
pty_a=$(head -n 1 "$work/sim-a.log")
pty_b=$(head -n 1 "$work/sim-b.log")
pty_c=$(head -n 1 "$work/sim-c.log")
pty_d=$(head -n 1 "$work/sim-d.log")

# pcscd numbers the readers in the order it reads the folder: on a tmpfs, usually the
# newest file first, so reader A is reader 0 (the test looks its number up all the same).
mkdir "$work/conf"
mount -t tmpfs tmpfs "$work/conf" 2>/dev/null || true
printf 'FRIENDLYNAME "KOVAX QJ D"\nDEVICENAME %s\nLIBPATH %s\n' "$pty_d" "$driver" >"$work/conf/d"
printf 'FRIENDLYNAME "KOVAX QJ C"\nDEVICENAME %s\nLIBPATH %s\n' "$pty_c" "$driver" >"$work/conf/c"
printf 'FRIENDLYNAME "KOVAX QJ B"\nDEVICENAME %s\nLIBPATH %s\n' "$pty_b" "$driver" >"$work/conf/b"
printf 'FRIENDLYNAME "KOVAX QJ A"\nDEVICENAME %s\nLIBPATH %s\n' "$pty_a" "$driver" >"$work/conf/a"

pcscd -f ${KQ_PCSCD_DEBUG:+-d} -c "$work/conf" >"$work/pcscd.log" 2>&1 &
pcscd_pid=$!
pids+=("$pcscd_pid")
# A client that connects as soon as pcscd lists reader A (as a socket-activated pcscd is
# met at its start), while pcscd is still opening the reader's other slots.
"$python" "$here/pcscd_sessions.py" early "KOVAX QJ A" >"$work/early.log" 2>&1 &
early=$!

# ---- pcsc_scan -r lists both readers, three slots each (the field, SAM slot 2, the contact slot)
both_listed() {
  kill -0 "$pcscd_pid" 2>/dev/null || fail "pcscd stopped"
  timeout 20 pcsc_scan -r >"$work/readers.log" 2>&1 || true
  grep -Eq "KOVAX QJ A [0-9]{2} 02" "$work/readers.log" &&
    grep -Eq "KOVAX QJ B [0-9]{2} 02" "$work/readers.log" &&
    grep -Eq "KOVAX QJ D [0-9]{2} 00" "$work/readers.log"
}
wait_for 60 both_listed || fail "pcsc_scan -r does not list both readers with three slots"
grep -Eq "KOVAX QJ C [0-9]{2} 00" "$work/readers.log" || fail "pcsc_scan -r does not list reader C"
grep -Eq "KOVAX QJ D [0-9]{2} 00" "$work/readers.log" || fail "pcsc_scan -r does not list reader D"
! grep -Eq "KOVAX QJ [ABCD] [0-9]{2} 0[3-9]|KOVAX QJ [CD] [0-9]{2} 01" "$work/readers.log" ||
  fail "pcsc_scan -r lists slots the readers do not have"
echo "ok   pcsc_scan -r lists four readers with only their slots (A on $link_a, B, C and D serial)"
wait "$early" || fail "the client that connected at pcscd's start failed: $(cat "$work/early.log")"
sed 's/^/     /' "$work/early.log"
# pcscd names a reader's slots "<FRIENDLYNAME> <reader number> <slot number>".
reader_a=$(grep -Eo "KOVAX QJ A [0-9]{2}" "$work/readers.log" | head -n 1)
reader_b=$(grep -Eo "KOVAX QJ B [0-9]{2}" "$work/readers.log" | head -n 1)
reader_c=$(grep -Eo "KOVAX QJ C [0-9]{2}" "$work/readers.log" | head -n 1)
reader_d=$(grep -Eo "KOVAX QJ D [0-9]{2}" "$work/readers.log" | head -n 1)

# ---- pcsc_scan shows the cards, then reader A's card leaving and coming back
stdbuf -oL pcsc_scan -n >"$work/scan.log" 2>&1 &
scan=$!
pids+=("$scan")
states() { awk '/Reader [0-9]+:/ {r = $0} /Card state/ {print r " | " $0}' "$work/scan.log"; }
count() { states | grep -c "$1" || true; }
shows() { grep -q "$1" "$work/scan.log"; }
wait_for 60 shows "ATR: 3B 85 80 01 4B 51 2D 43 50 20" || fail "pcsc_scan shows no CPU card ATR"
wait_for 60 shows "ATR: 3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A" ||
  fail "pcsc_scan shows no MIFARE Classic ATR"
wait_for 60 shows "ATR: 3B 68 00 32 4B 51 2D 53 41 4D 90 00" || fail "pcsc_scan shows no SAM ATR"
echo "ok   pcsc_scan shows the CPU card, the MIFARE card and the SAM"
inserted=$(count "$reader_a 00 | .*Card inserted")
gone=$(count "$reader_a 00 | .*Card removed")
echo out >"$work/field-a"
removed() { (($(count "$reader_a 00 | .*Card removed") > gone)); }
wait_for 60 removed || fail "pcsc_scan does not see reader A's card leave"
echo in >"$work/field-a"
back() { (($(count "$reader_a 00 | .*Card inserted") > inserted)); }
wait_for 60 back || fail "pcsc_scan does not see reader A's card come back"
(($(grep -c "ATR: 3B 85 80 01 4B 51 2D 43 50 20" "$work/scan.log") >= 2)) ||
  fail "pcsc_scan shows no ATR for the card that came back"
echo "ok   pcsc_scan sees the card leave and come back"
kill "$scan" 2>/dev/null || true

# ---- opensc-tool: reader A's slot 0 by its number
opensc-tool --list-readers >"$work/opensc-readers.log" 2>&1 || true
index=$(grep -F "$reader_a 00" "$work/opensc-readers.log" | awk '{print $1; exit}')
[[ -n "$index" ]] || fail "opensc-tool does not list $reader_a 00"
opensc-tool --reader "$index" --atr >"$work/opensc-atr.log" 2>&1 || fail "opensc-tool --atr failed"
grep -qi "3b:85:80:01:4b:51:2d:43:50:20" "$work/opensc-atr.log" || fail "opensc-tool shows another ATR"
opensc-tool --reader "$index" --send-apdu 00:A4:04:0C:09:A0:00:00:00:03:86:98:07:01 \
  --send-apdu 00:A4:00:0C:02:00:15 --send-apdu 00:B0:00:00:12 >"$work/opensc-apdu.log" 2>&1 ||
  fail "opensc-tool --send-apdu failed"
grep -q "48 45 4C 4C 4F 20 46 52 4F 4D 20 45 46 20 30 30 HELLO FROM EF 00" "$work/opensc-apdu.log" || fail "opensc-tool did not read EF 0015"
echo "ok   opensc-tool reads the ATR and EF 0015 (reader $index)"

# ---- pyscard: both readers, each with its own card
"$python" "$here/storage_session.py" "$reader_a 00" "$reader_b 00" >"$work/pyscard.log" 2>&1 ||
  fail "the pyscard session failed"
sed 's/^/     /' "$work/pyscard.log"

# ---- pyscard: a quiet session, out/in and a reconnect, an unpower, on reader A's slot 00
"$python" "$here/pcscd_sessions.py" sessions "$reader_a 00" "$work/field-a" "$work/sim-a.log" \
  >"$work/sessions.log" 2>&1 || fail "the pyscard sessions failed: $(cat "$work/sessions.log")"
sed 's/^/     /' "$work/sessions.log"
"$python" "$here/pcscd_sessions.py" ultralight "$reader_c 00" >"$work/ultralight.log" 2>&1 ||
  fail "the Ultralight session failed: $(cat "$work/ultralight.log")"
sed 's/^/     /' "$work/ultralight.log"
# The whole UIDs (7 bytes: the Ultralight of reader C, the CPU card of reader D), each
# followed by an APDU of the card's session.
"$python" "$here/pcscd_sessions.py" whole-uids "$reader_c 00" 04112233445566 FFB0000404 \
  "$reader_d 00" 04A1B2C3D4E5F6 00A4040C09A00000000386980701 >"$work/uids.log" 2>&1 ||
  fail "the whole UIDs are not all there: $(cat "$work/uids.log")"
sed 's/^/     /' "$work/uids.log"

# ---- scriptor: SAM slot 2 of reader A is PC/SC slot 1
scriptor -r "$reader_a 01" "$here/sam.script" >"$work/scriptor.log" 2>&1 || fail "scriptor failed"
# scriptor breaks the answer after 16 bytes.
grep -q "< 48 45 4C 4C 4F 20 46 52 4F 4D 20 45 46 20 30 30" "$work/scriptor.log" &&
  grep -q "^31 35 90 00 : Normal processing" "$work/scriptor.log" ||
  fail "scriptor did not read the SAM's EF 0015"
echo "ok   scriptor runs its APDUs in the SAM slot"

# ---- a reader.conf entry whose DEVICENAME is missing stops pcscd at its start (as the
# docs say; the reason they recommend /dev/serial/by-id/ names)
mkdir "$work/missing"
printf 'FRIENDLYNAME "KOVAX QJ M"\nDEVICENAME %s\nLIBPATH %s\n' "$work/no-such-port" "$driver" \
  >"$work/missing/m"
kill "$pcscd_pid" 2>/dev/null || true
wait "$pcscd_pid" 2>/dev/null || true
if timeout 20 pcscd -f -c "$work/missing" >"$work/pcscd-missing.log" 2>&1; then
  fail "pcscd started with a missing DEVICENAME"
fi
echo "ok   pcscd stops at its start when a DEVICENAME is missing"
echo "all passed"
