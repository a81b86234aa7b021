#!/usr/bin/env bash
# Installs the Debian packages that a set of work needs, only those missing, and names them
# and the size to download before it installs them: as root directly, otherwise through sudo.
#   run   build the programs and run the example (scripts/run-example.sh)
#   test  build and run every test, check the tree and the manual (scripts/test-all.sh); the
#         package's build dependencies come from debian/control itself
#   arches  what test adds, and the cross compilers of every other release architecture with
#         the foreign libc6-dev of the two that the package is cross-built for
#         (scripts/test-arches.sh); this adds those two architectures to dpkg
set -euo pipefail
cd "$(dirname "$0")/.."
# A user's PATH on Debian lacks the folders of ldconfig and start-stop-daemon, which dpkg needs.
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"

run_packages=(cmake g++ make)
test_packages=(googletest libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
               faketime tmux util-linux clang-format mandoc shellcheck
               clang-tidy man-db dpkg-dev lintian clang libclang-rt-14-dev
               chromium python3 fonts-dejavu-core
               g++-mingw-w64-x86-64-posix wine wine64
               qemu-user-static g++-s390x-linux-gnu g++-arm-linux-gnueabihf)
arches_packages=(g++-aarch64-linux-gnu g++-arm-linux-gnueabi g++-i686-linux-gnu
                 g++-mips64el-linux-gnuabi64 g++-powerpc64le-linux-gnu g++-riscv64-linux-gnu
                 crossbuild-essential-arm64 crossbuild-essential-armhf
                 libc6-dev:arm64 libc6-dev:armhf)

case "${1:-}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  arches) packages=("${run_packages[@]}" "${test_packages[@]}" "${arches_packages[@]}") ;;
  *)
    echo "usage: $0 run|test|arches" >&2
    exit 2
    ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
# What dpkg-buildpackage checks (build-essential included), asked of debian/control itself.
build_deps=0
if [ "$1" != run ] &&
   ! { command -v dpkg-checkbuilddeps >/dev/null && dpkg-checkbuilddeps >/dev/null 2>&1; }; then
  build_deps=1
fi
[ ${#missing[@]} -eq 0 ] && [ "$build_deps" -eq 0 ] && exit 0

wanted="${missing[*]}"
if [ "$build_deps" -eq 1 ]; then
  wanted+="${wanted:+, }the build dependencies of debian/control"
fi
echo "installing the missing Debian packages: $wanted"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "$0: not root and no sudo; install them as root:" \
      "apt-get install ${missing[*]}; apt-get build-dep ./" >&2
    exit 1
  fi
  as_root=(sudo)
fi
apt_get=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
# The foreign libc6-dev needs its architecture known to dpkg before the lists are read.
if [ "$1" = arches ]; then
  for arch in arm64 armhf; do
    dpkg --print-foreign-architectures | grep -qx "$arch" ||
      "${as_root[@]}" dpkg --add-architecture "$arch"
  done
fi
echo "updating the package lists"
"${apt_get[@]}" update -q

# The size to download, from the files apt would fetch for both steps (each file once).
{
  [ ${#missing[@]} -eq 0 ] ||
    apt-get install --print-uris -qq --no-install-recommends "${missing[@]}"
  [ "$build_deps" -eq 0 ] || apt-get build-dep --print-uris -qq --no-install-recommends ./
} | awk '/^\047/ && !seen[$2]++ { files++; bytes += $3 }
         END { printf "to download: %d packages, %.1f MB\n", files, bytes / 1e6 }'

# apt's own output: a line per package fetched, unpacked and set up (a progress bar on a
# terminal).
[ ${#missing[@]} -eq 0 ] || "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"
[ "$build_deps" -eq 0 ] || "${apt_get[@]}" build-dep -y --no-install-recommends ./
