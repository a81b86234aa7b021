#!/usr/bin/env bash
# Installs what the build and the tests need (only what is missing), builds everything, checks
# the formatting, and runs every test. CI runs exactly this.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make googletest libgtest-dev libgmock-dev libbenchmark-dev
          faketime tmux util-linux clang-format mandoc)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBEX_TESTS=ON
cmake --build build -j"$jobs"

# The tree stays formatted with the project's .clang-format.
sources=$(git ls-files '*.cpp' '*.h' '*.c' 2>/dev/null || find . -name '*.cpp' -o -name '*.h')
clang-format --dry-run --Werror $sources

ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs" --timeout 300
