#!/usr/bin/env bash
# Fails when a platform file and its Windows form, platform/<name>.cpp and <name>_win32.cpp,
# define different functions of the headers both forms build with: the public headers and the
# private <name>_internal.h without a form in its name (platform/README.md). What one form's
# private header (_linux_internal.h, _win32_internal.h) declares is that form's own.
set -euo pipefail
cd "$(dirname "$0")/.."

# The names a header declares as functions: a line at the margin that is no comment, directive
# or record, whose first "name(" is the function's.
declared() {
  sed -n -e '/^[A-Za-z]/!d' -e '/^\(enum\|struct\|using\|constexpr\|namespace\|inline\)/d' \
    -e 's/^[^(=;]*[^A-Za-z0-9_(]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$@" | sort -u
}

# The names a source file defines at the margin: a signature that reaches "{" before ";".
defined() {
  awk '
    function name_of(text,   head) {
      if (!match(text, /[A-Za-z_][A-Za-z0-9_]*\(/)) return ""
      return substr(text, RSTART, RLENGTH - 1)
    }
    signature != "" {
      signature = signature " " $0
      if ($0 ~ /\{ *$/ || $0 ~ /\{ *\}? *$/) { print name_of(signature); signature = "" }
      else if ($0 ~ /; *$/) signature = ""
      next
    }
    /^[A-Za-z]/ && !/^(namespace|struct|enum|using|constexpr|static_assert|extern|template|class)/ {
      if ($0 !~ /\(/) next
      if ($0 ~ /\{ *\}? *$/) { print name_of($0); next }
      if ($0 ~ /; *$/) next
      signature = $0
    }
  ' "$1" | sort -u
}

shared_headers=()
for header in platform/*.h; do
  case "$header" in
    *_linux_internal.h | *_win32_internal.h | *_test.h | *_test_support.h) ;;
    *) shared_headers+=("$header") ;;
  esac
done
shared=$(declared "${shared_headers[@]}")

status=0
for windows_form in platform/*_win32.cpp; do
  linux_form=${windows_form%_win32.cpp}.cpp
  if [ ! -f "$linux_form" ]; then
    echo "$windows_form has no Linux form $linux_form" >&2
    status=1
    continue
  fi
  linux_defines=$(comm -12 <(defined "$linux_form") <(printf '%s\n' "$shared"))
  windows_defines=$(comm -12 <(defined "$windows_form") <(printf '%s\n' "$shared"))
  while read -r name; do
    [ -n "$name" ] || continue
    echo "$name is defined in $linux_form but not in $windows_form" >&2
    status=1
  done < <(comm -23 <(printf '%s\n' "$linux_defines") <(printf '%s\n' "$windows_defines"))
  while read -r name; do
    [ -n "$name" ] || continue
    echo "$name is defined in $windows_form but not in $linux_form" >&2
    status=1
  done < <(comm -13 <(printf '%s\n' "$linux_defines") <(printf '%s\n' "$windows_defines"))
done
exit "$status"
