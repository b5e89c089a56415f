#!/usr/bin/env bash
# check_info_options.sh KVMAIL KVMAIL_CLI VERSION: both programs answer --help and
# --version (long and short) with status 0, on standard output, with no display at all.
set -uo pipefail
kvmail=$1 cli=$2 version=$3
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
err=$(mktemp)
trap 'rm -f "$err"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# Each run of a program ends within 60 s: past that it is killed, and its status is 124
# (137 when it also ignored SIGTERM).
bounded() { timeout -k 5 60 "$@"; }

# check PROGRAM "FIRST LINE PREFIX" ARGUMENT...
check() {
  local program=$1 prefix=$2 out status line
  shift 2
  out=$(bounded "$program" "$@" 2>"$err")
  status=$?
  line=$(head -n 1 <<<"$out")
  local what="$(basename "$program") $*"
  [ "$status" -eq 0 ] || fail "$what: status $status; stderr: $(cat "$err")"
  [ ! -s "$err" ] || fail "$what wrote to stderr: $(cat "$err")"
  [[ "$line" == "$prefix"* ]] || fail "$what: first line '$line', expected '$prefix...'"
}
check "$kvmail" "kvmail $version" --version
check "$kvmail" "kvmail $version" -V
check "$kvmail" "Usage: kvmail [OPTION]... [FILE]" --help
check "$kvmail" "Usage: kvmail [OPTION]... [FILE]" -h
# After Qt's own options and a file, as users type them.
check "$kvmail" "kvmail $version" -platform xcb some.eml --version
check "$cli" "kvmail-cli $version" --version
check "$cli" "kvmail-cli $version" -V
check "$cli" "usage: kvmail-cli show " --help
check "$cli" "usage: kvmail-cli show " -h

# Without a display, or with one that cannot be reached, the window says so in one line and
# ends with status 1 (no abort, no plugin text).
for display in "" ":87"; do
  out=$(env ${display:+DISPLAY=$display} timeout 60 "$kvmail" 2>&1)
  status=$?
  [ "$status" -eq 1 ] || fail "kvmail with DISPLAY='$display': status $status: $out"
  [ "$(wc -l <<<"$out")" -eq 1 ] && [[ "$out" == "kvmail: no display"* ]] ||
    fail "kvmail with DISPLAY='$display' said: $out"
done

# A command's --help is that command's usage, before any check of the other words.
for command in show fetch sync account; do
  check "$cli" "usage: kvmail-cli $command " $command --help
  check "$cli" "usage: kvmail-cli $command " $command --host x -h
done

# --version is one line; --help lists both options, so that the manual pages have them.
[ "$(bounded "$kvmail" --version | wc -l)" -eq 1 ] || fail "kvmail --version is not one line"
for option in --help --version; do
  bounded "$kvmail" --help | grep -q -- "$option" || fail "kvmail --help does not list $option"
  bounded "$cli" --help | grep -q -- "$option" || fail "kvmail-cli --help does not list $option"
done

[ "$failures" -eq 0 ] && echo "both programs answer --help and --version without a display"
exit $((failures > 0))
