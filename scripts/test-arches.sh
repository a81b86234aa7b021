#!/usr/bin/env bash
# Every Debian release architecture but this machine's, as a porter would try them: for each,
# scripts/test-cross.sh (the static cross build, its unit tests under qemu-user, and its
# programs compared byte for byte with this machine's), and for arm64 and armhf the Debian
# package cross-built with Debian's own tools (dpkg-buildpackage -a ARCH -Pcross,nocheck), its
# programs asked their version under qemu-user. Ends with a table. Not part of the test
# command; it installs what it needs (scripts/install-deps.sh arches) and builds the Linux tree
# in build when it is not built. Some 8 minutes on 15 cores shared with other work.
#   scripts/test-arches.sh [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
jobs=${1:-$(nproc)}
arches=(arm64 armhf armel i386 mips64el ppc64el riscv64 s390x)
packaged=(arm64 armhf)

bash scripts/install-deps.sh arches
if [ ! -x build/tests/cross_test ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
  cmake --build build -j"$jobs" >/dev/null
fi

# Each architecture on its own, so that one that fails leaves the others' rows.
declare -A row
for arch in "${arches[@]}"; do
  if out=$(bash scripts/test-cross.sh "$jobs" "$arch" 2>build-cross-"$arch".err); then
    row[$arch]=$(sed -n 's/^[^:]*: \([0-9]*\) unit tests passed.* in \(.*\) runs$/yes | \1 passed | \2/p' <<<"$out")
  else
    cat build-cross-"$arch".err >&2
    row[$arch]="see build-cross-$arch.err | | "
  fi
  rm -f build-cross-"$arch".err
done

# The package, cross-built from a copy of the tree as scripts/test-package.sh builds it.
declare -A package
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
for arch in "${packaged[@]}"; do
  work=build/deb-$arch
  rm -rf "$work"
  mkdir -p "$work/bex60"
  tar -c --exclude='./build*' --exclude=./.git --exclude='./obj-*' . | tar -x -C "$work/bex60"
  deb=$work/bex60_${version}_$arch.deb
  if (cd "$work/bex60" && dpkg-buildpackage -a "$arch" -Pcross,nocheck -us -uc -b -j"$jobs") \
       >"$work/build.log" 2>&1; then
    dpkg-deb -x "$deb" "$work/root"
    triplet=$(dpkg-architecture -a "$arch" -q DEB_HOST_GNU_TYPE 2>/dev/null)
    emulator=$(sed -n 's/^BEX_CROSS_EMULATOR:INTERNAL=//p' "build-cross-$arch/CMakeCache.txt")
    # A dynamic program: qemu-user finds the loader and libc in the cross root.
    printed=$("$emulator" -L "/usr/$triplet" "$work/root/usr/bin/bex60" --version 2>&1) || true
    printed=${printed%%$'\n'*}
    package[$arch]="$(basename "$deb"), Depends: $(dpkg-deb -f "$deb" Depends), runs: $printed"
  else
    tail -20 "$work/build.log" >&2
    package[$arch]="failed ($work/build.log)"
  fi
done

echo
echo "| architecture | builds | unit tests under qemu-user | same bytes as $(dpkg --print-architecture) | package |"
echo "|---|---|---|---|---|"
status=0
for arch in "${arches[@]}"; do
  [[ ${row[$arch]} == yes* ]] || status=1
  echo "| $arch | ${row[$arch]} runs | ${package[$arch]:-} |"
done
for arch in "${packaged[@]}"; do
  [[ ${package[$arch]} == *"runs: bex60 $version" ]] || status=1
done
exit $status
