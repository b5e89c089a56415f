#!/usr/bin/env bash
# The mailbox window on the index benchmark's generated Maildir (100,000 messages unless
# KVMAIL_BENCH_COUNT says otherwise): KVMAIL_BENCH_RUNS runs (default 5) of
# bench_mailbox_window, each a fresh process on the indexed Maildir, then one run with a
# background fetch of 1,000 new messages; the median of each figure, and every run's line.
#   bench/mailbox_bench.sh BUILD_DIR        (a release build: cmake --preset release)
# The corpus is made by bench/index_gen.py in KVMAIL_BENCH_DATA (default
# BUILD_DIR/bench/mailbox-data) and indexed once by kvmail-cli index, in a cache folder of
# its own beside it; the window runs offscreen.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$1
count=${KVMAIL_BENCH_COUNT:-100000}
runs=${KVMAIL_BENCH_RUNS:-5}
data=${KVMAIL_BENCH_DATA:-$build/bench/mailbox-data}
maildir=$data/maildir-$count
export XDG_CACHE_HOME=$data/cache
export QT_QPA_PLATFORM=offscreen QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu LANGUAGE=zh_CN
program=$build/bench/bench_mailbox_window
[ -x "$program" ] || { echo "$0: no $program: build with the benchmarks" >&2; exit 1; }
if [ ! -d "$maildir/cur" ]; then
  echo "making $count messages in $maildir" >&2
  python3 bench/index_gen.py "$maildir" "$count"
fi
"$build/cli/kvmail-cli" index --maildir "$maildir" >&2
lines=()
for run in $(seq "$runs"); do
  line=$("$program" "$maildir")
  echo "run $run: $line" >&2
  lines+=("$line")
done
fetch=$("$program" "$maildir" --fetch 1000)
echo "fetch: $fetch" >&2
# The fetch's files are gone again; the index follows.
"$build/cli/kvmail-cli" index --maildir "$maildir" >/dev/null
printf '%s\n' "${lines[@]}" | python3 -c '
import statistics, sys
runs = [dict(kv.split("=") for kv in line.split()) for line in sys.stdin if line.strip()]
keys = ["rows", "first_ms", "end_ms", "sort_ms", "peak_mb"]
print("median of %d runs: " % len(runs) +
      " ".join("%s=%s" % (k, statistics.median(float(r[k]) for r in runs)) for k in keys))
'
echo "$fetch"
