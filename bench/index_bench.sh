#!/usr/bin/env bash
# The local index against notmuch and mu on one generated Maildir, in one run:
#   cold index of N messages (default 100,000): kvmail-cli index  vs  notmuch new  vs  mu index
#     (both peers with Xapian's CJK n-grams on, XAPIAN_CJK_NGRAM=1), messages/s and the
#     index's bytes beside the Maildir's
#   reconcile of the unchanged Maildir: kvmail-cli index again (as a process, median of 5)
#   sync of 1,000 new messages from a private Dovecot into that Maildir, with the index
#     brought up to date in the same run, beside the same sync with the index out of reach
#     (XDG_CACHE_HOME on a file: the hook gives up at once), alternating, median of 5
# Checks the targets: >= 5,000 messages/s and >= 5x the faster peer; index <= 0.5x the
# Maildir; reconcile <= 0.5 s; sync with the index <= 1.1x the sync without. Exits 1 when
# one is missed.
#
#   bench/index_bench.sh [BUILD_DIR]   (default build/release)
#   KVMAIL_BENCH_COUNT=100000, KVMAIL_BENCH_CORPUS=DIR (kept between runs; made by
#   bench/index_gen.py when missing), KVMAIL_BENCH_PEERS=0 to leave the peers out,
#   KVMAIL_BENCH_SYNC=0 to leave the sync out
#
# notmuch and mu are benchmark peers only (not in scripts/bootstrap):
#   sudo apt-get install --no-install-recommends notmuch maildir-utils
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
count=${KVMAIL_BENCH_COUNT:-100000}
corpus=${KVMAIL_BENCH_CORPUS:-/tmp/kvmail-index-corpus-$count}
peers=${KVMAIL_BENCH_PEERS:-1}
with_sync=${KVMAIL_BENCH_SYNC:-1}
[ -x /usr/bin/time ] || { echo "index_bench: /usr/bin/time is missing (Debian package time)" >&2; exit 2; }
if [ "$peers" = 1 ]; then
  command -v notmuch >/dev/null && command -v mu >/dev/null ||
    { echo "index_bench: notmuch and mu are needed (see the header)" >&2; exit 2; }
fi
[ -f "$build/CMakeCache.txt" ] || cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j8 --target kvmail-cli >/dev/null
cli=$(cd "$build" && pwd)/cli/kvmail-cli

if [ ! -d "$corpus/cur" ]; then
  echo "index_bench: generating $count messages into $corpus" >&2
  python3 bench/index_gen.py "$corpus" "$count"
fi
files=$(find "$corpus/new" "$corpus/cur" -type f | wc -l)
[ "$files" -eq "$count" ] || { echo "index_bench: $corpus holds $files files, not $count" >&2; exit 1; }
maildir_bytes=$(find "$corpus/new" "$corpus/cur" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }')

work=$(mktemp -d "${KVMAIL_BENCH_TMP:-/tmp}/kvindexbench.XXXXXX")
cleanup() {
  [ -d "$work/dovecot" ] && scripts/dovecot-test stop "$work/dovecot" >/dev/null 2>&1 || true
  # What the sync runs added to the corpus goes again.
  [ -f "$work/before" ] && comm -13 "$work/before" <(cd "$corpus" && find new cur -type f | sort) |
    (cd "$corpus" && xargs -r rm -f)
  rm -f "$corpus/.kvmail-uidl" "$corpus/.kvmail-uidl.lock"
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CACHE_HOME=$work/cache

seconds() { # COMMAND...: wall seconds on stdout, the command's output to $work/out
  /usr/bin/time -o "$work/time.tmp" -f '%e %M' "$@" >"$work/out" 2>"$work/err" ||
    { cat "$work/err" >&2; return 1; }
  cut -d' ' -f1 "$work/time.tmp"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Every side starts from the same page cache: the corpus read once before.
find "$corpus/new" "$corpus/cur" -type f -exec cat {} + >/dev/null

ours_cold=$(seconds "$cli" index --maildir "$corpus")
ours_peak=$(cut -d' ' -f2 "$work/time.tmp")
grep -q "^$count added" "$work/out" || { echo "index_bench: kvmail-cli index: $(cat "$work/out")" >&2; exit 1; }
ours_bytes=$(du -sb "$XDG_CACHE_HOME/kvmail/index" | cut -f1)
: >"$work/reconcile"
for _ in 1 2 3 4 5; do seconds "$cli" index --maildir "$corpus" >>"$work/reconcile"; done
reconcile=$(median <"$work/reconcile")

nm_cold=0 mu_cold=0 nm_bytes=0 mu_bytes=0
if [ "$peers" = 1 ]; then
  mkdir -p "$work/notmuch"
  cat >"$work/notmuch-config" <<EOC
[database]
path=$work/notmuch
mail_root=$corpus
[new]
tags=unread;inbox
[maildir]
synchronize_flags=true
EOC
  nm_cold=$(XAPIAN_CJK_NGRAM=1 NOTMUCH_CONFIG=$work/notmuch-config seconds notmuch new --quiet)
  nm_bytes=$(du -sb "$work/notmuch" | cut -f1)
  XAPIAN_CJK_NGRAM=1 mu init --quiet --muhome="$work/mu" --maildir="$corpus" >/dev/null
  mu_cold=$(XAPIAN_CJK_NGRAM=1 seconds mu index --quiet --muhome="$work/mu")
  mu_bytes=$(du -sb "$work/mu" | cut -f1)
fi

sync_with=0 sync_without=0
if [ "$with_sync" = 1 ]; then
  (cd "$corpus" && find new cur -type f | sort) >"$work/before"
  scripts/dovecot-test start "$work/dovecot" --lifetime 3600 >/dev/null
  scripts/dovecot-test fill "$work/dovecot" syncbench 1000
  set -a
  # shellcheck disable=SC1091
  . "$work/dovecot/test.env"
  set +a
  : >"$work/nocache" # a file where the cache folder would be: the index cannot be opened
  undo_sync() {
    comm -13 "$work/before" <(cd "$corpus" && find new cur -type f | sort) | (cd "$corpus" && xargs -r rm -f)
    rm -f "$corpus/.kvmail-uidl"
    "$cli" index --maildir "$corpus" >/dev/null
  }
  one_sync() { # CACHE
    XDG_CACHE_HOME=$1 KVMAIL_PASSWORD=$PASS_SYNC seconds "$cli" sync --host "$POP3_HOST" \
      --port "$POP3_PORT" --user syncbench --maildir "$corpus" || true
  }
  one_sync "$XDG_CACHE_HOME" >/dev/null && undo_sync # unmeasured: Dovecot builds its indexes
  : >"$work/t_with"
  : >"$work/t_without"
  for i in 1 2 3 4 5; do
    if ((i % 2)); then
      one_sync "$XDG_CACHE_HOME" >>"$work/t_with"
      undo_sync
      one_sync "$work/nocache" >>"$work/t_without"
      undo_sync
    else
      one_sync "$work/nocache" >>"$work/t_without"
      undo_sync
      one_sync "$XDG_CACHE_HOME" >>"$work/t_with"
      undo_sync
    fi
  done
  sync_with=$(median <"$work/t_with")
  sync_without=$(median <"$work/t_without")
fi

awk -v n="$count" -v mb="$maildir_bytes" -v oc="$ours_cold" -v op="$ours_peak" -v ob="$ours_bytes" \
  -v rc="$reconcile" -v nc="$nm_cold" -v nb="$nm_bytes" -v uc="$mu_cold" -v ub="$mu_bytes" \
  -v sw="$sync_with" -v so="$sync_without" -v peers="$peers" -v dosync="$with_sync" '
BEGIN {
  fail = 0
  rate = n / oc
  printf "corpus: %d messages, %.1f MB\n", n, mb / 1e6
  printf "cold index: kvmail-cli %.2f s (%.0f msgs/s, peak %.0f MB), index %.1f MB = %.2fx the Maildir\n",
         oc, rate, op / 1024, ob / 1e6, ob / mb
  if (rate < 5000) { print "  MISSED: under 5,000 messages/s"; fail = 1 }
  if (ob / mb > 0.5) { print "  MISSED: index over 0.5x the Maildir"; fail = 1 }
  if (peers == 1) {
    printf "            notmuch new %.2f s (%.0f msgs/s), database %.1f MB = %.2fx\n", nc, n / nc, nb / 1e6, nb / mb
    printf "            mu index %.2f s (%.0f msgs/s), database %.1f MB = %.2fx\n", uc, n / uc, ub / 1e6, ub / mb
    faster = nc < uc ? nc : uc
    printf "            kvmail-cli is %.1fx as fast as the faster peer\n", faster / oc
    if (faster / oc < 5) { print "  MISSED: under 5x the faster peer"; fail = 1 }
  }
  printf "reconcile of the unchanged Maildir (a process): %.3f s (median of 5)\n", rc
  if (rc > 0.5) { print "  MISSED: over 0.5 s"; fail = 1 }
  if (dosync == 1) {
    printf "sync of 1,000 new messages: %.2f s with the index, %.2f s without = %.2fx\n", sw, so, sw / so
    if (sw / so > 1.1) { print "  MISSED: over 1.1x"; fail = 1 }
  }
  exit fail
}'
