#!/usr/bin/env bash
# Installs what the build and the tests need (only what is missing), builds everything, checks
# the formatting, and runs every test. CI runs exactly this.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make googletest libgtest-dev libgmock-dev libbenchmark-dev
          faketime tmux util-linux clang-format mandoc
          clang-tidy man-db dpkg-dev file clang libclang-rt-14-dev)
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

# clang-tidy with .clang-tidy over every source the build compiles, tests left out; any finding
# fails the run.
mapfile -t tidy_files < <(sed -n 's/^ *"file": *"\(.*\)",*$/\1/p' build/compile_commands.json |
                          grep -v -e '_test\.cpp$' -e '/tests/' | sort -u)
tidy_status=0
printf '%s\0' "${tidy_files[@]}" |
  xargs -0 -P"$jobs" -n2 clang-tidy -p build --quiet --warnings-as-errors='*' \
    >build/clang-tidy.log 2>&1 || tidy_status=$?
grep -v ' generated\.$' build/clang-tidy.log || true
if [ "$tidy_status" -ne 0 ]; then
  echo "clang-tidy found problems (build/clang-tidy.log)" >&2
  exit 1
fi

# The manual page must pass both checkers without a single remark.
man_remarks=$( { mandoc -T lint docs/bex60.1; man --warnings -l docs/bex60.1 >/dev/null; } 2>&1 ) ||
  true
if [ -n "$man_remarks" ]; then
  printf '%s\n' "$man_remarks" >&2
  echo "the manual page has warnings" >&2
  exit 1
fi

ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs" --timeout 300

# The whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer, in a tree of its
# own; a test that cannot work under them skips itself there.
cmake --preset sanitize >/dev/null
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure --no-tests=error -j"$jobs" --timeout 300

# Every fuzz target for 15 seconds from its seed corpus, all at once, in the clang tree of the
# fuzz preset. A finding fails the run; it is left in build-fuzz/findings/<target>.
cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j"$jobs"
rm -rf build-fuzz/findings build-fuzz/scratch
fuzz_pids=()
fuzz_targets=()
for corpus in fuzz/corpus/*/; do
  target=$(basename "$corpus")
  mkdir -p "build-fuzz/findings/$target" "build-fuzz/scratch/$target"
  build-fuzz/fuzz/"${target}_fuzz" -max_total_time=15 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/findings/$target/" "build-fuzz/scratch/$target" "$corpus" \
    </dev/null >"build-fuzz/findings/$target.log" 2>&1 &
  fuzz_pids+=("$!")
  fuzz_targets+=("$target")
done
fuzz_status=0
for i in "${!fuzz_pids[@]}"; do
  target=${fuzz_targets[$i]}
  if wait "${fuzz_pids[$i]}"; then
    echo "fuzz $target: $(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/findings/$target.log") runs"
  else
    tail -n 40 "build-fuzz/findings/$target.log" >&2
    echo "fuzz $target found a fault (build-fuzz/findings/$target)" >&2
    fuzz_status=1
  fi
done
[ "$fuzz_status" -eq 0 ] || exit 1

# The install puts exactly the two programs and the two manual pages in place, and they run.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install build --prefix "$stage" >/dev/null
installed=$(cd "$stage" && find . ! -type d | sort | tr '\n' ' ')
expected_install="./bin/bex60 ./bin/bex60x ./share/man/man1/bex60.1 ./share/man/man1/bex60x.1 "
if [ "$installed" != "$expected_install" ]; then
  echo "install put in place: $installed" >&2
  exit 1
fi
for program in bex60 bex60x; do
  version=$("$stage/bin/$program" --version)
  # bex60x(1) leads to the same page as bex60(1).
  page=$(man -M "$stage/share/man" "$program" 2>/dev/null) || page=""
  if [[ ! $version =~ ^$program\ [0-9.]+$ || $page != *"bex60, bex60x"* ]]; then
    echo "installed $program: version '$version', manual page not found or wrong" >&2
    exit 1
  fi
done

# The Debian package holds the same files under /usr, and nothing else.
rm -f build/bex60_*.deb
(cd build && cpack -G DEB >cpack.log 2>&1) || { cat build/cpack.log >&2; exit 1; }
deb=$(ls build/bex60_*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sort | tr '\n' ' ')
expected_deb="./usr/ ./usr/bin/ ./usr/bin/bex60 ./usr/bin/bex60x ./usr/share/ ./usr/share/man/"
expected_deb+=" ./usr/share/man/man1/ ./usr/share/man/man1/bex60.1 ./usr/share/man/man1/bex60x.1 "
if [ "$contents" != "$expected_deb" ]; then
  echo "$deb holds: $contents" >&2
  exit 1
fi
fields=$(dpkg-deb -f "$deb" Package Maintainer Depends)
if [[ $fields != *"Package: bex60"* || $fields != *"Depends: "*libc6* ]]; then
  printf '%s has the fields:\n%s\n' "$deb" "$fields" >&2
  exit 1
fi
echo "install and package: $deb"
