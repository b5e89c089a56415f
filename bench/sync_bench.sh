#!/usr/bin/env bash
# kvmail-cli sync against its peers on one private Dovecot over loopback, runs alternating:
#   sync of 5,000 messages of 2-20 KB into an empty Maildir  vs  mpop into an empty Maildir
#                                                           vs  curl, one process per message
#   sync of one 100 MB message into an empty Maildir         vs  curl RETR of it
# Prints the median wall time and peak memory (/usr/bin/time: "Maximum resident set size")
# of each and checks the targets: small messages <= 1.0x mpop and <= 0.1x curl one per
# process; the large one <= 1.2x curl's time and peak memory <= 1.5x the message. Exits 1 when
# a target is missed.
#
#   bench/sync_bench.sh [BUILD_DIR]     (default build/release)
#   KVMAIL_BENCH_RUNS=5 (sync and mpop), KVMAIL_BENCH_CURL_RUNS=1 (5,000 processes each)
#   KVMAIL_BENCH_COUNT=5000, KVMAIL_BENCH_BIG_MB=100
#
# mpop is a benchmark peer only and CI does not run this script, so scripts/bootstrap does not
# install it. Install it with:  sudo apt-get install --no-install-recommends mpop
# Every Maildir is written under /tmp (KVMAIL_BENCH_TMP to change it): all sides pay for the
# same disk's fsync.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${KVMAIL_BENCH_RUNS:-5}
curl_runs=${KVMAIL_BENCH_CURL_RUNS:-1}
count=${KVMAIL_BENCH_COUNT:-5000}
big_mb=${KVMAIL_BENCH_BIG_MB:-100}

command -v mpop >/dev/null || { echo "sync_bench: mpop is not installed (see the header)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "sync_bench: /usr/bin/time is missing (Debian package time)" >&2; exit 2; }
[ -f "$build/CMakeCache.txt" ] || cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target kvmail-cli >/dev/null
cli=$(cd "$build" && pwd)/cli/kvmail-cli

work=$(mktemp -d "${KVMAIL_BENCH_TMP:-/tmp}/kvsyncbench.XXXXXX")
cleanup() {
  scripts/dovecot-test stop "$work/dovecot" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
scripts/dovecot-test start "$work/dovecot" --many 10 --big-mb "$big_mb" --lifetime 3600 >/dev/null
scripts/dovecot-test fill "$work/dovecot" syncbench "$count"
set -a
# shellcheck disable=SC1091
. "$work/dovecot/test.env"
set +a
user=syncbench
url="pop3://$POP3_HOST:$POP3_PORT"

# Credentials from files, never on a command line.
printf '%s\n' "$PASS_SYNC" >"$work/pass-sync"
printf 'machine %s login %s password %s\n' "$POP3_HOST" "$user" "$PASS_SYNC" >"$work/netrc-sync"
printf 'machine %s login %s password %s\n' "$POP3_HOST" "$USER_BIG" "$PASS_BIG" >"$work/netrc-big"
cat >"$work/mpoprc" <<EOF
defaults
tls off
auth user
keep on
only_new on
received_header off
account bench
host $POP3_HOST
port $POP3_PORT
user $user
passwordeval cat $work/pass-sync
delivery maildir $work/md-mpop
uidls_file $work/mpop-uidls
EOF
chmod 0600 "$work"/pass-sync "$work"/netrc-* "$work/mpoprc"
mkdir -p "$work/run" # the current folder of every run

measure() { # OUTFILE COMMAND...: appends "wall-seconds peak-KiB"
  local out=$1
  shift
  (cd "$work/run" && /usr/bin/time -o "$work/time.tmp" -f '%e %M' "$@" >/dev/null)
  cat "$work/time.tmp" >>"$out"
}
ours_small() {
  rm -rf "$work/md-ours"
  KVMAIL_PASSWORD=$PASS_SYNC measure "$work/t_ours_small" \
    "$cli" sync --host "$POP3_HOST" --port "$POP3_PORT" --user "$user" --maildir "$work/md-ours"
}
mpop_small() {
  rm -rf "$work/md-mpop" "$work/mpop-uidls"
  mkdir -p "$work/md-mpop"/{tmp,new,cur}
  measure "$work/t_mpop_small" mpop -C "$work/mpoprc" -q bench
}
curl_small() {
  rm -rf "$work/md-curl"
  mkdir -p "$work/md-curl"
  measure "$work/t_curl_small" bash -c '
    for i in $(seq 1 "$1"); do
      curl -sS --netrc-file "$2" -o "$3/$i" "$4/$i" || exit 1
    done' curl-loop "$count" "$work/netrc-sync" "$work/md-curl" "$url"
}
ours_big() {
  rm -rf "$work/md-big"
  KVMAIL_PASSWORD=$PASS_BIG measure "$work/t_ours_big" \
    "$cli" sync --host "$POP3_HOST" --port "$POP3_PORT" --user "$USER_BIG" --maildir "$work/md-big"
}
curl_big() {
  measure "$work/t_curl_big" curl -sS --netrc-file "$work/netrc-big" -o "$work/curl-big.eml" "$url/1"
}

# One unmeasured round: Dovecot builds its indexes, and every side must deliver the same.
ours_small && mpop_small && ours_big && curl_big
[ "$(find "$work/md-ours/new" -type f | wc -l)" -eq "$count" ] ||
  { echo "sync_bench: kvmail-cli delivered other than $count messages" >&2; exit 1; }
sums() { find "$1" -type f -exec md5sum {} + | cut -d' ' -f1 | sort; }
cmp -s <(sums "$work/md-ours/new") <(sums "$work/md-mpop") ||
  { echo "sync_bench: mpop delivered other files than kvmail-cli" >&2; exit 1; }
cmp -s "$(find "$work/md-big/new" -type f)" <(tr -d '\r' <"$work/curl-big.eml") ||
  { echo "sync_bench: our large message differs from curl's with CR LF as LF" >&2; exit 1; }
rm -f "$work"/t_*

for i in $(seq 1 "$runs"); do
  if ((i % 2)); then
    ours_small; mpop_small; ours_big; curl_big
  else
    mpop_small; ours_small; curl_big; ours_big
  fi
done
for i in $(seq 1 "$curl_runs"); do curl_small; done
[ "$(find "$work/md-curl" -type f | wc -l)" -eq "$count" ] ||
  { echo "sync_bench: curl fetched other than $count messages" >&2; exit 1; }

median() { # FILE COLUMN
  cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
spread() { # FILE: fastest and slowest wall time
  cut -d' ' -f1 "$1" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }'
}
big_size=$(stat -c %s "$work/curl-big.eml")
small_bytes=$(cat "$work"/md-curl/* | wc -c)
largest=$(find "$work/md-curl" -type f -printf '%s\n' | sort -n | tail -1)
report=$(
  awk -v runs="$runs" -v cruns="$curl_runs" -v count="$count" -v big="$big_size" \
    -v sbytes="$small_bytes" -v largest="$largest" \
    -v os="$(median "$work/t_ours_small" 1)" -v osm="$(median "$work/t_ours_small" 2)" \
    -v ms="$(median "$work/t_mpop_small" 1)" -v msm="$(median "$work/t_mpop_small" 2)" \
    -v cs="$(median "$work/t_curl_small" 1)" -v csm="$(median "$work/t_curl_small" 2)" \
    -v ob="$(median "$work/t_ours_big" 1)" -v obm="$(median "$work/t_ours_big" 2)" \
    -v cb="$(median "$work/t_curl_big" 1)" -v cbm="$(median "$work/t_curl_big" 2)" \
    -v oss="$(spread "$work/t_ours_small")" -v mss="$(spread "$work/t_mpop_small")" \
    -v obs="$(spread "$work/t_ours_big")" -v cbs="$(spread "$work/t_curl_big")" 'BEGIN {
    mib = 1024 * 1024
    printf "sync on loopback, Dovecot; medians of %d alternating runs (curl one per process: %d)\n", runs, cruns
    printf "%-44s %9s %15s %11s\n", "", "wall (s)", "fastest-slowest", "peak (MiB)"
    printf "%-44s %9.2f %15s %11.1f\n", sprintf("kvmail-cli sync, %d msgs (%.1f MiB)", count, sbytes / mib), os, oss, osm / 1024
    printf "%-44s %9.2f %15s %11.1f\n", "mpop", ms, mss, msm / 1024
    printf "%-44s %9.2f %15s %11.1f\n", "curl, one process per message", cs, "", csm / 1024
    printf "%-44s %9.2f %15s %11.1f\n", sprintf("kvmail-cli sync, 1 msg of %.1f MiB", big / mib), ob, obs, obm / 1024
    printf "%-44s %9.2f %15s %11.1f\n", "curl RETR", cb, cbs, cbm / 1024
    r1 = os / ms; r2 = os / cs; r3 = ob / cb; r4 = obm * 1024 / big; r5 = osm * 1024 / largest
    printf "small: %.2fx mpop (target <= 1.0): %s\n", r1, r1 <= 1.0 ? "met" : "MISSED"
    printf "small: %.3fx curl one per process (target <= 0.1): %s\n", r2, r2 <= 0.1 ? "met" : "MISSED"
    printf "large: %.2fx curl RETR (target <= 1.2): %s\n", r3, r3 <= 1.2 ? "met" : "MISSED"
    printf "large: peak memory %.2fx the message (target <= 1.5): %s\n", r4, r4 <= 1.5 ? "met" : "MISSED"
    printf "small: peak memory %.1f MiB, %.0fx the largest message (%d bytes); see docs/performance.md\n", osm / 1024, r5, largest
  }'
)
echo "$report"
! grep -q MISSED <<<"$report"
