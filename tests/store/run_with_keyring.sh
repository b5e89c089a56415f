#!/bin/sh
# Runs a test program in a D-Bus session of its own with an unlocked gnome-keyring (Secret
# Service only), its keyrings, configuration and runtime folder in a temporary home, so no
# real keyring is read or written. Works headless, as root and as any other user.
# Exit 77 (skipped) when the tools are missing.
# --as-user USER (run as root): the same, as USER, to show it needs no root.
set -u
if [ "${1:-}" = --as-user ]; then
  user=$2
  shift 2
  [ "$(id -u)" = 0 ] || { echo "skipped: --as-user needs root" >&2; exit 77; }
  id "$user" >/dev/null 2>&1 || { echo "skipped: no user $user" >&2; exit 77; }
  command -v runuser >/dev/null 2>&1 || { echo "skipped: runuser is not installed" >&2; exit 77; }
  script=$(realpath "$0") && program=$(realpath "$1") || exit 1
  shift
  # A build or checkout under a private home is out of the user's reach: nothing to show then.
  runuser -u "$user" -- test -r "$script" -a -x "$program" ||
    { echo "skipped: $user cannot reach $script or $program" >&2; exit 77; }
  cd /
  exec runuser -u "$user" -- sh "$script" "$program" "$@"
fi
for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed" >&2; exit 77; }
done
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
# Nothing of a desktop session this may run in: QtKeychain would pick KWallet under KDE.
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
  GNOME_KEYRING_CONTROL
# --unlock with a password on stdin creates the login keyring unlocked, so nothing prompts.
# The daemon forks and its first process returns; one that does not is stopped and named.
dbus-run-session -- sh -c '
  printf %s kvmail-test | timeout -k 5 30 gnome-keyring-daemon --unlock --components=secrets \
    >/dev/null || { echo "gnome-keyring-daemon did not start (status $?)" >&2; exit 1; }
  "$@"' sh "$@"
