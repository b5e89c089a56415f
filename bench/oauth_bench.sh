#!/usr/bin/env bash
# OAuth 2.0 sign-in and refresh against the local servers (scripts/oauth-server behind a
# private Dovecot), in a keyring of its own (tests/store/run_with_keyring.sh):
#   sign-in to the first message delivered: `account login` with the stand-in browser, then
#     `sync --account` of the basic mailbox; the stand-in's own running time is left out
#     (target: at most 1 s)
#   what a refresh adds to a sync: `sync --account` (a refresh each run) against the same sync
#     given a live access token in KVMAIL_PASSWORD (no refresh), runs alternating, medians
#     (target: at most 50 ms)
# Exits 1 when a target is missed.
#
#   bench/oauth_bench.sh [BUILD_DIR]     (default build/release)
#   KVMAIL_BENCH_RUNS=10
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
if [ -z "${KVMAIL_BENCH_IN_KEYRING:-}" ]; then
  KVMAIL_BENCH_IN_KEYRING=1 exec sh tests/store/run_with_keyring.sh bash "$self" "$@"
fi
build=${1:-build/release}
runs=${KVMAIL_BENCH_RUNS:-10}
[ -f "$build/CMakeCache.txt" ] || cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j8 --target kvmail-cli >/dev/null
cli=$(cd "$build" && pwd)/cli/kvmail-cli

work=$(mktemp -d /tmp/kvoauthbench.XXXXXX)
cleanup() {
  scripts/dovecot-test stop "$work/dovecot" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
scripts/dovecot-test start "$work/dovecot" --many 10 --big-mb 1 --lifetime 1800 >/dev/null
set -a
# shellcheck disable=SC1091
. "$work/dovecot/test.env"
set +a
[ -n "${OAUTH_URL:-}" ] || { echo "oauth_bench: needs python3-authlib and python3-flask" >&2; exit 2; }
mkdir -p -m 700 "$XDG_CONFIG_HOME/kvmail"
chmod 700 "$XDG_CONFIG_HOME"
cat >"$XDG_CONFIG_HOME/kvmail/accounts.ini" <<INI
[corp]
host=127.0.0.1
port=$POP3_APOP_PORT
tls=none
user=basic
oauth-provider=custom
oauth-client-id=kvmail-test
oauth-authorization-url=$OAUTH_URL/authorize
oauth-token-url=$OAUTH_URL/token
oauth-scope=pop offline_access
INI
chmod 600 "$XDG_CONFIG_HOME/kvmail/accounts.ini"
export KVMAIL_BROWSER="$PWD/tests/integration/stand-in-browser" KVMAIL_TEST_BROWSER_TIME="$work/browser"
now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# Sign-in to the first message, three times (each a new sign-in into a new Maildir).
signin=()
for i in 1 2 3; do
  : >"$work/browser"
  t0=$(now)
  "$cli" account login corp --timeout 30 </dev/null >/dev/null
  "$cli" sync --account corp --maildir "$work/m-signin-$i" </dev/null >/dev/null
  t1=$(now)
  browser=$(cat "$work/browser")
  signin+=("$(calc "$t1 - $t0 - $browser")")
  echo "sign-in to the mailbox delivered, run $i: $(calc "$t1 - $t0") s, browser ${browser} s"
done
signin_median=$(printf '%s\n' "${signin[@]}" | median)

token() {
  curl -s --max-time 10 "$OAUTH_URL/test/grants?user=basic" |
    /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["access_tokens"][-1])'
}
with=() without=()
for i in $(seq 1 "$runs"); do
  for side in $(if ((i % 2)); then echo refresh token; else echo token refresh; fi); do
    rm -rf "$work/m"
    if [ "$side" = refresh ]; then
      t0=$(now)
      "$cli" sync --account corp --maildir "$work/m" </dev/null >/dev/null
      t1=$(now)
      with+=("$(calc "$t1 - $t0")")
    else
      tok=$(token)
      t0=$(now)
      KVMAIL_PASSWORD=$tok "$cli" sync --account corp --maildir "$work/m" </dev/null >/dev/null
      t1=$(now)
      without+=("$(calc "$t1 - $t0")")
    fi
  done
done
with_median=$(printf '%s\n' "${with[@]}" | median)
without_median=$(printf '%s\n' "${without[@]}" | median)
added=$(calc "($with_median - $without_median) * 1000")
printf 'sign-in to the first message, browser left out: median %.3f s (target <= 1 s)\n' "$signin_median"
printf 'sync with a refresh: median %.3f s; with a live token: median %.3f s; the refresh adds %.1f ms (target <= 50 ms)\n' \
  "$with_median" "$without_median" "$added"
ok=1
(($(calc "($signin_median <= 1) ? 1 : 0"))) || ok=0
(($(calc "($added <= 50) ? 1 : 0"))) || ok=0
[ "$ok" = 1 ]
