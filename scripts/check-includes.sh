#!/usr/bin/env bash
# Fails when a file includes, itself or through the headers it includes, what the layer table of
# ARCHITECTURE.md does not let its folder include, or when the includes between modules go round
# in a circle. A module is a .h/.cpp pair with its <module>_internal.h; unit tests, their helper
# headers, tests/, fuzz/ and bench/ are left out.
set -euo pipefail
cd "$(dirname "$0")/.."

folders=(programs inspect generator services platform)

# The table's rows: "folder allowed..." with the folder and each allowed folder or file as in
# its backticks ("programs/ inspect/ ... platform/host_advice.h").
table=$(awk '
  /^<!-- The layer table/ { in_table = 1; next }
  !in_table { next }
  !/^\|/ { if (seen_row) exit; next }
  {
    seen_row = 1
    n = split($0, cell, "|")
    if (n < 4 || cell[2] ~ /^ *folder *$/ || cell[2] ~ /^ *-+ *$/) next
    row = ""
    for (k = 2; k <= 3; ++k) {
      text = cell[k]
      while (match(text, /`[^`]+`/)) {
        row = row (row == "" ? "" : " ") substr(text, RSTART + 1, RLENGTH - 2)
        text = substr(text, RSTART + RLENGTH)
      }
    }
    print row
  }
' ARCHITECTURE.md)
for folder in "${folders[@]}"; do
  if ! grep -q "^$folder/" <<<"$table"; then
    echo "the layer table of ARCHITECTURE.md has no row for $folder/" >&2
    exit 1
  fi
done

module() {
  local name=${1%.*}
  echo "${name%_internal}"
}

# Every product source and the project files it includes, one "file included" pair a line.
edges=""
pairs=""
while read -r file; do
  while read -r included; do
    pairs+="$file $included"$'\n'
    from=$(module "$file")
    to=$(module "$included")
    if [ "$from" != "$to" ]; then edges+="$from $to"$'\n'; fi
  done < <(sed -n 's/^#include "\(.*\)".*$/\1/p' "$file")
done < <({ git ls-files "${folders[@]/%//*.h}" "${folders[@]/%//*.cpp}" 2>/dev/null ||
           find "${folders[@]}" -name '*.h' -o -name '*.cpp'; } |
         grep -v -e '_test\.cpp$' -e '_test\.h$' -e '_test_support\.h$')

# Each file against its folder's row, for everything it reaches through the headers it includes.
refused=$(printf '%s' "$pairs" | awk -v table="$table" '
  BEGIN {
    rows = split(table, line, "\n")
    for (r = 1; r <= rows; ++r) {
      count = split(line[r], word, " ")
      allowed[word[1]] = line[r]
    }
  }
  { includes[$1] = includes[$1] " " $2; files[$1] = 1 }
  function folder_of(path) { return substr(path, 1, index(path, "/")) }
  function may(from, path,   count, word, k) {
    if (folder_of(path) == folder_of(from)) return 1
    count = split(allowed[folder_of(from)], word, " ")
    for (k = 2; k <= count; ++k) {
      if (word[k] == path) return 1
      if (word[k] ~ /\/$/ && index(path, word[k]) == 1) return 1
    }
    return 0
  }
  # Depth first over the includes of path; via is the first header on the way.
  function reach(from, path, via, depth,   count, next_file, k) {
    if (depth > 64 || ((from, path) in seen)) return
    seen[from, path] = 1
    count = split(includes[path], next_file, " ")
    for (k = 1; k <= count; ++k) {
      if (!may(from, next_file[k])) {
        if (via == "") {
          print from " includes " next_file[k]
        } else {
          print from " includes " next_file[k] ", handed on by " via
        }
      }
      reach(from, next_file[k], via == "" ? next_file[k] : via, depth + 1)
    }
  }
  END { for (file in files) reach(file, file, "", 0) }
' | sort -u)

status=0
if [ -n "$refused" ]; then
  printf '%s\n' "$refused" >&2
  echo "an include that the layer table of ARCHITECTURE.md does not allow" >&2
  status=1
fi
if ! loops=$(printf '%s' "$edges" | tsort 2>&1 >/dev/null); then
  printf '%s\n' "$loops" >&2
  echo "the includes between modules go round in a circle" >&2
  status=1
fi
exit $status
