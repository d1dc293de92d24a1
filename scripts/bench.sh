#!/usr/bin/env bash
# Builds the benchmarks (preset "bench") and prints their table: host DES against OpenSSL
# and nettle, the host's CPU time per rf_read exchange over a pseudo-terminal beside the
# exchange's wire time at 115200 baud, an exchange at kovax-sim --line-rate 9600 beside its
# wire time, the whole read of a MIFARE Classic 1K card at kovax-sim --line-rate 115200
# beside the wire time of its bytes, and the system calls of one rf_read (strace -c); then the
# library beside the minimal client of the same protocol (bench/minimal_client.c), interleaved
# in one process: CPU per exchange and the 1K read's time as ratios, with their targets, and
# the throughput of 1, 2, 4 and 8 readers in as many threads.
# Usage: scripts/bench.sh [repetitions]   (default 5; each figure is the median, with the
# range of the runs)
# The raw results stay in build/bench/results.json.
set -euo pipefail
cd "$(dirname "$0")/.."

reps="${1:-5}"
scripts/setup.sh libbenchmark-dev libssl-dev nettle-dev strace
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(nproc)" >/dev/null

results=build/bench/results.json
build/bench/bench/kq_bench --benchmark_repetitions="$reps" \
  --benchmark_out="$results" --benchmark_out_format=json >/dev/null 2>build/bench/context.txt

# System calls of 1000 rf_read exchanges: a run with 1000 reads less a run with none.
syscalls=build/bench/syscalls
mkdir -p "$syscalls"
for n in 0 1000; do
  strace -c -U name,calls -o "$syscalls/$n.txt" build/bench/bench/kq_syscalls "$n"
  strace -c -U name,calls -o "$syscalls/minimal-$n.txt" build/bench/bench/kq_syscalls "$n" minimal
done
# The library and the minimal client by turns, and the several-reader throughput.
build/bench/bench/kq_versus "$reps" >build/bench/versus.txt
build/bench/bench/kq_readers "$reps" >build/bench/readers.txt
# The same with N processes of one reader each: what N readers that share no lock reach here.
: >build/bench/processes.txt
for n in 2 4 8; do
  for ((r = 0; r < reps; ++r)); do
    for ((i = 0; i < n; ++i)); do build/bench/bench/kq_readers 1 1 1 >"build/bench/proc.$i" & done
    wait
    awk -v n="$n" -v r="$r" '{s += $4} END {printf "processes %d %d %.1f\n", n, r, s}' \
      build/bench/proc.* >>build/bench/processes.txt
    rm -f build/bench/proc.*
  done
done

python3 - "$results" "$syscalls" build/bench/versus.txt build/bench/readers.txt \
  build/bench/processes.txt <<'PY'
import json, os, statistics, sys

BAUD = 115200
doc = json.load(open(sys.argv[1]))
unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
median = {}
runs = {}  # every repetition of each benchmark, for the range
for b in doc["benchmarks"]:  # the medians; a single run has no aggregates, only itself
    if b.get("run_type") == "aggregate":
        if b.get("aggregate_name") == "median":
            median[b["run_name"]] = b
    else:
        runs.setdefault(b["run_name"], []).append(b)
for name, bs in runs.items():
    median.setdefault(name, bs[0])

def spread(prefix, value):
    """The range of value(b) over the repetitions of the benchmark named by prefix."""
    for name, bs in runs.items():
        if name.startswith(prefix):
            vs = [value(b) for b in bs]
            return min(vs), max(vs)
    return float("nan"), float("nan")

def seconds(b, key):
    return b[key] * unit[b["time_unit"]]

def find(prefix):
    for name, b in median.items():
        if name.startswith(prefix):
            return b
    sys.exit(f"bench: no result for {prefix}")

def wire(b):
    return b["line_bytes"] * 10 / BAUD  # start bit, 8 data bits, stop bit

def strace_counts(path):
    counts = {}
    for line in open(path):
        parts = line.split()
        if len(parts) == 2 and parts[1].isdigit() and parts[0] not in ("total", "syscall"):
            counts[parts[0]] = int(parts[1])
    return counts

def per_exchange(prefix):
    base = strace_counts(os.path.join(sys.argv[2], prefix + "0.txt"))
    full = strace_counts(os.path.join(sys.argv[2], prefix + "1000.txt"))
    per = {k: (full.get(k, 0) - base.get(k, 0)) / 1000 for k in set(full) | set(base)}
    per = {k: v for k, v in per.items() if v >= 0.005}
    detail = ", ".join(f"{v:.2f} {k}" for k, v in sorted(per.items(), key=lambda kv: -kv[1]))
    return sum(per.values()), detail

total, detail = per_exchange("")
min_total, min_detail = per_exchange("minimal-")
ctx = doc["context"]
reps = next(iter(median.values())).get("repetitions", 1)
load = " ".join(f"{x:.2f}" for x in ctx.get("load_avg", []))
print(f"kovax_qj benchmarks: {ctx.get('num_cpus')} CPUs at {ctx.get('mhz_per_cpu')} MHz, "
      f"load average {load or '?'} at the start; each figure the median of {reps} runs")
print()
print("DES, one call each with its own key schedule (ns per call; ratio = their time / ours)")
print(f"{'operation':<10}{'bytes':>6}{'kovax_qj':>11}{'OpenSSL':>11}{'nettle':>11}"
      f"{'OpenSSL/ours':>14}{'nettle/ours':>13}  target: faster than both")
for op in ("encrypt", "decrypt"):
    for n in (8, 8000):
        t = {impl: seconds(find(f"des/{op}/{impl}/{n}"), "cpu_time") * 1e9
             for impl in ("kovax_qj", "openssl", "nettle")}
        r1, r2 = t["openssl"] / t["kovax_qj"], t["nettle"] / t["kovax_qj"]
        verdict = "met" if r1 > 1 and r2 > 1 else "NOT met"
        print(f"{op:<10}{n:>6}{t['kovax_qj']:>11.0f}{t['openssl']:>11.0f}{t['nettle']:>11.0f}"
              f"{r1:>13.2f}x{r2:>12.2f}x  {verdict}")
print()
print("rf_read over a pseudo-terminal: CPU time of the calling process per exchange, as a share")
print(f"of the exchange's wire time at {BAUD} baud (10 bits a byte); range over the runs")
print(f"{'kovax-sim':<26}{'CPU us':>9}{'line bytes':>12}{'wire us':>10}{'share':>9}{'range':>16}"
      "  (information: the target is the minimal client's, below)")
for label, name in (("as fast as the pty goes", "exchange/rf_read/pty/"),
                    ("--line-rate 115200", "exchange/rf_read/pty_line_115200/")):
    b = find(name)
    cpu = seconds(b, "cpu_time")
    share = cpu / wire(b) * 100
    lo, hi = spread(name, lambda r: seconds(r, "cpu_time") / wire(r) * 100)
    verdict = "(bytes paced one by one)" if "line" in name else ""
    print(f"{label:<26}{cpu * 1e6:>9.1f}{b['line_bytes']:>12.1f}{wire(b) * 1e6:>10.0f}"
          f"{share:>8.2f}%{lo:>8.2f}-{hi:.2f}%  {verdict}")
print()
b = find("line_rate/rf_getport/line_9600/")
elapsed = seconds(b, "real_time")
w = b["line_bytes"] * 10 / 9600
lo, hi = spread("line_rate/rf_getport/line_9600/",
                lambda r: seconds(r, "real_time") / (r["line_bytes"] * 10 / 9600))
print(f"rf_getport at kovax-sim --line-rate 9600: {elapsed * 1e3:.1f} ms for "
      f"{b['line_bytes']:.0f} line bytes of {w * 1e3:.1f} ms wire time, "
      f"{elapsed / w:.3f}x (range {lo:.3f}-{hi:.3f}x)")
print()
print("MIFARE Classic 1K, all 64 blocks (select, then per sector one authentication and four")
print(f"reads) at kovax-sim --line-rate {BAUD}, beside the wire time of the bytes exchanged")
b = find("mifare_1k/read_64_blocks/")
elapsed = seconds(b, "real_time")
ratio = elapsed / wire(b)
lo, hi = spread("mifare_1k/read_64_blocks/", lambda r: seconds(r, "real_time") / wire(r))
rtt = seconds(find("pty/round_trip_1_byte"), "real_time")
turns = 3 * b["exchanges"]  # each exchange waits three times for the other side
floor = (wire(b) + turns * rtt) / wire(b)
print(f"{'elapsed ms':>11}{'line bytes':>12}{'wire ms':>10}{'ratio':>9}{'range':>16}"
      "  (information: the target is the minimal client's, below)")
print(f"{elapsed * 1e3:>11.1f}{b['line_bytes']:>12.0f}{wire(b) * 1e3:>10.1f}{ratio:>8.3f}x"
      f"{lo:>8.3f}-{hi:.3f}x")
print(f"(a pty round trip of one byte each way takes {rtt * 1e6:.1f} us here; {turns:.0f} turns of "
      f"the link at that price alone would take {floor:.3f}x,")
print(" a bound below what any client reaches)")
print()

print(f"system calls per rf_read exchange (strace -c, 1000 reads less none): {total:.2f}")
print(f"  {detail}")
print(f"the minimal client's: {min_total:.2f}")
print(f"  {min_detail}")
print()

# The library beside the minimal client, by turns in one process (kq_versus).
cpu, cpu_timed, onek = {}, {}, []
for line in open(sys.argv[3]):
    f = line.split()
    if f[0] in ("cpu", "cpu_timed"):
        (cpu if f[0] == "cpu" else cpu_timed).setdefault(f[1], []).append(
            (float(f[3]), float(f[4]), float(f[5])))
    elif f[0] == "1k":
        onek.append((float(f[2]), float(f[3]), float(f[4])))
nruns = len(onek)

def ratio_row(label, runs_of, unit, target):
    ratios = [x[2] for x in runs_of]
    r = statistics.median(ratios)
    ours = statistics.median(x[0] for x in runs_of)
    theirs = statistics.median(x[1] for x in runs_of)
    verdict = f"<= {target}x  " + ("met" if r <= target else "NOT met") if target else "(information)"
    print(f"{label:<26}{ours:>10.1f}{theirs:>10.1f} {unit:<3}{r:>8.3f}x"
          f"{min(ratios):>8.3f}-{max(ratios):.3f}x  {verdict}")

print("The library beside the minimal client of the same protocol (bench/minimal_client.c: one")
print("write each of the wake byte, the frame, the go-ahead and the acknowledgement, blocking")
print("reads), each with a kovax-sim of its own (they change places from run to run), in blocks")
print("by turns in one process; a run's ratio is the median over its pairs of adjacent blocks;")
print(f"median of {nruns} runs and their range")
print(f"{'figure':<26}{'library':>10}{'minimal':>10}    {'ratio':>8}{'range':>16}  target")
for name in ("rf_beep", "rf_get_status", "rf_read"):
    ratio_row(f"CPU/exchange {name}", cpu[name], "us", 1.03)
ratio_row("MIFARE 1K read, elapsed", onek, "ms", 1.005)
print("beside the minimal client under the library's time-outs (the go-ahead waited for in")
print("poll() for 20 ms, every other read on the terminal's 2 s timer):")
for name in ("rf_beep", "rf_get_status", "rf_read"):
    ratio_row(f"CPU/exchange {name}", cpu_timed[name], "us", None)
print("(CPU: this process, kovax-sim answering as fast as the terminal goes; 1K: wall time at")
print(f" kovax-sim --line-rate {BAUD}, {wire(find('mifare_1k/read_64_blocks/')) * 1e3:.1f} ms of wire time; absolute shares of the")
print(f" wire time: the library's rf_read CPU {statistics.median(x[0] for x in cpu['rf_read']) / wire(find('exchange/rf_read/pty/')) / 1e4:.2f} %, "
      f"the minimal client's {statistics.median(x[1] for x in cpu['rf_read']) / wire(find('exchange/rf_read/pty/')) / 1e4:.2f} %)")
print()

# Several readers, one thread each (kq_readers).
rates = {}
for line in open(sys.argv[4]):
    f = line.split()
    rates.setdefault(int(f[1]), []).append(float(f[3]))
one = statistics.median(rates[1])
print(f"rf_get_status with N kovax-sim readers at --line-rate {BAUD}, one thread each: exchanges")
print(f"per second of all threads, median of {len(rates[1])} runs; target >= 0.9 x N x one reader's")
print(f"{'readers':>8}{'exchanges/s':>13}{'range':>18}{'/ (N x one)':>13}  verdict")
procs = {}
for line in open(sys.argv[5]):
    f = line.split()
    procs.setdefault(int(f[1]), []).append(float(f[3]))
for n in sorted(rates):
    r = statistics.median(rates[n])
    share = r / (n * one)
    print(f"{n:>8}{r:>13.1f}{min(rates[n]):>9.1f}-{max(rates[n]):.1f}{share:>12.2f}x  "
          f"{'met' if share >= 0.9 else 'NOT met'}")
print("(information: N processes with one reader each, which share no lock)")
for n in sorted(procs):
    r = statistics.median(procs[n])
    print(f"{n:>8}{r:>13.1f}{min(procs[n]):>9.1f}-{max(procs[n]):.1f}{r / (n * one):>12.2f}x")
PY
