#!/usr/bin/env bash
# Installs what the build and the tests need (only what is missing, scripts/install-deps.sh),
# builds everything, checks the formatting, and runs every test. CI runs exactly this. As a
# user the installs go through sudo and the cases labelled root are left out. Each stage begins
# with one heading line; the run ends with a line that says how many cases were skipped and
# why, and the time each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."
# A user's PATH on Debian lacks the folders of ldconfig and start-stop-daemon, which dpkg needs.
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"

jobs=$(nproc)

# Stages: each begins with a heading line and its time is kept for the run's last lines. A new
# one is one more `stage NAME COMMAND...` line below. A failing stage ends the run at once.
stage_names=()
stage_seconds=()
current_stage=""
stage() {  # name, command...
  local name=$1 started=$SECONDS
  shift
  current_stage=$name
  echo "=== $name"
  "$@"
  stage_names+=("$name")
  stage_seconds+=($((SECONDS - started)))
  current_stage=""
}
print_times() {
  local i
  echo "time of each stage:"
  for i in "${!stage_names[@]}"; do
    printf '  %-28s %4d s\n' "${stage_names[$i]}" "${stage_seconds[$i]}"
  done
  printf '  %-28s %4d s\n' "in all" "$SECONDS"
}
# Temporary folders of the stages, removed however the run ends.
scratch=()
end_of_run() {
  local status=$?
  [ ${#scratch[@]} -eq 0 ] || rm -rf "${scratch[@]}"
  if [ -n "$current_stage" ]; then
    echo "stage \"$current_stage\" failed (exit status $status)" >&2
    print_times >&2
  fi
}
trap end_of_run EXIT

# Each test tree's cases that did not run, one reason a line, for the run's last line.
skipped_reasons=$PWD/build/skipped-cases.txt
run_tests() {  # test tree
  local tree=$1
  local options=(--test-dir "$tree" --output-on-failure --no-tests=error -j"$jobs" --timeout 300
                 --output-junit "$PWD/$tree/junit.xml")
  # The cases labelled windows run under wine, by scripts/test-windows.sh, and those labelled
  # cross under qemu-user, by scripts/test-cross.sh.
  local excluded="windows|cross"
  if [ "$(id -u)" -ne 0 ]; then
    excluded="root|windows|cross"
    local root_cases i
    root_cases=$(ctest --test-dir "$tree" -N -L root | sed -n 's/^Total Tests: //p')
    for ((i = 0; i < root_cases; i++)); do
      echo "needs root (labelled root, left out as a user)"
    done >>"$skipped_reasons"
  fi
  options+=(--label-exclude "$excluded")
  ctest "${options[@]}"
  # A skipped case's output holds "FILE:LINE: Skipped" and then the first line of its reason.
  awk '/status="notrun"/ { skipped = 1 }
       skipped && /: Skipped$/ { getline; print; skipped = 0 }' "$tree/junit.xml" |
    sed -e 's/&apos;/'"'"'/g; s/&quot;/"/g; s/&lt;/</g; s/&gt;/>/g; s/&amp;/\&/g' \
      >>"$skipped_reasons"
}

# Warnings are errors here: the tree is kept free of them.
build_tree() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  cmake --build build -j"$jobs"
}

# The tree stays formatted with the project's .clang-format.
check_format() {
  local sources
  mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c' 2>/dev/null ||
                         find . -name '*.cpp' -o -name '*.h')
  clang-format --dry-run --Werror "${sources[@]}"
}

# clang-tidy with .clang-tidy over every source the build compiles, tests left out; any finding
# fails the run.
run_clang_tidy() {
  local tidy_files tidy_status=0
  mapfile -t tidy_files < <(sed -n 's/^ *"file": *"\(.*\)",*$/\1/p' build/compile_commands.json |
                            grep -v -e '_test\.cpp$' -e '/tests/' | sort -u)
  printf '%s\0' "${tidy_files[@]}" |
    xargs -0 -P"$jobs" -n2 clang-tidy -p build --quiet --warnings-as-errors='*' \
      >build/clang-tidy.log 2>&1 || tidy_status=$?
  grep -v ' generated\.$' build/clang-tidy.log || true
  if [ "$tidy_status" -ne 0 ]; then
    echo "clang-tidy found problems (build/clang-tidy.log)" >&2
    return 1
  fi
}

# The shell scripts, the package's tests, the bash completion and the crontab line's command,
# with no remark allowed.
run_shellcheck() {
  local scripts
  mapfile -t scripts < <(ls scripts/*.sh tests/*.sh
                         find debian/tests -maxdepth 1 -type f -exec grep -l '^#!' {} +)
  shellcheck "${scripts[@]}"
  shellcheck -s bash completion/bex60
  # The command of each crontab line: the fields after the five of the time.
  grep -v -e '^#' -e '^[[:space:]]*$' examples/nightly/crontab |
    sed -E 's/^[[:space:]]*([^[:space:]]+[[:space:]]+){5}//' | shellcheck -s sh -
  echo "shellcheck: no remark"
}

# Every manual page must pass both checkers without a single remark (bex60x.1 is a link). Each
# checker's own output is taken by itself, so that a shell trace (bash -x) never counts.
check_manual() {
  local page man_remarks=""
  for page in docs/*.[1-9]; do
    [ -L "$page" ] && continue
    man_remarks+=$(mandoc -T lint "$page" 2>&1) || true
    man_remarks+=$(man --warnings -l "$page" 2>&1 >/dev/null) || true
  done
  if [ -n "$man_remarks" ]; then
    printf '%s\n' "$man_remarks" >&2
    echo "the manual pages have warnings" >&2
    return 1
  fi
}

# The whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer, in a tree of its
# own; a test that cannot work under them skips itself there.
run_sanitized() {
  cmake --preset sanitize >/dev/null
  cmake --build build-sanitize -j"$jobs"
  run_tests build-sanitize
}

# Every fuzz target for 15 seconds from its seed corpus, all at once, in the clang tree of the
# fuzz preset. A finding fails the run; it is left in build-fuzz/findings/<target>.
run_fuzz() {
  cmake --preset fuzz >/dev/null
  cmake --build build-fuzz -j"$jobs"
  rm -rf build-fuzz/findings build-fuzz/scratch
  local fuzz_pids=() fuzz_targets=() corpus target i fuzz_status=0
  for corpus in fuzz/corpus/*/; do
    target=$(basename "$corpus")
    mkdir -p "build-fuzz/findings/$target" "build-fuzz/scratch/$target"
    build-fuzz/fuzz/"${target}_fuzz" -max_total_time=15 -timeout=20 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/findings/$target/" "build-fuzz/scratch/$target" "$corpus" \
      </dev/null >"build-fuzz/findings/$target.log" 2>&1 &
    fuzz_pids+=("$!")
    fuzz_targets+=("$target")
  done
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
  return "$fuzz_status"
}

# The install puts exactly the two programs and the manual pages in place, and they run.
installed_root=""
check_install() {
  installed_root=$(mktemp -d)
  scratch+=("$installed_root")
  cmake --install build --prefix "$installed_root" >/dev/null
  local installed expected_install program version page
  installed=$(cd "$installed_root" && find . ! -type d | sort | tr '\n' ' ')
  expected_install="./bin/bex60 ./bin/bex60x ./share/man/man1/bex60.1 ./share/man/man1/bex60x.1"
  expected_install+=" ./share/man/man5/bex.cfg.5 "
  if [ "$installed" != "$expected_install" ]; then
    echo "install put in place: $installed" >&2
    return 1
  fi
  for program in bex60 bex60x; do
    # The first line of --version is the name and the version; copyright and licence follow.
    version=$("$installed_root/bin/$program" --version)
    version=${version%%$'\n'*}
    # bex60x(1) leads to the same page as bex60(1).
    page=$(man -M "$installed_root/share/man" "$program" 2>/dev/null) || page=""
    if [[ ! $version =~ ^$program\ [0-9.]+$ || $page != *"bex60, bex60x"* ]]; then
      echo "installed $program: version '$version', manual page not found or wrong" >&2
      return 1
    fi
  done
}

# The nightly job's unit files, with the installed program in place of /usr/bin/bex60 and a
# scratch folder for the collection: systemd-analyze verify finds nothing, and the service's
# sandbox leaves it an exposure of at most 3.0 (systemd-analyze security).
check_units() {
  if ! command -v systemd-analyze >/dev/null; then
    echo "unit files: not checked (no systemd-analyze)"
    return 0
  fi
  local units unit unit_remarks exposure
  units=$(mktemp -d)
  scratch+=("$units")
  for unit in examples/nightly/bex60-nightly.service examples/nightly/bex60-nightly.timer \
              examples/nightly/bex60-nightly.path; do
    sed -e "s|/usr/bin/bex60|${installed_root:-/usr}/bin/bex60|" \
        -e "s|^WorkingDirectory=.*|WorkingDirectory=$units|" \
        -e "s|^ReadWritePaths=.*|ReadWritePaths=$units|" \
        -e "s|^PathChanged=/srv/bbs/files|PathChanged=$units|" "$unit" >"$units/${unit##*/}"
  done
  if ! unit_remarks=$(systemd-analyze verify "$units"/bex60-nightly.* 2>&1) ||
     [ -n "$unit_remarks" ]; then
    printf '%s\n' "$unit_remarks" >&2
    echo "systemd-analyze verify found problems in examples/nightly" >&2
    return 1
  fi
  exposure=$(systemd-analyze security --offline=yes "$units/bex60-nightly.service" 2>&1 |
             sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p')
  if [ -z "$exposure" ] || ! awk -v e="$exposure" 'BEGIN { exit !(e <= 3.0) }'; then
    systemd-analyze security --offline=yes "$units/bex60-nightly.service" >&2 || true
    echo "bex60-nightly.service: exposure '$exposure', more than 3.0" >&2
    return 1
  fi
  echo "unit files: examples/nightly verified; the service's exposure is $exposure (at most 3.0)"
}

# One line: how many cases of both test trees did not run, and why, the commonest reason first.
print_skipped() {
  local skipped reasons
  skipped=$(wc -l <"$skipped_reasons")
  if [ "$skipped" -eq 0 ]; then
    echo "skipped: no case (build and build-sanitize)"
  else
    reasons=$(sort "$skipped_reasons" | uniq -c | sort -k1,1nr -k2 |
              awk '{ count = $1; sub(/^ *[0-9]+ /, "")
                     printf "%s%d \"%s\"", (NR > 1 ? ", " : ""), count, $0 }')
    echo "skipped: $skipped cases of build and build-sanitize: $reasons"
  fi
}

stage "installing what is missing" bash scripts/install-deps.sh test
stage "build" build_tree
mkdir -p build
: >"$skipped_reasons"
stage "clang-format" check_format
# No module includes another that includes it back, directly or round a circle.
stage "includes" bash scripts/check-includes.sh
# Each platform file and its Windows form define the same functions of the shared headers.
stage "platform pairs" bash scripts/check-platform-pairs.sh
stage "map" python3 scripts/check-map.py
stage "clang-tidy" run_clang_tidy
stage "shellcheck" run_shellcheck
stage "manual pages" check_manual
stage "test suite" run_tests build
# The Windows programs, cross-built with mingw-w64 and run under wine beside the Linux ones.
stage "windows" bash scripts/test-windows.sh "$jobs"
# The Linux programs built for a big-endian and a 32-bit architecture, under qemu-user.
stage "other architectures" bash scripts/test-cross.sh "$jobs" s390x armhf
stage "sanitizers" run_sanitized
stage "fuzzing" run_fuzz
stage "install" check_install
stage "unit files" check_units
# The Debian package, built from a copy of the tree in build/deb so that dpkg-buildpackage
# leaves its files there. With nocheck it builds only what goes into the package.
stage "debian package" bash scripts/test-package.sh "$jobs"

print_skipped
print_times
