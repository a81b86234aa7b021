#!/usr/bin/env bash
# Installs what the build needs (only what is missing), builds the two programs, checks a copy
# of the example collection, runs bex60 on it and shows the header files it wrote (in colour
# on a terminal), saying what it does as it goes, and ends with where to look next.
set -euo pipefail
cd "$(dirname "$0")/.."

say() {
  printf '\n== %s\n' "$*"
}

say "installing the Debian packages the build needs, if any are missing ..."
bash scripts/install-deps.sh run

say "building bex60 and bex60x in build ..."
log=build/example-build.log
mkdir -p build
if ! { cmake -S . -B build && cmake --build build -j"$(nproc)" --target bex60 bex60x; } \
     >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "$0: the build failed; its whole log is $log" >&2
  exit 1
fi
echo "built build/bex60 and build/bex60x (the build's log: $log)"

run=build/example-run
say "copying examples/collection to $run (the examples themselves never change) ..."
rm -rf "$run"
cp -r examples/collection "$run"
cd "$run"

say "bex60 --check in $run: what a run will do, reading everything and writing nothing ..."
check_status=0
../bex60 --check || check_status=$?

# On a terminal the run draws its progress over the screen as the DOS tool did; into a file it
# writes plain lines and leaves the screen, and what this script printed above, as it was.
say "running bex60 on examples/collection in $run ..."
run_status=0
../bex60 </dev/null >../example-run.log || run_status=$?
sed 's/\r$//' ../example-run.log
if [ "$run_status" -ne 0 ]; then
  echo "$0: bex60 ended with exit status $run_status" >&2
  exit 1
fi

say "bex60 --show in $run: the header files as a caller sees them ..."
../bex60 --show

cat <<SUMMARY

== done
The header files are build/example-run/FILES/DIR1.HED to DIR4.HED, 702 bytes each of code
page 437 beside their listings, and build/example-run/COUNT holds the figures of the last
one. To see them again, in colour on a terminal:
  cd build/example-run && ../bex60 --show
  ../bex60 --show --color=always | less -R      ../bex60 --show --html >headers.html
--check ended with exit status $check_status: its two notes are no faults but the example's own
cases. FILES/DIR2 line 7 (ROBOTS.ZIP) gives its size as "offline", and FILES/DIR4 line 7 is a
note indented with a tab, which counts as an entry (only a blank or "%" in column 1 skips a
line) with "y and e" where the size goes: both are counted as files of 0 bytes. The lines
after them are its figures of each header. examples/README.md goes through the collection
line by line; man -l docs/bex60.1 is the manual.
SUMMARY
