#!/usr/bin/env bash
# scripts/check-includes.sh against the layer table: a copy of the sources passes it, and each
# include the table forbids, made in the copy, fails it with its own line.
set -euo pipefail
source_root=$(cd "$(dirname "$0")/../.." && pwd)
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT

fresh_copy() {
  rm -rf "${copy:?}"/*
  mkdir -p "$copy/scripts"
  cp "$source_root/scripts/check-includes.sh" "$copy/scripts/"
  cp "$source_root/ARCHITECTURE.md" "$copy/"
  for folder in programs inspect generator services platform; do
    cp -r "$source_root/$folder" "$copy/"
  done
}

# The first line of file gets an include.
add_include() {
  sed -i "1i #include \"$2\"" "$copy/$1"
}

expect_refusal() {
  local out
  if out=$(bash "$copy/scripts/check-includes.sh" 2>&1); then
    echo "check-includes.sh passed with $1" >&2
    exit 1
  fi
  if ! grep -qxF "$2" <<<"$out"; then
    printf 'check-includes.sh, with %s, said:\n%s\nnot the line: %s\n' "$1" "$out" "$2" >&2
    exit 1
  fi
}

fresh_copy
bash "$copy/scripts/check-includes.sh"

add_include generator/figure_texts.cpp platform/host_lock.h
expect_refusal "the lock in the figure texts" \
  "generator/figure_texts.cpp includes platform/host_lock.h"

fresh_copy
add_include programs/bex60.cpp platform/host_files.h
expect_refusal "the host files in a program" "programs/bex60.cpp includes platform/host_files.h"

fresh_copy
add_include services/text_files.h platform/host_files.h
expect_refusal "a header that hands the platform on" \
  "generator/run_driver.cpp includes platform/host_files.h, handed on by services/text_files.h"

fresh_copy
add_include platform/host_clock.cpp services/failure.h
expect_refusal "an include up a layer" "platform/host_clock.cpp includes services/failure.h"

fresh_copy
add_include services/failure.h services/run_ends.h
expect_refusal "a circle" "the includes between modules go round in a circle"

# A row the table lacks is said, not taken as "anything goes".
fresh_copy
sed -i '/^[|] .generator[/]. [|]/d' "$copy/ARCHITECTURE.md"
expect_refusal "no row for generator/" "the layer table of ARCHITECTURE.md has no row for generator/"
echo "check-includes.sh holds the layer table"
