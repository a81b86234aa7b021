#!/usr/bin/env bash
# The backquotes in this file are the pages' own, not commands.
# shellcheck disable=SC2016
# scripts/check-map.py against the pages: a copy of the tree passes it, and each kind of drift,
# made in the copy, fails it with its own line.
set -euo pipefail
source_root=$(cd "$(dirname "$0")/../.." && pwd)
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT

fresh_copy() {
  rm -rf "${copy:?}"/* "$copy"/.git "$copy"/.gitignore
  (cd "$source_root" && git ls-files -z | xargs -0 cp --parents -t "$copy")
  (cd "$copy" && git init -q && git add -A)
}

expect_refusal() {
  local out
  if out=$(cd "$copy" && git add -A && python3 scripts/check-map.py 2>&1); then
    echo "check-map.py passed with $1" >&2
    exit 1
  fi
  if ! grep -qF -- "$2" <<<"$out"; then
    printf 'check-map.py, with %s, said:\n%s\nnot the line: %s\n' "$1" "$out" "$2" >&2
    exit 1
  fi
}

fresh_copy
(cd "$copy" && python3 scripts/check-map.py)

printf '\nThe channels are opened by `open_file` (`services/console.cpp`).\n' >>"$copy/ARCHITECTURE.md"
expect_refusal "a function placed in the wrong file" \
  '`open_file` is not defined in `services/console.cpp`'

fresh_copy
printf '\n| `host_io.cpp` | the reads (`host_read_everything`) |\n' >>"$copy/platform/README.md"
expect_refusal "a table row that names a function its file lacks" \
  '`host_read_everything` is not defined in `host_io.cpp`'

fresh_copy
printf '\nSee `services/text_lines.cpp`.\n' >>"$copy/CONTRIBUTING.md"
expect_refusal "a path that is not there" '`services/text_lines.cpp` does not exist'

fresh_copy
printf '#pragma once\n' >"$copy/services/line_splitter.h"
expect_refusal "a module the code map leaves out" \
  'the code map does not name the module `services/line_splitter`'

echo "check-map.py: 4 kinds of drift refused"
