#!/bin/bash
# Signing in with OAuth 2.0 against the test authorization server (scripts/oauth-server, its
# address OAUTH_URL in test.env) and Dovecot, which checks the tokens there: kvmail-cli account
# login with a stand-in browser, then sync. Runs inside run_with_keyring.sh (a keyring of its
# own, a temporary home). Usage: oauth_signin.sh KVMAIL_CLI
set -u
CLI=$1
HERE=$(cd "$(dirname "$0")" && pwd)
set -a
. "$KVMAIL_TEST_ENV"
set +a
if [ -z "${OAUTH_URL:-}" ]; then
  echo "skipped: the test authorization server needs Debian's python3-authlib and python3-flask"
  exit 77
fi
WORK=$(mktemp -d) || exit 1
trap 'rm -rf "$WORK"' EXIT
export KVMAIL_BROWSER="$HERE/stand-in-browser" KVMAIL_TEST_BROWSER_PAGE="$WORK/page.html" \
  KVMAIL_TEST_BROWSER_ENV="$WORK/browser.env"
unset KVMAIL_PASSWORD
passed=0 failed=0
ok() { passed=$((passed + 1)); echo "ok: $1"; }
bad() { failed=$((failed + 1)); echo "FAILED: $1"; }
# check NAME COMMAND...: one case
check() {
  local name=$1
  shift
  if "$@"; then ok "$name"; else bad "$name"; fi
}

mkdir -p "$XDG_CONFIG_HOME/kvmail"
chmod 700 "$XDG_CONFIG_HOME" "$XDG_CONFIG_HOME/kvmail"
cat >"$XDG_CONFIG_HOME/kvmail/accounts.ini" <<EOF
[corp]
host=127.0.0.1
port=$POP3_APOP_PORT
tls=none
user=basic
maildir=$WORK/Mail
oauth-provider=custom
oauth-client-id=kvmail-test
oauth-authorization-url=$OAUTH_URL/authorize
oauth-token-url=$OAUTH_URL/token
oauth-device-url=$OAUTH_URL/device
oauth-scope=pop offline_access
EOF
chmod 600 "$XDG_CONFIG_HOME/kvmail/accounts.ini"
cp "$XDG_CONFIG_HOME/kvmail/accounts.ini" "$WORK/accounts.before"

# run NAME ARGS...: kvmail-cli with no input, at most 60 s; output in $WORK/NAME.{out,err}
run() {
  local name=$1
  shift
  timeout -k 5 60 "$CLI" "$@" </dev/null >"$WORK/$name.out" 2>"$WORK/$name.err"
}
lines() { wc -l <"$1" | tr -d ' '; }
grants() { curl -s --max-time 10 "$OAUTH_URL/test/grants?user=basic"; }
field() { /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"; }

# Sign-in to a first sync: the page is shown, the refresh token kept, every message delivered.
KVMAIL_TEST_BROWSER_MODE=follow run login account login corp --timeout 30; status=$?
check "login exits 0 ($status: $(cat "$WORK/login.err"))" test "$status" = 0
check "the browser is shown 登录完成，可以关闭此页面" grep -q '登录完成，可以关闭此页面' "$WORK/page.html"
check "the address is printed" grep -q "^$OAUTH_URL/authorize?" "$WORK/login.out"
check "the challenge is S256" grep -q 'code_challenge_method=S256' "$WORK/login.out"
run sync1 sync --account corp --json; status=$?
check "the first sync exits 0 ($(cat "$WORK/sync1.err"))" test "$status" = 0
check "every message delivered" test "$(ls "$WORK/Mail/new" | wc -l)" = "$COUNT_BASIC"

# The next sync refreshes without a prompt; the rotated refresh token replaced the old one,
# which the server has refused since.
before=$(grants | field refresh_revoked)
# The process listing while it runs: every command line, and kvmail-cli's environment.
sample() {
  local i d
  for i in $(seq 1 300); do
    [ -e "$WORK/sampling" ] || break
    ps -eww -o args >>"$WORK/ps.txt" 2>/dev/null
    for d in /proc/[0-9]*; do
      [ "$(cat "$d/comm" 2>/dev/null)" = kvmail-cli ] && tr '\0' '\n' <"$d/environ" >>"$WORK/ps.txt" 2>/dev/null
    done
    sleep 0.01
  done
}
touch "$WORK/sampling"
sample &
sampler=$!
run sync2 sync --account corp --json; status=$?
rm -f "$WORK/sampling"
wait "$sampler"
check "the process listing was sampled" grep -q "sync --account corp" "$WORK/ps.txt"
check "a second sync runs unattended ($(cat "$WORK/sync2.err"))" test "$status" = 0
after=$(grants)
check "the refresh token rotated" test "$(echo "$after" | field refresh_revoked)" -gt "$before"
check "one refresh token lives" test "$(echo "$after" | field refresh_active)" = 1
# With the component's trace on: it goes to stderr, into $WORK, where the tokens are looked for.
KVMAIL_DEBUG=pop3 run sync3 sync --account corp --json; status=$?
check "the rotated token works on the next run" test "$status" = 0
check "the trace shows the login" grep -q '> AUTH XOAUTH2' "$WORK/sync3.err"

# A refused access token is renewed once and the login tried again.
curl -s --max-time 10 -d user=basic "$OAUTH_URL/test/refuse-next-access" >/dev/null
before=$(grants | field refresh_revoked)
run refused_once sync --account corp --json; status=$?
check "a refused access token: renewed, sync exits 0 ($(cat "$WORK/refused_once.err"))" test "$status" = 0
check "a refused access token: two refreshes" test "$(grants | field refresh_revoked)" = $((before + 2))

# No token in any file, output, the browser's environment or accounts.ini.
tokens=$(grants | /usr/bin/python3 -c 'import json,sys; d=json.load(sys.stdin); print("\n".join(d["access_tokens"] + d["refresh_tokens"]))')
leak=
for t in $tokens; do
  if grep -rqF -- "$t" "$WORK" "$XDG_CONFIG_HOME" 2>/dev/null; then leak="$leak $t"; fi
done
check "no token in a file, an output, a trace or the browser's environment" test -z "$leak"
check "accounts.ini is untouched" cmp -s "$WORK/accounts.before" "$XDG_CONFIG_HOME/kvmail/accounts.ini"

# A revoked grant: one sentence, exit 1, nothing else deleted.
count_before=$(ls "$WORK/Mail/new" | wc -l)
curl -s --max-time 10 -d user=basic "$OAUTH_URL/test/revoke-user" >/dev/null
run revoked sync --account corp; status=$?
check "revoked: exit 1" test "$status" = 1
check "revoked: one line" test "$(lines "$WORK/revoked.err")" = 1
check "revoked: 需要重新登录（…） ($(cat "$WORK/revoked.err"))" grep -q '需要重新登录（invalid_grant' "$WORK/revoked.err"
check "revoked: the mail stays" test "$(ls "$WORK/Mail/new" | wc -l)" = "$count_before"
check "revoked: accounts.ini stays" cmp -s "$WORK/accounts.before" "$XDG_CONFIG_HOME/kvmail/accounts.ini"

# Failed sign-ins: one sentence each, and nothing kept.
signin_fails() { # NAME MODE EXPECTED [ARGS...]
  local name=$1 mode=$2 expected=$3
  shift 3
  KVMAIL_TEST_BROWSER_MODE=$mode run "$name" account login corp "$@"
  local status=$?
  check "$name: exit 1 ($status)" test "$status" = 1
  check "$name: one line" test "$(lines "$WORK/$name.err")" = 1
  check "$name: $expected ($(cat "$WORK/$name.err"))" grep -qF -- "$expected" "$WORK/$name.err"
}
rm -f "$WORK/page.html"
signin_fails wrong_state wrong-state '浏览器带回的登录请求不是本次发出的（state不符）' --timeout 30
check "wrong state: the browser is told it failed" grep -q '登录失败' "$WORK/page.html"
signin_fails wrong_verifier wrong-challenge '授权服务器拒绝了请求（invalid_grant' --timeout 30
start=$(date +%s)
signin_fails never_returns never '浏览器登录超时，未收到回应' --timeout 2
check "the time-out is kept (took $(($(date +%s) - start)) s)" test $(($(date +%s) - start)) -le 10
# 取消 from the terminal: Ctrl-C.
KVMAIL_TEST_BROWSER_MODE=never timeout -k 5 60 "$CLI" account login corp --timeout 60 \
  </dev/null >"$WORK/cancel.out" 2>"$WORK/cancel.err" &
pid=$!
for _ in $(seq 1 100); do grep -q authorize "$WORK/cancel.out" 2>/dev/null && break; sleep 0.1; done
kill -INT "$pid"
wait "$pid"
status=$?
check "cancel: exit 1 ($status)" test "$status" = 1
check "cancel: 登录已取消 ($(cat "$WORK/cancel.err"))" grep -q '登录已取消' "$WORK/cancel.err"
run still_revoked sync --account corp
check "a failed sign-in keeps nothing: still signed out" grep -q '需要重新登录' "$WORK/still_revoked.err"

# The device grant: the code is approved on "another device" while kvmail-cli polls.
timeout -k 5 60 "$CLI" account login corp --device --timeout 30 </dev/null \
  >"$WORK/device.out" 2>"$WORK/device.err" &
pid=$!
for _ in $(seq 1 100); do grep -q 'enter the code' "$WORK/device.out" 2>/dev/null && break; sleep 0.1; done
uri=$(sed -n 's/^To sign in, open \(.*\) and enter the code \(.*\)$/\1/p' "$WORK/device.out")
code=$(sed -n 's/^To sign in, open \(.*\) and enter the code \(.*\)$/\2/p' "$WORK/device.out")
curl -s --max-time 10 "$uri?user_code=$code&user=basic" >/dev/null
wait "$pid"
status=$?
check "device: exit 0 ($status: $(cat "$WORK/device.err"))" test "$status" = 0
run after_device sync --account corp --json; status=$?
check "device: sync works again ($(cat "$WORK/after_device.err"))" test "$status" = 0

# delete-password forgets the sign-in too.
run forget account delete-password corp; status=$?
check "delete-password exits 0 ($(cat "$WORK/forget.err"))" test "$status" = 0
run forgotten sync --account corp
check "after delete-password: not signed in ($(cat "$WORK/forgotten.err"))" grep -q '尚未登录' "$WORK/forgotten.err"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
