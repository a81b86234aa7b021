#!/usr/bin/env bash
# The bash completion of bex60 and bex60x: what it offers for a few command lines, as bash would
# split them, in a folder holding header files, a listing and a folder.
#   tests/completion_test.sh [COMPLETION_FILE]    default: completion/bex60 of the tree
# Exits 77 (a skip) when bash-completion itself is not installed.
set -uo pipefail
completion=${1:-$(dirname "$0")/../completion/bex60}
library=${BASH_COMPLETION:-/usr/share/bash-completion/bash_completion}
if [ ! -r "$library" ]; then
  echo "skipped: no $library (package bash-completion)"
  exit 77
fi
if [ ! -r "$completion" ]; then
  echo "FAIL: no completion file $completion"
  exit 1
fi
# shellcheck source=/dev/null
source "$library"
# shellcheck source=/dev/null
source "$completion"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
mkdir -p "$folder/FILES/OLD"
touch "$folder/BEX.CFG" "$folder/FILES/DIR1" "$folder/FILES/DIR1.HED" "$folder/FILES/dir2.hed" \
      "$folder/FILES/NOTES.TXT" "$folder/-odd.HED"
cd "$folder" || exit 1

failures=0
# Outside a real completion bash refuses compopt; here it notes what the completion asked for.
checked=0
nospace=""
compopt() {
  [ "$*" = "-o nospace" ] && nospace=" (no space)"
}
# Completes LINE (the cursor at its end) and compares the offers, sorted, with EXPECTED.
check() {  # line, expected offers separated by blanks, then " (no space)" where one is asked
  local line=$1 expected=$2 word
  # bash cuts words at blanks and around "=" (COMP_WORDBREAKS).
  COMP_WORDS=()
  for word in $line; do
    while [[ $word == *=* ]]; do
      [ -n "${word%%=*}" ] && COMP_WORDS+=("${word%%=*}")
      COMP_WORDS+=("=")
      word=${word#*=}
    done
    [ -n "$word" ] && COMP_WORDS+=("$word")
  done
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  nospace=""
  local command=${COMP_WORDS[0]}
  local function
  function=$(complete -p "$command" 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
  if [ "$function" != _bex60 ]; then
    echo "FAIL: no completion registered for $command"
    failures=$((failures + 1))
    return
  fi
  "$function" "$command" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  checked=$((checked + 1))
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
  got=${got% }$nospace
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$line' offers '$got', not '$expected'"
    failures=$((failures + 1))
  fi
}

check "bex60 --" "--check --help --show --version"
check "bex60 -" "--check --help --show --version -h"
check "bex60x --s" "--show"
check "bex60 --show --" "-- --color --color= --html"
check "bex60 --show --co" "--color --color= (no space)"
check "bex60 --show --color" "--color --color= (no space)"
check "bex60 --show --h" "--html"
check "bex60 --show --color=" "always auto never"
check "bex60 --show --color=n" "never"
check "bex60 --show --html --color=a" "always auto"
check "bex60 --check --" "--format= (no space)"
check "bex60 --check --format=" "json text"
check "bex60 --check --format=j" "json"
check "bex60 --show FILES/" "FILES/DIR1.HED FILES/OLD FILES/dir2.hed"
check "bex60x --show FILES/d" "FILES/dir2.hed"
check "bex60 --show -- -" "-odd.HED"
check "bex60 --show --html " "-odd.HED FILES"
check "bex60 FILES/" ""
check "bex60 --check FILES/" ""

if [ "$failures" -ne 0 ]; then
  echo "$failures completions wrong ($completion)"
  exit 1
fi
echo "completion: $checked command lines complete as they should ($completion)"
