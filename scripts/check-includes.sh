#!/usr/bin/env bash
# Fails when the includes between modules go round in a circle. A module is a .h/.cpp pair with
# its <module>_internal.h; unit tests and their helper headers are left out.
set -euo pipefail
cd "$(dirname "$0")/.."

module() {
  local name=${1%.*}
  echo "${name%_internal}"
}

edges=""
while read -r file; do
  while read -r included; do
    from=$(module "$file")
    to=$(module "$included")
    if [ "$from" != "$to" ]; then edges+="$from $to"$'\n'; fi
  done < <(sed -n 's/^#include "\(.*\)".*$/\1/p' "$file")
done < <({ git ls-files 'generator/*.h' 'generator/*.cpp' 'services/*.h' 'services/*.cpp' \
             'platform/*.h' 'platform/*.cpp' 'programs/*.h' 'programs/*.cpp' 2>/dev/null ||
           find generator services platform programs -name '*.h' -o -name '*.cpp'; } |
         grep -v -e '_test\.cpp$' -e '_test\.h$' -e '_test_support\.h$')

if ! loops=$(printf '%s' "$edges" | tsort 2>&1 >/dev/null); then
  printf '%s\n' "$loops" >&2
  echo "the includes between modules go round in a circle" >&2
  exit 1
fi
