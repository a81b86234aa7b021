#!/usr/bin/env bash
# Installs the Debian packages that a set of work needs, only those missing, and names them
# before it installs them: as root directly, otherwise through sudo.
#   run   build the programs and run the example (scripts/run-example.sh)
#   test  build and run every test, check the tree and the manual (scripts/test-all.sh)
set -euo pipefail

run_packages=(cmake g++ make)
test_packages=(googletest libgtest-dev libgmock-dev libbenchmark-dev
               faketime tmux util-linux clang-format mandoc
               clang-tidy man-db dpkg-dev debhelper lintian clang libclang-rt-14-dev
               chromium python3 fonts-dejavu-core
               g++-mingw-w64-x86-64-posix wine wine64)

case "${1:-}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing the missing Debian packages: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "$0: not root and no sudo; install them as root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
