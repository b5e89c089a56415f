#!/usr/bin/env bash
# Checks the test server with curl alone, so a failure here is the server's, not ours.
set -euo pipefail
set -a
# shellcheck disable=SC1090
. "$KVMAIL_TEST_ENV"
set +a

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Credentials go to curl in a netrc file, never on its command line.
netrc() { # USER PASS
  printf 'machine %s login %s password %s\n' "$POP3_HOST" "$1" "$2" localhost "$1" "$2" >"$work/netrc"
  chmod 0600 "$work/netrc"
}
fail() {
  echo "dovecot_smoke: $*" >&2
  exit 1
}
pop3() { curl -sS --max-time 30 --netrc-file "$work/netrc" "$@"; }

netrc "$USER_BASIC" "$PASS_BASIC"
list=$(pop3 "pop3://$POP3_HOST:$POP3_PORT/")
[ "$(printf '%s\n' "$list" | wc -l)" -eq "$COUNT_BASIC" ] || fail "LIST has not $COUNT_BASIC lines: $list"

# Message N is the Nth maildir file in name order; Dovecot sends LF as CR LF.
n=0
for f in "$MAILDIR_BASIC"/*; do
  n=$((n + 1))
  for url in "pop3://$POP3_HOST:$POP3_PORT/$n" "pop3s://localhost:$POP3S_PORT/$n"; do
    pop3 --cacert "$CA_FILE" "$url" >"$work/got"
    perl -pe 's/(?<!\r)\n/\r\n/g' "$f" >"$work/want"
    cmp -s "$work/got" "$work/want" || fail "$url differs from $f"
  done
done
pop3 --ssl-reqd --cacert "$CA_FILE" "pop3://localhost:$POP3_PORT/1" >/dev/null || fail "STLS failed"
if pop3 --cacert "$WRONG_CA_FILE" "pop3s://localhost:$POP3S_PORT/" >/dev/null 2>&1; then
  fail "POP3S verified against the wrong CA"
fi

netrc "$USER_BASIC" "not-the-password"
if pop3 "pop3://$POP3_HOST:$POP3_PORT/" >/dev/null 2>&1; then fail "a wrong password was accepted"; fi

# The APOP-only user: APOP works on the APOP instance, USER/PASS does not.
netrc "$USER_APOP" "$PASS_APOP"
pop3 --login-options 'AUTH=+APOP' "pop3://$POP3_HOST:$POP3_APOP_PORT/" >/dev/null || fail "APOP login failed"
pop3 --login-options 'AUTH=+APOP' --cacert "$CA_FILE" "pop3s://localhost:$POP3S_APOP_PORT/" >/dev/null ||
  fail "APOP over POP3S failed"
if pop3 "pop3://$POP3_HOST:$POP3_APOP_PORT/" >/dev/null 2>&1; then fail "USER/PASS worked for the APOP-only user"; fi

netrc "$USER_MANY" "$PASS_MANY"
[ "$(pop3 "pop3://$POP3_HOST:$POP3_PORT/" | wc -l)" -eq "$COUNT_MANY" ] || fail "the large mailbox is not $COUNT_MANY messages"

netrc "$USER_BIG" "$PASS_BIG"
size=$(pop3 "pop3://$POP3_HOST:$POP3_PORT/1" | wc -c)
want=$(perl -pe 's/(?<!\r)\n/\r\n/g' "$BIG_FILE" | wc -c)
[ "$size" -eq "$want" ] || fail "the large message arrived with $size bytes, not $want"
echo "dovecot_smoke: ok"
