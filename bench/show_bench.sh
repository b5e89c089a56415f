#!/usr/bin/env bash
# kvmail-cli show, as text and as --json, beside gmime_peer (GMime parsing each file and
# decoding every leaf part) on the files of the MIME benchmark: wall time and peak memory of
# each in a new process, as a user runs it. Medians of rounds whose order of sides rotates.
# bench/show_report.py prints the table and checks the targets (exit 1 when one is missed).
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
if [ ! -f "$data/.complete-2" ]; then
  "$build/bench/mime_gen" "$data"
  touch "$data/.complete-2"
fi

work=$(mktemp -d /tmp/kvshow.XXXXXX)
trap 'rm -rf "$work"' EXIT
find "$data/folder" -name '*.eml' | sort | awk -v n="$folder_files" 'NR <= n' >"$work/folder.list"
inputs=(big_mixed_100mb qp_html_20mb qp_html_100mb text_100mb parts_10000 parts_10000_long headers_50000 folder start)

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
  [ "$round" -gt 0 ] || rm -f "$work"/*.{big_mixed_100mb,qp_html_20mb,qp_html_100mb,text_100mb,parts_10000,parts_10000_long,headers_50000,folder,start}
done

sizes=()
for input in "${inputs[@]}"; do
  case $input in
    folder) sizes+=("$(xargs stat -c %s <"$work/folder.list" | sort -n | tail -1)") ;;
    start) sizes+=(0) ;;
    *) sizes+=("$(stat -c %s "$data/$input.eml")") ;;
  esac
done
python3 bench/show_report.py "$work" "$folder_files" "${inputs[*]}" "${sizes[*]}"
