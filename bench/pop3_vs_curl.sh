#!/usr/bin/env bash
# Our POP3 client against curl on one private Dovecot over loopback, runs alternating:
#   kvmail-cli fetch --retr 1 of a 100 MB message   vs  curl pop3://.../1
#   kvmail-cli fetch --list of 100,000 messages     vs  curl pop3://.../
# Prints the median wall time and peak memory of each and checks the targets:
# download <= 1.2x curl's wall time and <= 1.5x the message size in peak memory;
# list <= 1.2x curl's wall time. Exits 1 when a target is missed.
#
#   bench/pop3_vs_curl.sh [BUILD_DIR]     (default build/release; KVMAIL_BENCH_RUNS=7,
#                                          KVMAIL_BENCH_JOBS=6 build jobs)
# KVMAIL_BENCH_BASE=OTHER_BUILD_DIR adds that build's --retr to the same rounds (before and
# after a change, in one run); it is only reported, never checked.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${KVMAIL_BENCH_RUNS:-7}
big_mb=${KVMAIL_BENCH_BIG_MB:-100}
many=${KVMAIL_BENCH_MANY:-100000}

[ -f "$build/CMakeCache.txt" ] || cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j"${KVMAIL_BENCH_JOBS:-6}" --target kvmail-cli >/dev/null
cli=$(cd "$build" && pwd)/cli/kvmail-cli
base=${KVMAIL_BENCH_BASE:-}
[ -z "$base" ] || base=$(cd "$base" && pwd)/cli/kvmail-cli

work=$(mktemp -d /tmp/kvbench.XXXXXX)
cleanup() {
  scripts/dovecot-test stop "$work/dovecot" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
cc -O2 -o "$work/measure" bench/pop3_measure.c
scripts/dovecot-test start "$work/dovecot" --many "$many" --big-mb "$big_mb" --lifetime 3600 >/dev/null
set -a
# shellcheck disable=SC1091
. "$work/dovecot/test.env"
set +a

# curl takes the credentials from a file, never from its command line.
printf 'machine %s login %s password %s\n' "$POP3_HOST" "$USER_BIG" "$PASS_BIG" >"$work/netrc-big"
printf 'machine %s login %s password %s\n' "$POP3_HOST" "$USER_MANY" "$PASS_MANY" >"$work/netrc-many"
chmod 0600 "$work"/netrc-*
mkdir -p "$work/run" "$work/run-base" # test.mht is written here
url="pop3://$POP3_HOST:$POP3_PORT"

ours_retr() {
  (cd "$work/run" && KVMAIL_PASSWORD=$PASS_BIG "$work/measure" "$work/ours_retr" \
    "$cli" fetch --host "$POP3_HOST" --port "$POP3_PORT" --user "$USER_BIG" --retr 1 >/dev/null)
}
base_retr() {
  [ -n "$base" ] || return 0
  (cd "$work/run-base" && KVMAIL_PASSWORD=$PASS_BIG "$work/measure" "$work/base_retr" \
    "$base" fetch --host "$POP3_HOST" --port "$POP3_PORT" --user "$USER_BIG" --retr 1 >/dev/null)
}
curl_retr() {
  "$work/measure" "$work/curl_retr" curl -sS --netrc-file "$work/netrc-big" -o "$work/curl.eml" "$url/1"
}
ours_list() {
  KVMAIL_PASSWORD=$PASS_MANY "$work/measure" "$work/ours_list" \
    "$cli" fetch --host "$POP3_HOST" --port "$POP3_PORT" --user "$USER_MANY" --list >"$work/ours.list"
}
curl_list() {
  "$work/measure" "$work/curl_list" curl -sS --netrc-file "$work/netrc-many" -o "$work/curl.list" "$url/"
}

# One unmeasured round: Dovecot builds its indexes, and both sides must agree.
ours_retr && base_retr && curl_retr && ours_list && curl_list
cmp -s "$work/run/test.mht" "$work/curl.eml" || { echo "pop3_vs_curl: our download differs from curl's" >&2; exit 1; }
[ -z "$base" ] || cmp -s "$work/run-base/test.mht" "$work/curl.eml" ||
  { echo "pop3_vs_curl: the base build's download differs from curl's" >&2; exit 1; }
[ "$(wc -l <"$work/ours.list")" -eq "$many" ] || { echo "pop3_vs_curl: our list is not $many lines" >&2; exit 1; }
cmp -s <(tr '=' ' ' <"$work/ours.list") <(tr -d '\r' <"$work/curl.list") ||
  { echo "pop3_vs_curl: our list differs from curl's" >&2; exit 1; }
rm -f "$work"/ours_* "$work"/base_retr "$work"/curl_{retr,list}

# Alternate which side goes first, so neither always meets a warm or a cold cache.
for i in $(seq 1 "$runs"); do
  if ((i % 2)); then
    ours_retr; base_retr; curl_retr; ours_list; curl_list
  else
    curl_retr; base_retr; ours_retr; curl_list; ours_list
  fi
done

median() { # FILE COLUMN
  cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
spread() { # FILE: fastest and slowest wall time
  cut -d' ' -f1 "$1" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f-%.3f", lo, hi }'
}
size=$(stat -c %s "$work/curl.eml")
bt='' bm='' bs=''
if [ -n "$base" ]; then
  bt=$(median "$work/base_retr" 1) bm=$(median "$work/base_retr" 2) bs=$(spread "$work/base_retr")
fi
report=$(
  awk -v size="$size" -v runs="$runs" -v many="$many" \
    -v ort="$(median "$work/ours_retr" 1)" -v orm="$(median "$work/ours_retr" 2)" \
    -v crt="$(median "$work/curl_retr" 1)" -v crm="$(median "$work/curl_retr" 2)" \
    -v olt="$(median "$work/ours_list" 1)" -v olm="$(median "$work/ours_list" 2)" \
    -v clt="$(median "$work/curl_list" 1)" -v clm="$(median "$work/curl_list" 2)" \
    -v ors="$(spread "$work/ours_retr")" -v crs="$(spread "$work/curl_retr")" \
    -v ols="$(spread "$work/ours_list")" -v cls="$(spread "$work/curl_list")" \
    -v bt="$bt" -v bm="$bm" -v bs="$bs" 'BEGIN {
    mib = 1024 * 1024
    printf "POP3 on loopback, Dovecot, medians of %d alternating runs\n", runs
    printf "%-30s %9s %15s %11s\n", "", "wall (s)", "fastest-slowest", "peak (MiB)"
    printf "%-30s %9.3f %15s %11.1f\n", sprintf("kvmail-cli --retr (%.1f MiB)", size / mib), ort, ors, orm / 1024
    if (bt != "")
      printf "%-30s %9.3f %15s %11.1f\n", "base build --retr", bt, bs, bm / 1024
    printf "%-30s %9.3f %15s %11.1f\n", "curl RETR", crt, crs, crm / 1024
    printf "%-30s %9.3f %15s %11.1f\n", sprintf("kvmail-cli --list (%d)", many), olt, ols, olm / 1024
    printf "%-30s %9.3f %15s %11.1f\n", "curl LIST", clt, cls, clm / 1024
    rt = ort / crt; rm = orm * 1024 / size; lt = olt / clt
    printf "download time %.2fx curl (target <= 1.2): %s\n", rt, rt <= 1.2 ? "met" : "MISSED"
    printf "download peak memory %.2fx the message (target <= 1.5): %s\n", rm, rm <= 1.5 ? "met" : "MISSED"
    printf "list time %.2fx curl (target <= 1.2): %s\n", lt, lt <= 1.2 ? "met" : "MISSED"
    if (bt != "")
      printf "base build: download time %.2fx curl, peak memory %.2fx the message\n", bt / crt, bm * 1024 / size
  }'
)
echo "$report"
! grep -q MISSED <<<"$report"
