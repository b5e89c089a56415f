#!/usr/bin/env bash
# check_install.sh CMAKE BUILD_DIR VERSION: an install into an empty DESTDIR puts the two
# programs (and kvmail-cli's network module), the desktop file, the icon and the two manual
# pages in place, and they work from there.
set -uo pipefail
cmake=$1 build=$2 version=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# Each run of a program ends within 60 s: past that it is killed, and its status is 124
# (137 when it also ignored SIGTERM).
bounded() { timeout -k 5 60 "$@"; }

if ! DESTDIR=$root bounded "$cmake" --install "$build" --prefix /usr >"$root.log" 2>&1; then
  cat "$root.log" >&2
  rm -f "$root.log"
  echo "FAIL: cmake --install" >&2
  exit 1
fi
rm -f "$root.log"
p=$root/usr

for f in bin/kvmail bin/kvmail-cli share/applications/kvmail.desktop \
  share/icons/hicolor/scalable/apps/kvmail.svg share/man/man1/kvmail.1 \
  share/man/man1/kvmail-cli.1; do
  [ -s "$p/$f" ] || fail "$f not installed"
done

for program in kvmail kvmail-cli; do
  [ -x "$p/bin/$program" ] || fail "bin/$program is not executable"
  out=$(bounded env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$p/bin/$program" --version 2>&1)
  [ "$out" = "$program $version" ] || fail "installed $program --version said '$out'"
  page=$p/share/man/man1/$program.1
  upper=$(tr a-z A-Z <<<"$program")
  grep -q "^\.TH \"\?$upper\"\? \"\?1\"\?" "$page" || fail "$program.1 has no .TH $upper 1 line"
  grep -qF '\-\-version' "$page" || fail "$program.1 does not describe --version"
  grep -q "$version" "$page" || fail "$program.1 does not name version $version"
done

# The Chinese texts of the help come through whole, not as "?".
grep -qF '记住密码' "$p/share/man/man1/kvmail.1" || fail "kvmail.1 lost the Chinese text 记住密码"
grep -q '????' "$p/share/man/man1/kvmail.1" && fail "kvmail.1 holds '????' where text was"

# fetch, sync and account live in a module the installed kvmail-cli finds from its own place.
module=$(find "$p" -name kvmail-cli-network.so)
[ -n "$module" ] || fail "the kvmail-cli network module is not installed"
out=$(bounded "$p/bin/kvmail-cli" fetch 2>&1 | head -n 1)
[ "$out" = "kvmail-cli: fetch needs --host" ] || fail "installed kvmail-cli fetch said '$out'"
# index and search likewise, in a module of their own.
[ -n "$(find "$p" -name kvmail-cli-index.so)" ] || fail "the kvmail-cli index module is not installed"
out=$(bounded "$p/bin/kvmail-cli" search 2>&1 | head -n 1)
case $out in "kvmail-cli: "*module*) fail "installed kvmail-cli search said '$out'" ;; esac

desktop=$p/share/applications/kvmail.desktop
grep -qx "Icon=kvmail" "$desktop" || fail "the desktop file does not name the kvmail icon"
if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
fi
grep -q "<svg" "$p/share/icons/hicolor/scalable/apps/kvmail.svg" || fail "kvmail.svg is not an SVG"

[ "$failures" -eq 0 ] && echo "install has the programs, desktop file, icon and manual pages"
exit $((failures > 0))
