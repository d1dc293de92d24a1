#!/usr/bin/env bash
# Runs libFuzzer targets for a given time, ASan and UBSan on, every finding fatal.
# Usage: scripts/fuzz.sh TARGET|all SECONDS [libFuzzer option...]
#   TARGET: serial_reply, hid_reply, exports, text, serial_pty, or one of the tool's parsers
#   (dump_file, key_file, hex_arg); "all" runs them all side by side. serial_pty drives the
#   real POSIX serial code over a pseudo-terminal.
# Builds the fuzz preset first. Each target starts from its committed seeds (fuzz/corpus/
# TARGET, never written) and grows its own corpus in build/fuzz/corpus/TARGET; a crash, a
# failed check or a hang (an input running 10 s) leaves its input in build/fuzz/artifacts/.
# Prints one line per target: "fuzz TARGET: N executions in S s, corpus C inputs, ok|FAILED".
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET|all SECONDS [option...] (targets: serial_reply hid_reply" \
       "exports text serial_pty dump_file key_file hex_arg)" >&2
  exit 2
fi
target=$1 seconds=$2
shift 2
case "$seconds" in '' | *[!0-9]*) echo "scripts/fuzz.sh: SECONDS must be a number" >&2; exit 2 ;; esac
for option in "$@"; do
  case "$option" in -*) ;; *) echo "scripts/fuzz.sh: $option is not a libFuzzer option" >&2; exit 2 ;; esac
done
all=(serial_reply hid_reply exports text serial_pty dump_file key_file hex_arg capture_file)
if [ "$target" = all ]; then
  targets=("${all[@]}")
else
  case " ${all[*]} " in *" $target "*) targets=("$target") ;;
    *) echo "scripts/fuzz.sh: no fuzz target $target" >&2; exit 2 ;; esac
fi

# Quiet unless the build fails.
if ! out=$( (cmake --preset fuzz && cmake --build --preset fuzz -j"$(nproc)") 2>&1); then
  echo "$out" >&2
  exit 1
fi

build=build/fuzz
mkdir -p "$build/artifacts" "$build/logs"
run_one() {
  local t=$1
  shift
  mkdir -p "$build/corpus/$t"
  local started=$SECONDS status=ok
  # -timeout: one input may take 10 s at most (the reader's clock is virtual, so only a
  # loop that never ends takes long; serial_pty's device plays at most 200 ms and then hangs
  # up); -max_len: room for the longest export sequences.
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" "$@" \
      "$build/corpus/$t" "fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1; then
    status=FAILED
  fi
  local execs corpus
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log")
  corpus=$(find "$build/corpus/$t" -type f | wc -l)
  echo "fuzz $t: ${execs:-0} executions in $((SECONDS - started)) s, corpus $corpus inputs, $status"
  grep -h '^kq-fuzz:' "$build/logs/$t.log" | sed "s/^kq-fuzz:/fuzz $t:/" || true
  if [ "$status" != ok ]; then
    grep -E "ERROR|SUMMARY|check failed|^    #[0-9] " "$build/logs/$t.log" | head -20 >&2 || true
    return 1
  fi
}

pids=()
for t in "${targets[@]}"; do
  run_one "$t" "$@" &
  pids+=($!)
done
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=1; done
exit $failed
