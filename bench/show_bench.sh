#!/usr/bin/env bash
# kvmail-cli show, as text and as --json, beside gmime_peer (GMime parsing each file and
# decoding every leaf part) on the files of the MIME benchmark: wall time and peak memory of
# each in a new process, as a user runs it. Medians of rounds whose order of sides rotates.
# Exits 1 when a target is missed: show <= 1.0x GMime's time, peak <= 2.0x the message.
#   bench/show_bench.sh [BUILD_DIR]        (default build/release)
# KVMAIL_BENCH_RUNS          rounds (default 5), after one unmeasured round
# KVMAIL_BENCH_FOLDER_FILES  folder files, one process each on both sides (default 1000)
# KVMAIL_SHOW_CLI            another kvmail-cli to measure (an earlier build, say)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${KVMAIL_BENCH_RUNS:-5}
folder_files=${KVMAIL_BENCH_FOLDER_FILES:-1000}
[ -f "$build/CMakeCache.txt" ] || cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j6 --target kvmail-cli mime_gen gmime_peer bench_measure >/dev/null
cli=${KVMAIL_SHOW_CLI:-$build/cli/kvmail-cli}
peer=$build/bench/gmime_peer
measure=$build/bench/bench_measure
data=$build/bench/mime-data
if [ ! -f "$data/.complete" ]; then
  "$build/bench/mime_gen" "$data"
  touch "$data/.complete"
fi

work=$(mktemp -d /tmp/kvshow.XXXXXX)
trap 'rm -rf "$work"' EXIT
find "$data/folder" -name '*.eml' | sort | awk -v n="$folder_files" 'NR <= n' >"$work/folder.list"
inputs=(big_mixed_100mb qp_html_20mb parts_10000 headers_50000 folder start)

# One side on one input; "start" is a process that only starts (no file).
run() {
  local side=$1 input=$2 cmd
  case $side in
    text) cmd=("$cli" show) ;;
    json) cmd=("$cli" show --json) ;;
    gmime) cmd=("$peer") ;;
  esac
  if [ "$input" = start ]; then
    [ "$side" = gmime ] || cmd=("$cli" --version)
    "$measure" "$work/$side.$input" "${cmd[@]}" >/dev/null
  elif [ "$input" = folder ]; then
    # wait4 of xargs reports the largest of its children's peaks.
    "$measure" "$work/$side.$input" xargs -n1 "${cmd[@]}" <"$work/folder.list" >/dev/null
  else
    "$measure" "$work/$side.$input" "${cmd[@]}" "$data/$input.eml" >/dev/null
  fi
}

sides=(text json gmime)
for round in $(seq 0 "$runs"); do
  for input in "${inputs[@]}"; do
    for k in 0 1 2; do run "${sides[$(((round + k) % 3))]}" "$input"; done
  done
  # The first round warms the page cache and checks that every side runs; it is not counted.
  [ "$round" -gt 0 ] || rm -f "$work"/*.{big_mixed_100mb,qp_html_20mb,parts_10000,headers_50000,folder,start}
done

sizes=()
for input in "${inputs[@]}"; do
  case $input in
    folder) sizes+=("$(xargs stat -c %s <"$work/folder.list" | sort -n | tail -1)") ;;
    start) sizes+=(0) ;;
    *) sizes+=("$(stat -c %s "$data/$input.eml")") ;;
  esac
done
python3 - "$work" "$folder_files" "${inputs[*]}" "${sizes[*]}" <<'PY'
import statistics, sys
work, folder_files, inputs, sizes = sys.argv[1], sys.argv[2], sys.argv[3].split(), sys.argv[4].split()
def read(side, input):
    rows = [line.split() for line in open(f"{work}/{side}.{input}")]
    return statistics.median(float(r[0]) for r in rows), statistics.median(int(r[1]) for r in rows) / 1024
print(f"runs: {len(open(f'{work}/text.start').readlines())}; folder: {folder_files} files, "
      "one process each; peak x size: of the largest file")
print(f"{'input':<16} {'MB':>7} {'text s':>8} {'json s':>8} {'GMime s':>8} {'text/G':>7} {'json/G':>7}"
      f" {'text MiB':>9} {'json MiB':>9} {'GMime MiB':>9} {'x size':>11}")
missed = []
for input, size in zip(inputs, map(int, sizes)):
    (tt, tm), (gt, gm) = read("text", input), read("gmime", input)
    jt, jm = read("json", input) if input != "start" else (tt, tm)
    xs = f"{tm * 2**20 / size:.2f} {jm * 2**20 / size:.2f}" if size else "-"
    print(f"{input:<16} {size / 1e6:>7.1f} {tt:>8.3f} {jt:>8.3f} {gt:>8.3f} {tt / gt:>7.2f} {jt / gt:>7.2f}"
          f" {tm:>9.1f} {jm:>9.1f} {gm:>9.1f} {xs:>11}")
    if input == "start":
        continue
    if max(tt, jt) > gt:
        missed.append(f"{input}: time {max(tt, jt) / gt:.2f}x GMime")
    if max(tm, jm) * 2**20 > 2.0 * size:
        missed.append(f"{input}: peak {max(tm, jm) * 2**20 / size:.2f}x the message")
for m in missed:
    print("missed:", m)
sys.exit(1 if missed else 0)
PY
