#!/usr/bin/env bash
# Soak figures on an optimised build without sanitizers: COUNT downloads (default 1,000) of the
# test server's mixed messages by one TKvPop3, each byte-exact against the stored file, then
# COUNT parses by one TKvMIMEParser, with resident and peak memory after the first tenth and
# at the end. Starts and stops its own Dovecot (scripts/dovecot-test).
#   bench/soak.sh [COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000}
build=build/release-hostile

cmake --preset release -B "$build" -DKVMAIL_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target test_hostile_soak -j "$(nproc)" >/dev/null

server=$PWD/$build/soak-dovecot
scripts/dovecot-test start "$server" >/dev/null
trap 'scripts/dovecot-test stop "$server" >/dev/null 2>&1 || true' EXIT

work=$(mktemp -d)
(cd "$work" && KVMAIL_SOAK_COUNT=$count KVMAIL_TEST_ENV=$server/test.env \
  "$OLDPWD/$build/tests/hostile/test_hostile_soak" --gtest_brief=1) | grep -E '^\[ soak|FAILED|PASSED'
rm -rf "$work"
