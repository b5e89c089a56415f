#!/usr/bin/env bash
# Long fuzz runs: every fuzz target side by side for SECONDS each (default 1800), each on its
# own copy of its seed corpus, with the MIME or POP3 dictionary. Figures go to
# build/fuzz-hostile/long/<target>/ (log, corpus, artifacts); a summary is printed at the end.
#   bench/soak_fuzz.sh [SECONDS]        (needs: cmake --preset fuzz -B build/fuzz-hostile)
# KEEP_CORPUS=1 goes on from the corpus an earlier run left (the seeds are added again).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-1800}
build=$root/build/fuzz-hostile
long=$build/long

# target  corpus-folder  dictionary
targets=(
  "fuzz_date date -"
  "fuzz_codecs codecs -"
  "fuzz_mime_parser mime mime.dict"
  "fuzz_pop3_framing pop3 pop3.dict"
  "fuzz_header_words headers mime.dict"
)

pids=()
for t in "${targets[@]}"; do
  read -r name corpus dict <<<"$t"
  bin=$build/fuzz/$name
  [ -x "$bin" ] || { echo "soak_fuzz: $name is not built, skipped" >&2; continue; }
  work=$long/$name
  if [ "${KEEP_CORPUS:-0}" = 1 ] && [ -d "$work/corpus" ]; then
    rm -rf "$work/artifacts" "$work"/*.log "$work/rc"
  else
    rm -rf "$work"
  fi
  mkdir -p "$work/corpus" "$work/artifacts"
  cp -r "$root/fuzz/corpus/$corpus/." "$work/corpus/"
  args=(-max_total_time="$seconds" -timeout=2 -rss_limit_mb=2048 -jobs=1 -print_final_stats=1
        -artifact_prefix="$work/artifacts/")
  [ "$dict" != - ] && args+=(-dict="$root/fuzz/$dict")
  (cd "$work" && "$bin" "${args[@]}" "$work/corpus" >"$work/run.log" 2>&1; echo $? >"$work/rc") &
  pids+=($!)
done
wait "${pids[@]}" || true

printf '%-20s %12s %8s %8s %10s %s\n' target executions seconds corpus artifacts exit
for t in "${targets[@]}"; do
  read -r name _ _ <<<"$t"
  work=$long/$name
  [ -d "$work" ] || continue
  log=$work/fuzz-0.log
  [ -f "$log" ] || log=$work/run.log
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -n1 | grep -o '[0-9]*$' || true)
  time=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | tail -n1 | awk '{print $5}' || true)
  # A run that stopped at a finding has no "Done" line: its speed and count give the time.
  if [ -z "$time" ]; then
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    [ -n "$rate" ] && [ -n "$execs" ] && [ "$rate" -gt 0 ] && time="~$((execs / rate))"
  fi
  printf '%-20s %12s %8s %8s %10s %s\n' "$name" "${execs:-?}" "${time:-?}" \
    "$(find "$work/corpus" -type f | wc -l)" "$(find "$work/artifacts" -type f | wc -l)" \
    "$(cat "$work/rc" 2>/dev/null || echo ?)"
done
