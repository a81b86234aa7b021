#!/usr/bin/env bash
# Times a whole bex60 run over a generated collection of about 400 MB of listings against
# `wc -l` over the same files (warm cache, best of several runs) and shows both peak memories.
#
#   bench/whole_run.sh [build-dir]      default build dir: build
#   BENCH_MB=400 BENCH_DIRS=100 BENCH_RUNS=5 BENCH_KEEP=1 (keep the collection)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
program=$build/bex60
total_mb=${BENCH_MB:-400}
dirs=${BENCH_DIRS:-100}
runs=${BENCH_RUNS:-5}

if [ ! -x "$program" ]; then
  echo "no $program: build it first (cmake --build $build --target bex60)" >&2
  exit 1
fi

work=$(mktemp -d /tmp/bex60-bench.XXXXXX)
cleanup() { if [ -n "${BENCH_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi; }
trap cleanup EXIT

# --- the collection -------------------------------------------------------------------------
mkdir "$work/FILES"
{
  printf '%s\r\n' "$dirs"
  for ((d = 1; d <= dirs; d++)); do printf 'Directory %d of the collection\r\n' "$d"; done
  printf 'FILES\\\r\n'
  printf 'Benchmark Files Library\r\n'
  printf 'Node 1 of 1\r\n'
  printf '@X1F\r\n@X4E\r\n@X0B\r\n@X0E\r\n@X07\r\n'
} >"$work/BEX.CFG"

# Per listing: entry lines "NAME.EXT" padded to column 14, the size right-aligned in columns
# 15 to 21, a date and a description; now and then a "%" heading, a blank-led continuation
# line or an empty line. CR LF line ends, as the listings are kept.
per_file=$((total_mb * 1000000 / dirs))
echo "generating $dirs listings of about $((per_file / 1000)) KB in $work ..."
for ((d = 1; d <= dirs; d++)); do
  awk -v seed="$d" -v limit="$per_file" 'BEGIN {
    srand(seed)
    split("ZIP ARC LZH EXE TXT GIF ARJ PAK", ext, " ")
    split("Fast text editor, shareware release|Views ANSI screens a page at a time|" \
          "Sets the clock from the time zone table|Phase of the moon for any date|" \
          "Door game for two to four players, registered|Terminal program with Zmodem|" \
          "Disk cache and directory sorter|Offline mail reader for QWK packets", desc, "|")
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    bytes = 0
    while (bytes < limit) {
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
      }
      printf "%s\r\n", line
      bytes += length(line) + 2
    }
  }' >"$work/FILES/DIR$d"
done
listings=("$work"/FILES/DIR*[0-9])
size_bytes=$(cat "${listings[@]}" | wc -c)
line_count=$(cat "${listings[@]}" | wc -l)
echo "collection: $((size_bytes / 1000000)) MB, $line_count lines, $((size_bytes / line_count)) bytes a line"

# --- timing ---------------------------------------------------------------------------------
run_wc() { wc -l "${listings[@]}" >/dev/null; }
run_bex() { (cd "$work" && "$program" >/dev/null </dev/null); }

# Best wall time of $runs runs, in seconds.
best_of() {
  local best="" start end took
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then
      best=$took
    fi
  done
  echo "$best"
}

# Best run through hyperfine, when it is installed.
best_of_hyperfine() {
  local csv=$work/hyperfine.csv
  hyperfine --style none --warmup 1 --runs "$runs" --export-csv "$csv" "$1" >/dev/null 2>&1
  awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "min") column = i }
            NR == 2 { printf "%.4f", $column }' "$csv"
}

# Warm the cache, and check that the run really writes every header file.
cat "${listings[@]}" >/dev/null
run_wc
run_bex
written=$(find "$work/FILES" -name 'DIR*.HED' | wc -l)
if [ "$written" -ne "$dirs" ]; then
  echo "bex60 wrote $written header files, not $dirs" >&2
  exit 1
fi

if command -v hyperfine >/dev/null; then
  wc_time=$(best_of_hyperfine "wc -l ${listings[*]}")
  bex_time=$(best_of_hyperfine "cd $work && $program")
else
  wc_time=$(best_of run_wc)
  bex_time=$(best_of run_bex)
fi

peak_kb() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -v "$@" 2>&1 >/dev/null </dev/null |
      awk -F': ' '/Maximum resident set size/ { print $2 }'
  else
    echo "?"
  fi
}
wc_peak=$(peak_kb wc -l "${listings[@]}")
bex_peak=$(cd "$work" && peak_kb "$program")

echo "wc -l   best of $runs: ${wc_time} s   peak ${wc_peak} KB"
echo "bex60   best of $runs: ${bex_time} s   peak ${bex_peak} KB"
awk -v b="$bex_time" -v w="$wc_time" 'BEGIN { printf "ratio bex60 / wc -l: %.2f (target 1.5)\n", b / w }'
