#!/usr/bin/env bash
# Builds the two programs and runs bex60 on a copy of the example collection, then shows
# one of the header files it wrote, turned from code page 437 into UTF-8 for the terminal.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target bex60 bex60x >/dev/null

run=build/example-run
rm -rf "$run"
cp -r examples/collection "$run"
(cd "$run" && ../bex60)
echo
for header in "$run"/FILES/*.HED; do
  echo "== $header"
  # Each line ends CR LF; the code page 437 bytes become their UTF-8 characters.
  iconv -f CP437 -t UTF-8 "$header" | tr -d '\r'
  echo
done
