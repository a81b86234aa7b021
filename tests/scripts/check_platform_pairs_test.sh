#!/usr/bin/env bash
# scripts/check-platform-pairs.sh: a copy of platform/ passes it, and a function of a shared
# header that only one form of a pair defines, made in the copy, fails it with its own line.
set -euo pipefail
source_root=$(cd "$(dirname "$0")/../.." && pwd)
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT

fresh_copy() {
  rm -rf "${copy:?}"/*
  mkdir -p "$copy/scripts"
  cp "$source_root/scripts/check-platform-pairs.sh" "$copy/scripts/"
  cp -r "$source_root/platform" "$copy/"
}

expect_refusal() {
  local out
  if out=$(bash "$copy/scripts/check-platform-pairs.sh" 2>&1); then
    echo "check-platform-pairs.sh passed with $1" >&2
    exit 1
  fi
  if ! grep -qxF "$2" <<<"$out"; then
    printf 'check-platform-pairs.sh, with %s, said:\n%s\nnot the line: %s\n' "$1" "$out" "$2" >&2
    exit 1
  fi
}

# Moves the definition of function, from its signature's line to the first "}" at the margin,
# out of file from and onto the end of file to.
move_definition() {
  local from=$copy/platform/$2 to=$copy/platform/$3
  awk -v name="$1" '$0 ~ "^[^ /].*[^A-Za-z0-9_]" name "\\(" { inside = 1 } inside { print } inside && /^}/ { inside = 0 }' \
    "$from" >"$copy/moved"
  if [ ! -s "$copy/moved" ]; then
    echo "no definition of $1 in $2" >&2
    exit 1
  fi
  awk -v name="$1" '$0 ~ "^[^ /].*[^A-Za-z0-9_]" name "\\(" { inside = 1 } !inside { print } inside && /^}/ { inside = 0 }' \
    "$from" >"$copy/kept"
  mv "$copy/kept" "$from"
  cat "$copy/moved" >>"$to"
}

fresh_copy
bash "$copy/scripts/check-platform-pairs.sh"

# The Windows drive root back in the drive map, while Linux keeps its in the looks.
move_definition host_drive_root host_looks_win32.cpp host_drives_win32.cpp
expect_refusal "the drive root in another file on Windows" \
  "host_drive_root is defined in platform/host_looks.cpp but not in platform/host_looks_win32.cpp"

# A function of a header only one form defines at all.
fresh_copy
move_definition host_abandon host_io.cpp host_replace.cpp
expect_refusal "the close after a failure in the output side on Linux" \
  "host_abandon is defined in platform/host_replace.cpp but not in platform/host_replace_win32.cpp"

# A function of the both-forms private header counts as the public headers' do.
fresh_copy
move_definition host_descriptor_was_closed host_drives.cpp host_io.cpp
expect_refusal "a start-up stand-in in the transfers on Linux" \
  "host_descriptor_was_closed is defined in platform/host_drives_win32.cpp but not in platform/host_drives.cpp"

# A Windows form with no Linux form beside it.
fresh_copy
cp "$copy/platform/host_clock_win32.cpp" "$copy/platform/host_calendar_win32.cpp"
expect_refusal "a Windows form alone" \
  "platform/host_calendar_win32.cpp has no Linux form platform/host_calendar.cpp"

# What one form's private header declares is that form's alone.
fresh_copy
move_definition host_mapped_root host_drives.cpp host_names.cpp
bash "$copy/scripts/check-platform-pairs.sh"
echo "check-platform-pairs.sh holds the pairs"
