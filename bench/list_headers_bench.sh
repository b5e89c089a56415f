#!/usr/bin/env bash
# kvmail-cli fetch --list --headers (one session, pipelined TOP n 0) against curl fetching
# each header in a session of its own (curl -X "TOP n 0", one process per message), on one
# private Dovecot over loopback, in the same run.
# Prints our median wall time and peak memory, curl's total, and checks the targets:
# ours <= 2 s and <= 0.2x the curl loop. Exits 1 when a target is missed.
#
#   bench/list_headers_bench.sh [BUILD_DIR]   (default build/release)
#   KVMAIL_BENCH_COUNT=5000  messages in the mailbox
#   KVMAIL_BENCH_RUNS=5      runs of ours (the curl loop runs once: it takes minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${KVMAIL_BENCH_RUNS:-5}
count=${KVMAIL_BENCH_COUNT:-5000}

[ -f "$build/CMakeCache.txt" ] || cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j"${KVMAIL_BENCH_JOBS:-6}" --target kvmail-cli >/dev/null
cli=$(cd "$build" && pwd)/cli/kvmail-cli

work=$(mktemp -d /tmp/kvbench.XXXXXX)
cleanup() {
  scripts/dovecot-test stop "$work/dovecot" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
cc -O2 -o "$work/measure" bench/pop3_measure.c
scripts/dovecot-test start "$work/dovecot" --many "$count" --big-mb 1 --lifetime 3600 >/dev/null
set -a
# shellcheck disable=SC1091
. "$work/dovecot/test.env"
set +a

# curl takes the credentials from a file, never from its command line.
printf 'machine %s login %s password %s\n' "$POP3_HOST" "$USER_MANY" "$PASS_MANY" >"$work/netrc"
chmod 0600 "$work/netrc"
url="pop3://$POP3_HOST:$POP3_PORT/"

ours() {
  KVMAIL_PASSWORD=$PASS_MANY "$work/measure" "$work/ours" \
    "$cli" fetch --host "$POP3_HOST" --port "$POP3_PORT" --user "$USER_MANY" --list --headers \
    >"$work/ours.txt"
}

# One unmeasured round: Dovecot builds its indexes, and every row must name its message.
ours
[ "$(wc -l <"$work/ours.txt")" -eq "$count" ] ||
  { echo "list_headers_bench: not $count rows" >&2; exit 1; }
awk -F'\t' '$5 != "Message " $1 { bad++ } END { exit bad > 0 }' "$work/ours.txt" ||
  { echo "list_headers_bench: a row's subject is not its message's" >&2; exit 1; }
curl -sS --netrc-file "$work/netrc" -X "TOP 1 0" "$url" | grep -q '^Subject: Message 1' ||
  { echo "list_headers_bench: curl's TOP 1 0 lacks the subject" >&2; exit 1; }
rm -f "$work/ours"

for _ in $(seq 1 "$runs"); do ours; done
start=$(date +%s.%N)
for n in $(seq 1 "$count"); do
  curl -sS --netrc-file "$work/netrc" -X "TOP $n 0" "$url" >/dev/null
done
curl_wall=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f", e - s }')
# Ours once more after the curl loop, so neither side always meets the warmer server.
ours

median() { # FILE COLUMN
  cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
report=$(
  awk -v count="$count" -v runs="$((runs + 1))" -v ot="$(median "$work/ours" 1)" \
    -v om="$(median "$work/ours" 2)" -v ct="$curl_wall" 'BEGIN {
    printf "--list --headers of %d messages, Dovecot on loopback\n", count
    printf "%-44s %9s %11s\n", "", "wall (s)", "peak (MiB)"
    printf "%-44s %9.3f %11.1f\n", sprintf("kvmail-cli fetch --list --headers (median of %d)", runs), ot, om / 1024
    printf "%-44s %9.3f\n", sprintf("curl -X \"TOP n 0\", %d processes", count), ct
    r = ot / ct
    printf "time %.3f s (target <= 2): %s\n", ot, ot <= 2 ? "met" : "MISSED"
    printf "time %.4fx the curl loop (target <= 0.2): %s\n", r, r <= 0.2 ? "met" : "MISSED"
  }'
)
echo "$report"
! grep -q MISSED <<<"$report"
