#!/usr/bin/env bash
# The mailbox window on the index benchmark's generated Maildir (100,000 messages unless
# KVMAIL_BENCH_COUNT says otherwise): KVMAIL_BENCH_RUNS runs (default 5) of
# bench_mailbox_window, each a fresh process on the indexed Maildir, then one run with a
# background fetch of 1,000 new messages written on the fetch's thread, and one of the
# window's own 收取 of 1,000 messages from a private Dovecot (scripts/dovecot-test, user
# syncbench; KVMAIL_BENCH_POP3=0 leaves it out); the median of each figure, and every run's
# line.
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
pop3=
if [ "${KVMAIL_BENCH_POP3:-1}" != 0 ]; then
  work=$(mktemp -d "${KVMAIL_BENCH_TMP:-/tmp}/kvmailboxbench.XXXXXX")
  cleanup() {
    scripts/dovecot-test stop "$work/dovecot" >/dev/null 2>&1 || true
    rm -rf "$work"
  }
  trap cleanup EXIT
  scripts/dovecot-test start "$work/dovecot" --many 10 --big-mb 1 --lifetime 3600 >/dev/null
  scripts/dovecot-test fill "$work/dovecot" syncbench 1000
  pop3=$(set -a; . "$work/dovecot/test.env"; set +a
         KVMAIL_PASSWORD=$PASS_SYNC "$program" "$maildir" --pop3 "$POP3_HOST" "$POP3_PORT" syncbench)
  echo "pop3: $pop3" >&2
  # What the sync delivered (tagged names) and its UID record go again.
  find "$maildir/new" "$maildir/cur" -name '*,U=*' -delete
  rm -f "$maildir/.kvmail-uidl" "$maildir/.kvmail-uidl.new" "$maildir/.kvmail-uidl.lock"
  "$build/cli/kvmail-cli" index --maildir "$maildir" >/dev/null
fi
printf '%s\n' "${lines[@]}" | python3 -c '
import statistics, sys
runs = [dict(kv.split("=") for kv in line.split()) for line in sys.stdin if line.strip()]
keys = ["rows", "first_ms", "end_ms", "sort_ms", "peak_mb"]
print("median of %d runs: " % len(runs) +
      " ".join("%s=%s" % (k, statistics.median(float(r[k]) for r in runs)) for k in keys))
'
echo "$fetch"
[ -z "$pop3" ] || echo "$pop3"
