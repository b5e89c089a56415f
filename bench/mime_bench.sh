#!/usr/bin/env bash
# Builds and runs the MIME parse benchmark: our parser beside GMime 3 on the same generated
# files, then the peak memory and the wall time of single parses in new processes, then the
# ratios against the targets.
#   bench/mime_bench.sh [BUILD_DIR]        (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
[ -f "$build/CMakeCache.txt" ] || cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target mime_gen bench_mime
data="$build/bench/mime-data"
if [ ! -f "$data/.complete-2" ]; then
  "$build/bench/mime_gen" "$data"
  touch "$data/.complete-2"
fi
out="$build/bench/mime.json"
"$build/bench/bench_mime" --data="$data" --benchmark_repetitions=7 \
  --benchmark_report_aggregates_only=true --benchmark_out="$out" --benchmark_out_format=json
for f in big_mixed_100mb.eml parts_10000.eml headers_50000.eml qp_html_20mb.eml; do
  "$build/bench/bench_mime" --peak-rss "$data/$f"
done | tee "$build/bench/mime-rss.txt"
# Inputs parsed in well under the ~10 ms a process takes to start are left out here.
for pair in big_mixed_10mb:big_mixed_100mb qp_html_2mb:qp_html_20mb parts_1000:parts_10000; do
  "$build/bench/bench_mime" --cold-time "$data/${pair%%:*}.eml" "$data/${pair##*:}.eml"
done | tee "$build/bench/mime-cold.txt"
python3 bench/mime_report.py "$out" "$build/bench/mime-rss.txt" "$build/bench/mime-cold.txt"
