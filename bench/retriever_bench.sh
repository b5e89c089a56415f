#!/usr/bin/env bash
# The retriever's round-2 figures against mpop on one private Dovecot over loopback, runs
# alternating, medians of wall time:
#   sync --all-accounts of 4 accounts x COUNT messages     vs  four mpop runs one after another
#   a poll of an unchanged box of 10,000 (one sync run)      vs  one UIDL session (curl -X UIDL)
#   sync --mbox of COUNT messages                            vs  mpop's mbox delivery
# Targets: <= 0.5x, <= 1.2x and <= 1.0x. Exits 1 when one is missed.
#
#   bench/retriever_bench.sh [BUILD_DIR]   (default build/release)
#   KVMAIL_BENCH_RUNS=3, KVMAIL_BENCH_COUNT=2000
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${KVMAIL_BENCH_RUNS:-3}
count=${KVMAIL_BENCH_COUNT:-2000}

command -v mpop >/dev/null || { echo "retriever_bench: mpop is not installed" >&2; exit 2; }
[ -f "$build/CMakeCache.txt" ] || cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j8 --target kvmail-cli >/dev/null
cli=$(cd "$build" && pwd)/cli/kvmail-cli

work=$(mktemp -d "${KVMAIL_BENCH_TMP:-/tmp}/kvretrbench.XXXXXX")
cleanup() {
  scripts/dovecot-test stop "$work/dovecot" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
scripts/dovecot-test start "$work/dovecot" --many 10000 --big-mb 1 --lifetime 3600 >/dev/null
users="sync syncdel synckill synckilldel"
for u in $users syncbench; do scripts/dovecot-test fill "$work/dovecot" "$u" "$count"; done
set -a
# shellcheck disable=SC1091
. "$work/dovecot/test.env"
set +a

printf '%s\n' "$PASS_SYNC" >"$work/pass-sync"
printf 'machine %s login %s password %s\n' "$POP3_HOST" "$USER_MANY" "$PASS_MANY" >"$work/netrc-many"
mkdir -p "$work/config/kvmail" "$work/run"
chmod 0700 "$work/config" "$work/config/kvmail"
{
  echo "defaults"
  echo "tls off"
  echo "auth user"
  echo "keep on"
  echo "only_new on"
  echo "received_header off"
  for u in $users syncbench; do
    echo "account $u"
    echo "host $POP3_HOST"
    echo "port $POP3_PORT"
    echo "user $u"
    echo "passwordeval cat $work/pass-sync"
    if [ "$u" = syncbench ]; then
      echo "delivery mbox $work/mpop.mbox"
    else
      echo "delivery maildir $work/mpop-$u"
    fi
    echo "uidls_file $work/mpop-uidls-$u"
  done
} >"$work/mpoprc"
for u in $users; do
  printf '[%s]\nhost=%s\nport=%s\nuser=%s\nauth=user\nmaildir=%s\n' "$u" "$POP3_HOST" \
    "$POP3_PORT" "$u" "$work/ours-$u"
done >"$work/config/kvmail/accounts.ini"
chmod 0600 "$work/pass-sync" "$work/netrc-many" "$work/mpoprc" "$work/config/kvmail/accounts.ini"

measure() { # OUTFILE COMMAND...: appends the wall seconds
  local out=$1 start end
  shift
  start=$(date +%s.%N)
  (cd "$work/run" && "$@" >/dev/null)
  end=$(date +%s.%N)
  echo "$end - $start" | bc >>"$out"
}
ours_many() {
  rm -rf "$work"/ours-sync*
  XDG_CONFIG_HOME=$work/config KVMAIL_PASSWORD=$PASS_SYNC measure "$work/t_ours_many" \
    "$cli" sync --all-accounts
}
mpop_many() {
  for u in $users; do
    rm -rf "$work/mpop-$u" "$work/mpop-uidls-$u"
    mkdir -p "$work/mpop-$u"/{tmp,new,cur}
  done
  measure "$work/t_mpop_many" bash -c 'for u in $2; do mpop -C "$1" -q "$u" || exit 1; done' \
    mpops "$work/mpoprc" "$users"
}
ours_poll() {
  KVMAIL_PASSWORD=$PASS_MANY measure "$work/t_ours_poll" \
    "$cli" sync --host "$POP3_HOST" --port "$POP3_PORT" --user "$USER_MANY" --auth user \
    --maildir "$work/ours-many"
}
uidl_poll() {
  measure "$work/t_uidl_poll" curl -sS --netrc-file "$work/netrc-many" -X UIDL \
    "pop3://$POP3_HOST:$POP3_PORT/"
}
ours_mbox() {
  rm -f "$work/ours.mbox" "$work/.ours.mbox.kvmail-uidl"*
  KVMAIL_PASSWORD=$PASS_SYNC measure "$work/t_ours_mbox" \
    "$cli" sync --host "$POP3_HOST" --port "$POP3_PORT" --user syncbench --auth user \
    --mbox "$work/ours.mbox"
}
mpop_mbox() {
  rm -f "$work/mpop.mbox" "$work/mpop-uidls-syncbench"
  measure "$work/t_mpop_mbox" mpop -C "$work/mpoprc" -q syncbench
}

# Unmeasured: Dovecot's indexes, the 10,000 delivered once, and the same messages on each side.
KVMAIL_PASSWORD=$PASS_MANY "$cli" sync --host "$POP3_HOST" --port "$POP3_PORT" \
  --user "$USER_MANY" --auth user --maildir "$work/ours-many" >/dev/null
ours_many && mpop_many && ours_mbox && mpop_mbox && uidl_poll
for u in $users; do
  [ "$(find "$work/ours-$u/new" -type f | wc -l)" -eq "$count" ] ||
    { echo "retriever_bench: $u: kvmail-cli delivered other than $count" >&2; exit 1; }
done
[ "$(grep -c '^From ' "$work/ours.mbox")" -eq "$(grep -c '^From ' "$work/mpop.mbox")" ] ||
  { echo "retriever_bench: the two mboxes hold different counts" >&2; exit 1; }
rm -f "$work"/t_*

for i in $(seq 1 "$runs"); do
  if ((i % 2)); then
    ours_many; mpop_many; ours_poll; uidl_poll; ours_mbox; mpop_mbox
  else
    mpop_many; ours_many; uidl_poll; ours_poll; mpop_mbox; ours_mbox
  fi
done
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
awk -v runs="$runs" -v count="$count" \
  -v om="$(median "$work/t_ours_many")" -v mm="$(median "$work/t_mpop_many")" \
  -v op="$(median "$work/t_ours_poll")" -v up="$(median "$work/t_uidl_poll")" \
  -v ob="$(median "$work/t_ours_mbox")" -v mb="$(median "$work/t_mpop_mbox")" 'BEGIN {
  printf "retriever, %d alternating runs, medians of wall time (s)\n", runs
  printf "4 accounts x %d: sync --all-accounts %.2f, four mpop runs %.2f: %.2fx (target <= 0.5)\n", count, om, mm, om / mm
  printf "unchanged 10,000: one poll %.3f, one UIDL %.3f: %.2fx (target <= 1.2)\n", op, up, op / up
  printf "mbox of %d: sync --mbox %.2f, mpop %.2f: %.2fx (target <= 1.0)\n", count, ob, mb, ob / mb
  exit !(om / mm <= 0.5 && op / up <= 1.2 && ob / mb <= 1.0)
}'
