#!/usr/bin/env bash
# Fails when an include goes up a layer (programs > inspect > generator > services > platform)
# or the includes between modules go round in a circle. A module is a .h/.cpp pair with its
# <module>_internal.h; unit tests, their helper headers and tests/ are left out.
set -euo pipefail
cd "$(dirname "$0")/.."

module() {
  local name=${1%.*}
  echo "${name%_internal}"
}

# The layer of a file by its folder, lowest first; tests/ above them all, so that no program
# source includes what only the tests hold.
layer() {
  case $1 in
    platform/*) echo 1 ;;
    services/*) echo 2 ;;
    generator/*) echo 3 ;;
    inspect/*) echo 4 ;;
    programs/*) echo 5 ;;
    *) echo 6 ;;
  esac
}

folders=(programs inspect generator services platform)
edges=""
upward=""
while read -r file; do
  from_layer=$(layer "$file")
  while read -r included; do
    if [ "$(layer "$included")" -gt "$from_layer" ]; then
      upward+="$file includes $included, a layer above it"$'\n'
    fi
    from=$(module "$file")
    to=$(module "$included")
    if [ "$from" != "$to" ]; then edges+="$from $to"$'\n'; fi
  done < <(sed -n 's/^#include "\(.*\)".*$/\1/p' "$file")
done < <({ git ls-files "${folders[@]/%//*.h}" "${folders[@]/%//*.cpp}" 2>/dev/null ||
           find "${folders[@]}" -name '*.h' -o -name '*.cpp'; } |
         grep -v -e '_test\.cpp$' -e '_test\.h$' -e '_test_support\.h$')

status=0
if [ -n "$upward" ]; then
  printf '%s' "$upward" >&2
  echo "an include goes up a layer (programs > inspect > generator > services > platform)" >&2
  status=1
fi
if ! loops=$(printf '%s' "$edges" | tsort 2>&1 >/dev/null); then
  printf '%s\n' "$loops" >&2
  echo "the includes between modules go round in a circle" >&2
  status=1
fi
exit $status
