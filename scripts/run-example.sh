#!/usr/bin/env bash
# Installs what the build needs (only what is missing), builds the two programs, checks a copy
# of the example collection, runs bex60 on it and shows the header files it wrote (in colour
# on a terminal).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target bex60 bex60x >/dev/null

run=build/example-run
rm -rf "$run"
cp -r examples/collection "$run"
cd "$run"
echo "== bex60 --check"
../bex60 --check
echo "== bex60"
../bex60 </dev/null
echo "== bex60 --show"
../bex60 --show
