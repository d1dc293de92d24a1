#!/usr/bin/env bash
# Capture and replay end to end: kovax --capture and KOVAX_QJ_CAPTURE against kovax-sim (on a
# pseudo-terminal, and as hidraw devices over FUSE where it can mount them), the files read by
# tshark with the kovax dissector, and kovax-sim --replay serving them back.
# Usage: capture_test.sh KOVAX KOVAX_SIM DISSECTOR HID_SESSION
# (HID_SESSION: kq-hid-session, a HID client whose reply time-out is set with usb_set_timeouts)
set -euo pipefail
kovax=$1
sim=$2
dissector=$3
hid_session=$4
work=$(mktemp -d /tmp/kq-capture-XXXXXX)
pids=()
mounts=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for m in "${mounts[@]}"; do fusermount3 -u "$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# start_sim NAME ARGS...: kovax-sim in the background; its first line (the terminal, or the
# first hidraw device) in $first, its pid in $sim_pid, its standard error in $work/NAME.err.
start_sim() {
  local name=$1
  shift
  exec {fd}< <(exec "$sim" "$@" 2>"$work/$name.err")
  sim_pid=$!
  pids+=("$sim_pid")
  read -r -t 10 first <&$fd || fail "kovax-sim $* did not start: $(cat "$work/$name.err")"
}
# stop_sim: SIGTERM, then its exit status in $sim_exit.
stop_sim() {
  kill -TERM "$sim_pid"
  sim_exit=0
  wait "$sim_pid" || sim_exit=$?
}
# not_asked NAME: kovax-sim --replay (its standard error in $work/NAME.err) said that captured
# commands were never asked for, and nothing else, and exited 1.
not_asked() {
  local err=$work/$1.err
  [ "$sim_exit" = 1 ] || fail "$1: kovax-sim --replay exit $sim_exit with commands never asked for, not 1"
  grep -Eqx "kovax-sim: --replay: [0-9]+ of the capture's [0-9]+ commands were not asked for" "$err" &&
    [ "$(wc -l < "$err")" = 1 ] || fail "$1: commands never asked for: $(cat "$err")"
  echo "   $(cat "$err")"
}
# diverged NAME CAPTURED RECEIVED: kovax-sim --replay (its standard error in $work/NAME.err)
# reported one divergence, the captured and the received command in hex, and exited 1.
diverged() {
  local err=$work/$1.err
  [ "$sim_exit" = 1 ] || fail "$1: kovax-sim --replay exit $sim_exit after a divergence, not 1"
  [ "$(grep -c "differs from the capture" "$err")" = 1 ] || fail "$1: not one divergence: $(cat "$err")"
  grep -Eq '^kovax-sim: --replay: command [0-9]+ differs from the capture \(code, length, payload\)$' \
    "$err" || fail "$1: divergence line: $(cat "$err")"
  grep -qx "  captured: $2" "$err" || fail "$1: captured frame not shown: $(cat "$err")"
  grep -qx "  received: $3" "$err" || fail "$1: received frame not shown: $(cat "$err")"
  echo "   $(sed -n 1p "$err")"
}
have_tshark=1
command -v tshark >/dev/null || have_tshark=0
tshark_fields() {  # FILE FILTER FIELD...
  local file=$1 filter=$2
  shift 2
  local args=()
  for f in "$@"; do args+=(-e "$f"); done
  tshark -n -2 -X lua_script:"$dissector" -r "$file" -Y "$filter" -T fields "${args[@]}" 2>/dev/null
}

keys=(--key 3C5A7E9B1D2F --key FFFFFFFFFFFF)  # the first is wrong: both go on the line

echo "== kovax --capture: the file is made before the reader is opened"
set +e
"$kovax" --capture "$work/no/such/dir/x.pcapng" info > /dev/null 2> "$work/bad.err"
code=$?
set -e
[ $code = 2 ] || fail "--capture into a missing folder: exit $code, not 2"
grep -q "cannot create the capture file" "$work/bad.err" || fail "no message: $(cat "$work/bad.err")"
"$kovax" --show-keys info > /dev/null 2>&1 && fail "--show-keys alone was taken"

echo "== kovax --capture against kovax-sim on a pseudo-terminal"
start_sim serial
pty=$first
# One session in one file: the commands of one kovax run.
"$kovax" --port "$pty" --capture "$work/serial.pcapng" mf read 4 "${keys[@]}" > "$work/read.out"
"$kovax" --port "$pty" --capture "$work/shown.pcapng" --show-keys mf read 4 "${keys[@]}" >/dev/null
stop_sim
mode=$(stat -c %a "$work/serial.pcapng")
[ "$mode" = 600 ] || fail "capture file mode $mode, not 600"
# The key is in the file only when asked for.
key_in() { od -An -tx1 -v "$1" | tr -d ' \n' | grep -qi 3c5a7e9b1d2f; }
key_in "$work/serial.pcapng" && fail "the key is in the capture in the clear"
key_in "$work/shown.pcapng" || fail "--show-keys: the key is not in the capture"
echo "   0600, key masked (shown with --show-keys)"

if [ $have_tshark = 1 ]; then
  echo "== tshark with the kovax dissector"
  names=$(tshark_fields "$work/serial.pcapng" "kovax.command" kovax.command_name | sort -u | tr '\n' ' ')
  for want in rf_get_status rf_request rf_anticoll rf_select; do
    [[ " $names " == *" $want "* ]] || fail "tshark names: $names (no $want)"
  done
  # Every key-carrying frame is flagged masked, every other check verified; every reply is
  # paired with its command, and each command with its reply.
  bad=$(tshark_fields "$work/serial.pcapng" "kovax.check_ok == 0 && kovax.masked == 0" frame.number)
  [ -z "$bad" ] || fail "frames with a wrong check: $bad"
  masked=$(tshark_fields "$work/serial.pcapng" "kovax.masked == 1" kovax.command_name | head -n1)
  [ -n "$masked" ] || fail "no frame flagged masked"
  unpaired=$(tshark_fields "$work/serial.pcapng" "kovax.from_reader == 1 && !kovax.request_in" frame.number)
  [ -z "$unpaired" ] || fail "replies without their command: $unpaired"
  unpaired=$(tshark_fields "$work/serial.pcapng" "kovax.from_reader == 0 && !kovax.reply_in" frame.number)
  [ -z "$unpaired" ] || fail "commands without their reply: $unpaired"
  status=$(tshark_fields "$work/serial.pcapng" "kovax.status == 0" kovax.result | sort -u)
  [ "$status" = KQ_OK ] || fail "status 0 shown as: $status"
  echo "   commands named: $names"

  echo "== the three serial checks and a doubled DLE, on known frames"
  want=$(python3 "$(dirname "$0")/check_modes.py" "$work/checks.pcapng")
  got=$(tshark_fields "$work/checks.pcapng" "kovax" kovax.check_ok | tr '\n' ' ' | sed 's/ $//')
  [ "$got" = "$want" ] || fail "check_ok of the known frames: $got, not $want"
  payload=$(tshark_fields "$work/checks.pcapng" "frame.number == 7" kovax.payload)
  [ "$payload" = "01:10" ] || [ "$payload" = "0110" ] || fail "unstuffed payload $payload, not 01 10"

  echo "== a damaged reply is flagged by the dissector"
  start_sim damaged --damage-checks 1 --after-commands 2
  "$kovax" --port "$first" --capture "$work/damaged.pcapng" info >/dev/null
  stop_sim
  bad=$(tshark_fields "$work/damaged.pcapng" "kovax.check_ok == 0" frame.number | wc -l)
  [ "$bad" = 1 ] || fail "$bad frames flagged with a wrong check, not 1"
  tshark -n -2 -X lua_script:"$dissector" -r "$work/damaged.pcapng" -z expert 2>/dev/null |
    grep -q "Check field wrong" || fail "no expert note on the damaged check"
else
  echo "   tshark is missing (scripts/setup.sh installs it): the dissector is not tested" >&2
  exit 1
fi

echo "== kovax-sim --replay: the same commands print the same"
start_sim replay --replay "$work/serial.pcapng"
"$kovax" --port "$first" mf read 4 "${keys[@]}" > "$work/replayed.out" || fail "replayed kovax failed"
stop_sim
[ "$sim_exit" = 0 ] || fail "kovax-sim --replay exit $sim_exit: $(cat "$work/replay.err")"
cmp -s "$work/read.out" "$work/replayed.out" || fail "replayed output differs: $(diff "$work/read.out" "$work/replayed.out")"

echo "== kovax-sim --replay: a different command is a divergence"
start_sim diverge --replay "$work/serial.pcapng"
"$kovax" --port "$first" mf read 5 "${keys[@]}" > /dev/null 2>&1 && fail "kovax succeeded after a divergence"
stop_sim
diverged diverge "46 01 04" "46 01 05"

echo "== fewer commands than captured is reported too"
# The first of the two keys only: the captured session up to that key's refusal.
start_sim short --replay "$work/serial.pcapng"
"$kovax" --port "$first" mf read 4 "${keys[@]:0:2}" >/dev/null 2>&1 &&
  fail "kovax succeeded with the wrong key alone"
stop_sim
not_asked short

# HID: the library's own capture (KOVAX_QJ_CAPTURE) of a reader on hidraw devices.
if [ -e /dev/fuse ] && command -v fusermount3 >/dev/null; then
  echo "== KOVAX_QJ_CAPTURE with a HID reader (kovax-sim --hidraw)"
  mkdir -p "$work/hid"
  mounts+=("$work/hid")
  if start_sim hid --hidraw "$work/hid" 2>/dev/null; then
    dev=$first
    KOVAX_QJ_HIDRAW=$dev KOVAX_QJ_COM1=$work/none KOVAX_QJ_CAPTURE=$work/hid.pcapng \
      "$kovax" scan > "$work/hid-first.out" || fail "kovax scan on HID"
    stop_sim
    [ "$(stat -c %a "$work/hid.pcapng")" = 600 ] || fail "HID capture mode not 600"
    names=$(tshark_fields "$work/hid.pcapng" "kovax.link == 1 && kovax.command" kovax.command_name | sort -u | tr '\n' ' ')
    [[ " $names " == *" rf_request "* ]] || fail "HID capture names: $names"
    bad=$(tshark_fields "$work/hid.pcapng" "kovax.check_ok == 0" frame.number)
    [ -z "$bad" ] || fail "HID frames with a wrong check: $bad"
    start_sim hidreplay --replay "$work/hid.pcapng" --hidraw "$work/hid"
    KOVAX_QJ_HIDRAW=$first KOVAX_QJ_COM1=$work/none "$kovax" scan > "$work/hid-replayed.out" \
      || fail "kovax scan on the replayed HID reader"
    stop_sim
    [ "$sim_exit" = 0 ] || fail "HID replay exit $sim_exit: $(cat "$work/hidreplay.err")"
    cmp -s "$work/hid-first.out" "$work/hid-replayed.out" || fail "HID replay output differs"
    echo "   commands named: $names; replayed the same"

    echo "== kovax-sim --replay --hidraw: a different command is a divergence, as on serial"
    # After a divergence nothing more is answered: the client's reply time-out is shortened
    # to 100 ms (three tries), so its beep ends in KQ_E_TIMEOUT (-17) at once, not in 15 s.
    start_sim hidsession --hidraw "$work/hid"
    KOVAX_QJ_HIDRAW=$first KOVAX_QJ_COM1=$work/none KOVAX_QJ_CAPTURE=$work/beep.pcapng \
      "$hid_session" 100 5 > "$work/beep.out" || fail "HID session: $(cat "$work/beep.out")"
    stop_sim
    start_sim hiddiverge --replay "$work/beep.pcapng" --hidraw "$work/hid"
    set +e
    KOVAX_QJ_HIDRAW=$first KOVAX_QJ_COM1=$work/none timeout 10 "$hid_session" 100 6 \
      > "$work/diverged.out"
    code=$?
    set -e
    stop_sim
    [ $code = 1 ] && [ "$(cat "$work/diverged.out")" = "rf_beep: -17" ] ||
      fail "HID client after a divergence: exit $code, $(cat "$work/diverged.out")"
    diverged hiddiverge "36 02 05 00" "36 02 06 00"
    start_sim hidshort --replay "$work/beep.pcapng" --hidraw "$work/hid"  # the open alone
    KOVAX_QJ_HIDRAW=$first KOVAX_QJ_COM1=$work/none timeout 10 "$hid_session" 100 ||
      fail "HID client of the open alone"
    stop_sim
    not_asked hidshort

    echo "== the same reports in a usbmon capture (no device descriptors in it)"
    python3 "$(dirname "$0")/usbmon_from_capture.py" "$work/hid.pcapng" "$work/usb.pcap"
    usb_names=$(tshark_fields "$work/usb.pcap" "kovax.command" kovax.command_name | sort -u | tr '\n' ' ')
    [ "$usb_names" = "$names" ] || fail "usbmon names: $usb_names, not $names"
    unpaired=$(tshark_fields "$work/usb.pcap" "kovax.from_reader == 1 && !kovax.request_in" frame.number)
    [ -z "$unpaired" ] || fail "usbmon replies without their command: $unpaired"
    bad=$(tshark_fields "$work/usb.pcap" "kovax.check_ok == 0" frame.number)
    [ -z "$bad" ] || fail "usbmon frames with a wrong check: $bad"
  else
    echo "   kovax-sim --hidraw cannot mount here: the HID capture is not tested"
  fi
fi
echo "capture and replay: all passed"
