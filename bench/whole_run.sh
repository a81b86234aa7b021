#!/usr/bin/env bash
# Times whole bex60 runs against `wc -l` and `cat > /dev/null` over the same generated listings,
# in alternating rounds, warm and (where root may drop the page cache) cold, and prints the
# medians and ratios, the peak memory at two sizes, the start-up time of a run with N = 0
# against /bin/true, and the host calls other than reads per directory.
#
#   bench/whole_run.sh [build-dir | program]      default: build/bex60
#   BENCH_DIRS=151 BENCH_ENTRIES=32767   the collection: listings, entry lines in each
#   BENCH_ROUNDS=7                       rounds of each kind, warm and cold
#   BENCH_COLD=0                         no cold rounds even where the cache can be dropped
#   BENCH_NUL_MB=0                       also time 1 GB-sized listings (this many MB) of NUL
#                                        bytes against normal lines (0: left out)
#   BENCH_KEEP=1                         keep the generated files
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-$repo/build}
if [ -d "$target" ]; then program=$(cd "$target" && pwd)/bex60; else program=$target; fi
dirs=${BENCH_DIRS:-151}
entries=${BENCH_ENTRIES:-32767}
rounds=${BENCH_ROUNDS:-7}
nul_mb=${BENCH_NUL_MB:-0}

if [ ! -x "$program" ]; then
  echo "no $program: build it first (cmake --build build --target bex60)" >&2
  exit 1
fi
if ((dirs < 1 || dirs > 151)); then
  echo "BENCH_DIRS must lie in 1 to 151" >&2
  exit 1
fi

work=$(mktemp -d /tmp/bex60-bench.XXXXXX)
cleanup() { if [ -n "${BENCH_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi; }
trap cleanup EXIT

# A BEX.CFG for $2 directories in folder $1, listings under FILES\.
write_config() {
  mkdir -p "$1/FILES"
  {
    printf '%s\r\n' "$2"
    for ((d = 1; d <= $2; d++)); do printf 'Directory %d of the collection\r\n' "$d"; done
    printf 'FILES\\\r\nBenchmark Files Library\r\nNode 1 of 1\r\n'
    printf '@X1F\r\n@X4E\r\n@X0B\r\n@X0E\r\n@X07\r\n'
  } >"$1/BEX.CFG"
}

# A listing of $2 entry lines into file $1, seed $3: "NAME.EXT" padded to column 14, the size
# right-aligned in columns 15 to 21, a date and a description; between them "%" headings,
# blank-led continuation lines and empty lines. CR LF line ends, as the listings are kept.
write_listing() {
  awk -v seed="$3" -v entries="$2" 'BEGIN {
    srand(seed)
    split("ZIP ARC LZH EXE TXT GIF ARJ PAK", ext, " ")
    split("Fast text editor, shareware release|Views ANSI screens a page at a time|" \
          "Sets the clock from the time zone table|Phase of the moon for any date|" \
          "Door game for two to four players, registered|Terminal program with Zmodem|" \
          "Disk cache and directory sorter|Offline mail reader for QWK packets", desc, "|")
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    while (entries > 0) {
      r = rand()
      if (r < 0.01) {
        line = "% " desc[int(rand() * 8) + 1] " -- section " int(rand() * 100)
      } else if (r < 0.03) {
        line = ""
      } else if (r < 0.12) {
        line = " | " desc[int(rand() * 8) + 1] " and more"
      } else {
        n = int(rand() * 8) + 1
        name = ""
        for (i = 0; i < n; i++) name = name substr(letters, int(rand() * 36) + 1, 1)
        name = name "." ext[int(rand() * 8) + 1]
        digits = int(rand() * 7) + 1
        size = int(rand() * (10 ^ digits))
        line = sprintf("%-14s%7d %02d-%02d-%02d  %s", name, size, int(rand() * 12) + 1,
                       int(rand() * 28) + 1, 90 + int(rand() * 5), desc[int(rand() * 8) + 1])
        entries--
      }
      printf "%s\r\n", line
    }
  }' >"$1"
}

# --- the collection -------------------------------------------------------------------------
full=$work/full
write_config "$full" "$dirs"
echo "generating $dirs listings of $entries entries in $work ..."
for ((d = 1; d <= dirs; d++)); do write_listing "$full/FILES/DIR$d" "$entries" "$d" & done
wait
listings=("$full"/FILES/DIR*[0-9])
size_bytes=$(cat "${listings[@]}" | wc -c)
line_count=$(cat "${listings[@]}" | wc -l)
echo "collection: $dirs listings, $((size_bytes / 1000000)) MB, $line_count lines"

# --- timing helpers -------------------------------------------------------------------------
# Wall time and processor time (user and system, from the shell's account of its children) of
# one run of "$@" in seconds, its output thrown away. Called in a subshell of its own.
time_once() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null </dev/null
  local end=$EPOCHREALTIME
  times >"$work/times.$BASHPID"
  awk -v a="$start" -v b="$end" 'function s(t, m) { split(t, m, "m"); sub("s", "", m[2]); return m[1] * 60 + m[2] }
    NR == 2 { printf "%.4f %.4f\n", b - a, s($1) + s($2) }' "$work/times.$BASHPID"
  rm -f "$work/times.$BASHPID"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# The collection is given a drive of its own, as a collection deep in the file system should be.
run_bex() { (cd "$full" && BEX_DRIVE_D=$full "$program"); }
run_wc() { wc -l "${listings[@]}"; }
run_cat() { cat "${listings[@]}"; }

can_drop=no
if [ "${BENCH_COLD:-1}" != 0 ] && [ "$(id -u)" -eq 0 ] && sync &&
   { echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; then
  can_drop=yes
fi
drop_cache() { sync; echo 3 >/proc/sys/vm/drop_caches; }

# Rounds of bex60, wc -l and cat in turn; $1 = warm or cold. Prints the medians of the three
# wall times, then of the three processor times.
timed_rounds() {
  local kind=$1 bex=() wc=() cat=()
  for ((r = 0; r < rounds; r++)); do
    [ "$kind" = cold ] && drop_cache
    bex+=("$(time_once run_bex)")
    [ "$kind" = cold ] && drop_cache
    wc+=("$(time_once run_wc)")
    [ "$kind" = cold ] && drop_cache
    cat+=("$(time_once run_cat)")
  done
  local column
  for column in 1 2; do
    for list in bex wc cat; do
      local -n times_of=$list
      printf '%s ' "$(printf '%s\n' "${times_of[@]}" | cut -d' ' -f"$column" | median)"
    done
  done
  echo
}

# The run really writes every header file.
run_bex >/dev/null </dev/null
written=$(find "$full/FILES" -name 'DIR*.HED' | wc -l)
if [ "$written" -ne "$dirs" ]; then
  echo "bex60 wrote $written header files, not $dirs" >&2
  exit 1
fi

report() {
  read -r bex wc cat bex_cpu wc_cpu cat_cpu <<<"$2"
  printf '%-5s median of %d: bex60 %.3f s   wc -l %.3f s   cat > /dev/null %.3f s\n' \
    "$1" "$rounds" "$bex" "$wc" "$cat"
  printf '      bex60 / wc -l %s (target %s)   cat / wc -l %s\n' \
    "$(ratio "$bex" "$wc")" "$3" "$(ratio "$cat" "$wc")"
  printf '      processor time (user + system): bex60 %.3f s   wc -l %.3f s   cat %.3f s\n' \
    "$bex_cpu" "$wc_cpu" "$cat_cpu"
}
run_cat >/dev/null
report warm "$(timed_rounds warm)" 1.5
if [ "$can_drop" = yes ]; then
  report cold "$(timed_rounds cold)" 1.1
else
  echo "cold: not measured (the page cache cannot be dropped here: needs root and a writable /proc/sys/vm/drop_caches)"
fi

# --- peak memory ----------------------------------------------------------------------------
peak_kb() {
  if [ -x /usr/bin/time ]; then
    (cd "$1" && BEX_DRIVE_D=$1 /usr/bin/time -f '%M' "$program" 2>&1 >/dev/null </dev/null |
      tail -n 1)
  else
    echo "?"
  fi
}
small=$work/small
write_config "$small" 1
write_listing "$small/FILES/DIR1" 13000 1
printf 'peak memory: %s KB over %s MB of listings, %s KB over %s KB (target 2048 KB)\n' \
  "$(peak_kb "$full")" "$((size_bytes / 1000000))" "$(peak_kb "$small")" \
  "$(($(wc -c <"$small/FILES/DIR1") / 1000))"

# --- start-up: N = 0 against /bin/true -----------------------------------------------------
empty=$work/empty
mkdir "$empty"
printf '0\r\n' >"$empty/BEX.CFG"
# Seconds per run, from a loop of many runs; perf stat when it is there, else the shell's loop.
per_run() {
  local count=400
  if command -v perf >/dev/null &&
     perf stat -r 2 -e cpu-clock true >/dev/null 2>&1; then
    (cd "$empty" && BEX_DRIVE_D=$empty perf stat -r "$count" -e cpu-clock "$@" 2>&1 >/dev/null </dev/null |
      awk '/seconds time elapsed/ { print $1 }')
  else
    local start=$EPOCHREALTIME
    (cd "$empty" && export BEX_DRIVE_D=$empty && for ((i = 0; i < count; i++)); do "$@" >/dev/null </dev/null; done)
    local end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" -v n="$count" 'BEGIN { printf "%.6f\n", (b - a) / n }'
  fi
}
bex_start=() true_start=()
for ((r = 0; r < 5; r++)); do
  bex_start+=("$(per_run "$program")")
  true_start+=("$(per_run /bin/true)")
done
bs=$(printf '%s\n' "${bex_start[@]}" | median)
ts=$(printf '%s\n' "${true_start[@]}" | median)
printf 'start-up, N = 0: bex60 %.0f us   /bin/true %.0f us   ratio %s (target 1.3)\n' \
  "$(awk -v s="$bs" 'BEGIN { print s * 1e6 }')" "$(awk -v s="$ts" 'BEGIN { print s * 1e6 }')" \
  "$(ratio "$bs" "$ts")"

# --- host calls per directory ---------------------------------------------------------------
if command -v strace >/dev/null; then
  lines=$work/lines
  write_config "$lines" 151
  for ((d = 1; d <= 151; d++)); do printf 'FILE%d.ZIP       1234 01-02-94  One line\r\n' "$d" \
    >"$lines/FILES/DIR$d"; done
  # strace -c: the calls of every kind in its table, reads left out; the same over N = 0. Each
  # is counted on a second run, when COUNT and the header files exist, as a nightly run finds them.
  calls() {
    (cd "$1" && BEX_DRIVE_D=$1 "$program" >/dev/null </dev/null)
    (cd "$1" && BEX_DRIVE_D=$1 strace -f -c -o "$work/strace.txt" "$program" >/dev/null </dev/null)
    awk '$NF != "total" && $NF != "read" && $NF != "syscall" && $1 ~ /^[0-9.]+$/ {
           n += $4 } END { print n + 0 }' "$work/strace.txt"
  }
  all=$(calls "$lines")
  none=$(calls "$empty")
  printf 'host calls other than reads: %s over 151 one-line listings, %s at N = 0:' "$all" "$none"
  printf ' %s per directory (target 25)\n' "$(awk -v a="$all" -v z="$none" 'BEGIN { printf "%.1f", (a - z) / 151 }')"
else
  echo "host calls: not counted (no strace)"
fi

# --- NUL bytes against normal lines ---------------------------------------------------------
if [ "$nul_mb" -gt 0 ]; then
  nul=$work/nul
  normal=$work/normal
  write_config "$nul" 1
  write_config "$normal" 1
  head -c "$((nul_mb * 1000000))" /dev/zero >"$nul/FILES/DIR1"
  # Normal lines of the same size: the first listing over and over.
  while [ "$(stat -c %s "$normal/FILES/DIR1" 2>/dev/null || echo 0)" -lt $((nul_mb * 1000000)) ]; do
    cat "${listings[0]}" >>"$normal/FILES/DIR1"
  done
  truncate -s "$((nul_mb * 1000000))" "$normal/FILES/DIR1"
  n_times=() l_times=()
  for ((r = 0; r < 3; r++)); do
    n_times+=("$(cd "$nul" && BEX_DRIVE_D=$nul time_once "$program")")
    l_times+=("$(cd "$normal" && BEX_DRIVE_D=$normal time_once "$program")")
  done
  nt=$(printf '%s\n' "${n_times[@]}" | median)
  lt=$(printf '%s\n' "${l_times[@]}" | median)
  printf '%s MB of NUL bytes %.3f s, of normal lines %.3f s: ratio %s (target 2)\n' \
    "$nul_mb" "$nt" "$lt" "$(ratio "$nt" "$lt")"
fi
