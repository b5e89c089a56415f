#!/usr/bin/env bash
# The window on big and many-part mail, as a user sees it: `kvmail FILE` under Xvfb, the
# screen read every 5 ms by bench/window_watch.c until the picture has settled (no change
# for 5 s) with a body painted, and the window has said it is fully shown. Per run, in ms
# from the start:
#   fully      the window's own fully-shown signal (KVMAIL_DEBUG=window on stderr): the
#              body's last piece is in. The picture cannot tell: pieces appended below the
#              screen change no pixel once the scroll bar's thumb is at its smallest. A
#              build without the signal shows the body in one step, and its picture's
#              settling is the moment;
#   settled    the last change of the window below its login row;
#   screenful  the first moment the body's screenful looked as it does in the end;
#   peak       VmHWM of the main process (WebEngine's helper processes not counted).
# The empty window (`kvmail` without a file) gives the baseline: "first screenful" is
# screenful minus the empty window's settled time, memory is the peak over the empty one's.
#   bench/window_bench.sh BUILD_DIR [BUILD_DIR...]
# Each build is a configured tree with app/kvmail (a release build, say, of the code before
# and after a change); every round runs every file with every build, the build that goes
# first rotating from round to round. KVMAIL_BENCH_RUNS rounds (default 5); the corpus is
# bench/mime_gen.cpp's, made in KVMAIL_BENCH_DATA (default BUILD_DIR/bench/mime-data).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [BUILD_DIR...]" >&2; exit 2; }
if [ -z "${KVMAIL_BENCH_UNDER_XVFB:-}" ]; then
  exec env KVMAIL_BENCH_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    "$0" "$@"
fi
builds=("$@")
first=${builds[0]}
runs=${KVMAIL_BENCH_RUNS:-5}
data=${KVMAIL_BENCH_DATA:-$first/bench/mime-data}
for b in "${builds[@]}"; do
  [ -x "$b/app/kvmail" ] || { echo "no $b/app/kvmail" >&2; exit 1; }
done
if [ ! -f "$data/.complete-2" ]; then
  cmake --build "$first" --target mime_gen
  "$first/bench/mime_gen" "$data"
  touch "$data/.complete-2"
fi
watch="$first/bench/window_watch"
cc -O2 -Wall -Wextra -o "$watch" bench/window_watch.c -lX11

# Nothing of the user's: settings, window place and caches start empty on every run.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data"
export QT_QPA_PLATFORM=xcb QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu LANGUAGE=zh_CN TZ=UTC
export KVMAIL_DEBUG=window

# The window sits at 0,0 (no window manager); its client area is 765 x 462. Watched: below
# the login row (y 66, under the caret of the user box) to the bottom; the body's screenful:
# from under the top panel, without the scroll bar and the status bar.
rects=(0 66 765 396 0 172 740 260)
files=(empty parts_10000 parts_10000_long big_mixed_100mb qp_html_20mb)
out=$(mktemp)
for ((r = 0; r < runs; ++r)); do
  for f in "${files[@]}"; do
    for ((i = 0; i < ${#builds[@]}; ++i)); do
      b=${builds[$(((i + r) % ${#builds[@]}))]}
      arg=() opt=(-f)
      [ "$f" = empty ] || arg=("$data/$f.eml") opt=(-f -b)
      rm -rf "$home"/*
      line=$("$watch" "${opt[@]}" 5000 60000 "${rects[@]}" "$b/app/kvmail" "${arg[@]}" \
        2>/dev/null || true)
      echo "$b $f $line" | tee -a "$out"
    done
  done
done

python3 - "$out" "$data" "${builds[@]}" <<'EOF'
import os, re, statistics, sys
out, data, builds = sys.argv[1], sys.argv[2], sys.argv[3:]
rows = {}
for line in open(out):
    parts = line.split()
    if len(parts) < 3:
        continue
    fields = dict(re.findall(r"(\w+)=([-\d.]+)", line))
    if fields.get("timeout") != "0" or (parts[1] != "empty" and fields.get("blank") != "0"):
        print("timed out, ended early or no body:", line.strip())
        continue
    settled, fully = float(fields["settled"]), float(fields["fully"])
    screenful = float(fields["screenful"])
    # Wholly shown: the last piece in and the screenful painted.
    rows.setdefault((parts[0], parts[1]), []).append(
        (max(fully, screenful) if fully >= 0 else settled, screenful, int(fields["peak_kib"]),
         settled))
med = lambda xs: statistics.median(xs)
print("\n| Build | File | Fully shown (s) | Picture settled (s) "
      "| First screenful after the empty window (s) "
      "| Main-process peak over the empty window (MiB) | × the message |")
print("|---|---|---:|---:|---:|---:|---:|")
for b in builds:
    empty = rows.get((b, "empty"))
    if not empty:
        continue
    ready = med([e[3] for e in empty])
    base = med([e[2] for e in empty])
    print(f"| {b} | empty window | | {ready / 1000:.3f} (ready) | | {base / 1024:.0f} (peak) | |")
    for f in ("parts_10000", "parts_10000_long", "big_mixed_100mb", "qp_html_20mb"):
        got = rows.get((b, f))
        if not got:
            continue
        size = os.path.getsize(os.path.join(data, f + ".eml"))
        over = med([g[2] for g in got]) - base
        print(f"| {b} | {f} | {med([g[0] for g in got]) / 1000:.3f} "
              f"| {med([g[3] for g in got]) / 1000:.3f} "
              f"| {(med([g[1] for g in got]) - ready) / 1000:.3f} "
              f"| {over / 1024:.0f} | {over * 1024 / size:.2f} |")
EOF
rm -f "$out"
