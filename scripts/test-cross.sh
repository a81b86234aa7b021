#!/usr/bin/env bash
# The Linux programs on other Debian architectures, each named as Debian names it (s390x,
# armhf, ...): cross-builds the programs and their unit tests statically with Debian's cross
# compiler in build-cross-ARCH (cmake/linux-cross.cmake), runs the unit tests there under
# qemu-user, and runs tests/cross_test.cpp of the Linux tree, which compares the cross-built
# programs under qemu-user with this machine's over the example collection and generated
# collections, byte for byte. The trees are built one after the other with every job, then
# tested all at once. Prints a line per architecture; the Linux tree in build must be built.
#   scripts/test-cross.sh [jobs] ARCH...
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
  jobs=$1
  shift
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [jobs] ARCH... (arm64 armhf armel i386 mips64el ppc64el riscv64 s390x)" >&2
  exit 2
fi
if [ ! -x build/tests/cross_test ]; then
  echo "$0: build the Linux tree in build first (scripts/test-all.sh does)" >&2
  exit 1
fi

for arch in "$@"; do
  tree=build-cross-$arch
  mkdir -p "$tree"
  # Without debugging information, which only slows the static links.
  cmake -S . -B "$tree" --toolchain cmake/linux-cross.cmake -DBEX_CROSS_ARCH="$arch" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
    -DBEX_END_TO_END_TESTS=OFF -DBEX_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    >"$tree/configure.log" 2>&1 || { cat "$tree/configure.log" >&2; exit 1; }
  # The static link's notes on glibc's user and group lookups are left out of what is shown.
  if ! cmake --build "$tree" -j"$jobs" >"$tree/build.log" 2>&1; then
    grep -v 'in statically linked applications requires at runtime' "$tree/build.log" |
      tail -40 >&2
    echo "$arch: the cross build failed ($tree/build.log)" >&2
    exit 1
  fi
done

# One architecture's checks, each with its log in the tree: the unit tests under qemu-user
# (as a user without the cases labelled root), then the programs beside this machine's.
test_arch() {  # arch, jobs
  local tree=build-cross-$1 emulator excluded=()
  emulator=$(sed -n 's/^BEX_CROSS_EMULATOR:INTERNAL=//p' "$tree/CMakeCache.txt")
  [ "$(id -u)" -eq 0 ] || excluded=(--label-exclude root)
  ctest --test-dir "$tree" --output-on-failure --no-tests=error -j"$2" --timeout 300 \
    "${excluded[@]}" >"$tree/unit.log" 2>&1 || return 1
  BEX_CROSS_BUILD=$PWD/$tree BEX_CROSS_EMULATOR=$emulator build/tests/cross_test \
    >"$tree/cross.log" 2>&1 || return 2
}

share=$(((jobs + $# - 1) / $#))
pids=()
for arch in "$@"; do
  rm -f "build-cross-$arch/unit.log" "build-cross-$arch/cross.log"
  test_arch "$arch" "$share" &
  pids+=("$!")
done
status=0
i=0
for arch in "$@"; do
  tree=build-cross-$arch
  outcome=0
  wait "${pids[$i]}" || outcome=$?
  i=$((i + 1))
  unit=$(sed -n 's/^.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\2 \1/p' \
           "$tree/unit.log")
  runs=""
  if [ -f "$tree/cross.log" ]; then
    runs=$(awk '/^\[ cross +\] same bytes in/ { same += $7; all += $9 }
                END { if (all) printf "%d of %d", same, all }' "$tree/cross.log")
  fi
  case $outcome in
    0) echo "$arch: ${unit%% *} unit tests passed under qemu-user; same bytes as this machine in ${runs} runs" ;;
    1) tail -60 "$tree/unit.log" >&2
       echo "$arch: unit tests failed under qemu-user ($tree/unit.log)" >&2
       status=1 ;;
    *) grep -v '^\[ *\(RUN\|OK\) ' "$tree/cross.log" | tail -60 >&2
       echo "$arch: different bytes from this machine's programs in ${runs:-some} runs" \
         "($tree/cross.log)" >&2
       status=1 ;;
  esac
done
exit $status
