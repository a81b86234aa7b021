#!/usr/bin/env bash
# Builds the Debian package from a copy of the tree in build/deb (dpkg-buildpackage writes its
# files beside the source folder) and checks it: a nocheck build makes only what goes into the
# package, Debian's checker finds nothing, the file list, the fields and the version agree, and
# the package installs over 1.0.0-1 into a scratch root, where both programs and their manual
# pages work. scripts/test-all.sh runs it; it needs debhelper, lintian and the build's
# packages. The ordinary build makes the source package too, which lintian checks beside the
# binary one, and debian/tests runs against the scratch root. The optional argument is the
# number of parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
# dpkg looks for ldconfig and start-stop-daemon on PATH, in folders a user's PATH lacks.
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"

fail() {
  printf '%s\n' "$@" >&2
  exit 1
}

work=build/deb
rm -rf "$work"
mkdir -p "$work/bex60"
tar -c --exclude='./build*' --exclude=./.git --exclude='./obj-*' . | tar -x -C "$work/bex60"
version_of_changelog=$(dpkg-parsechangelog -l debian/changelog -S Version)
deb="$work/bex60_${version_of_changelog}_$(dpkg --print-architecture).deb"

build_package() {  # log file, DEB_BUILD_OPTIONS, then what to build (-b: binary, -F: both)
  (cd "$work/bex60" && DEB_BUILD_OPTIONS=$2 dpkg-buildpackage -us -uc "$3" -j"$jobs") >"$1" 2>&1 ||
    { tail -40 "$1" >&2; fail "dpkg-buildpackage failed ($1)"; }
}

# With nocheck no test is built or run: the two programs are all that is compiled.
build_package "$work/nocheck.log" "nocheck" -b
compiled=$(sed -n 's/^.*Building CXX object \(.*\)\.o$/\1/p' "$work/nocheck.log" | sort | tr '\n' ' ')
if [[ $compiled == *_test* || $compiled != *bex60.cpp* ]] || grep -q 'ctest' "$work/nocheck.log"; then
  fail "the nocheck build compiled: $compiled" "or ran ctest ($work/nocheck.log)"
fi

# The ordinary build runs the unit tests through dh_auto_test, and makes the source package.
build_package "$work/build.log" "" -F
if ! grep -q -- '--label-regex unit' "$work/build.log" ||
   ! grep -q '100% tests passed' "$work/build.log"; then
  fail "the package build ran no unit tests ($work/build.log)"
fi

# Debian's checker over the source and the binary package: no error and no warning, pedantic
# and informational tags shown, and every override still needed (lintian notes one that no
# longer fires as an unused or mismatched override).
changes=$work/bex60_${version_of_changelog}_$(dpkg --print-architecture).changes
grep -q '^ [0-9a-f]* [0-9]* bex60_.*\.dsc$' "$changes" || fail "no source package in $changes"
lintian -I --pedantic --show-overrides "$changes" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
if grep -q -e '^[EW]: ' -e 'unused-override' -e 'mismatched-override' "$work/lintian.log"; then
  fail "lintian found errors, warnings or overrides that no longer fire"
fi

contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sort | tr '\n' ' ')
doc=./usr/share/doc/bex60
completions=./usr/share/bash-completion/completions
expected="./ ./usr/ ./usr/bin/ ./usr/bin/bex60 ./usr/bin/bex60x ./usr/share/"
expected+=" ./usr/share/bash-completion/ $completions/ $completions/bex60 $completions/bex60x"
expected+=" ./usr/share/doc/ $doc/ $doc/README.md.gz $doc/changelog.gz $doc/copyright"
expected+=" $doc/examples/ $doc/examples/README.md $doc/examples/collection/"
expected+=" $doc/examples/collection/BEX.CFG $doc/examples/collection/FILES/"
expected+=" $doc/examples/collection/FILES/DIR1 $doc/examples/collection/FILES/DIR2"
expected+=" $doc/examples/collection/FILES/DIR3 $doc/examples/collection/FILES/DIR4"
expected+=" $doc/examples/nightly/ $doc/examples/nightly/bex60-nightly.path"
expected+=" $doc/examples/nightly/bex60-nightly.service $doc/examples/nightly/bex60-nightly.timer"
expected+=" $doc/examples/nightly/crontab ./usr/share/man/ ./usr/share/man/man1/"
expected+=" ./usr/share/man/man1/bex60.1.gz ./usr/share/man/man1/bex60x.1.gz"
expected+=" ./usr/share/man/man5/ ./usr/share/man/man5/bex.cfg.5.gz "
[ "$contents" = "$expected" ] || fail "$deb holds: $contents"

# One version everywhere: debian/changelog, the package and --version; and above 1.0.0-1.
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
dpkg --compare-versions "$version" gt 1.0.0-1 || fail "$version does not replace 1.0.0-1"
fields=$(dpkg-deb -f "$deb" Package Section Maintainer Depends)
if [[ $fields != *"Package: bex60"* || $fields != *"Section: utils"* ||
      $fields != *"Maintainer: bex60 developers <"*"@example.org>"* ||
      $fields != *"Depends: "*libc6* ]]; then
  fail "$deb has the fields:" "$fields"
fi
# The C++ run-time and the maths functions linked in are named by their source packages.
built_using=$(dpkg-deb -f "$deb" Built-Using)
if [[ $built_using != *"gcc-"*" (= "* || $built_using != *"glibc (= "* ]]; then
  fail "$deb has Built-Using: $built_using"
fi
long_lines=$(dpkg-deb -f "$deb" Description | awk 'length > 80')
[ -z "$long_lines" ] || fail "description lines over 80 characters:" "$long_lines"

# A scratch root with its own package database: first a package laid out as the 1.0.0-1 that
# CPack built (the same names, pages uncompressed), then this one over it.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
old="$work/old"
mkdir -p "$old/DEBIAN" "$old/usr/bin" "$old/usr/share/man/man1" "$root/var/lib/dpkg/info" \
         "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
for program in bex60 bex60x; do
  printf '#!/bin/sh\necho "%s 1.0.0"\n' "$program" >"$old/usr/bin/$program"
  chmod 755 "$old/usr/bin/$program"
  printf '.TH OLD 1\n' >"$old/usr/share/man/man1/$program.1"
done
printf 'Package: bex60\nVersion: 1.0.0-1\nArchitecture: %s\nMaintainer: old <old@example.org>\n%s\n' \
  "$(dpkg --print-architecture)" "Description: the package that CPack built" >"$old/DEBIAN/control"
dpkg-deb --root-owner-group -b "$old" "$work/bex60_1.0.0-1.deb" >/dev/null
# The scratch root registers no libc, so dependencies are not checked there.
scratch_dpkg=(dpkg --root="$root" --log=/dev/null --force-depends --force-not-root)
if ! "${scratch_dpkg[@]}" -i "$work/bex60_1.0.0-1.deb" >"$work/install.log" 2>&1 ||
   ! "${scratch_dpkg[@]}" -i "$deb" >>"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  fail "the package does not install over 1.0.0-1"
fi
status=$("${scratch_dpkg[@]}" -s bex60 2>/dev/null | sed -n 's/^Version: //p')
[ "$status" = "$version" ] || fail "the scratch root holds bex60 version '$status'"
[ ! -e "$root/usr/share/man/man1/bex60.1" ] || fail "the old uncompressed page was left behind"

for program in bex60 bex60x; do
  # The first line of --version is the name and the version; copyright and licence follow.
  printed=$("$root/usr/bin/$program" --version)
  printed=${printed%%$'\n'*}
  [ "$printed" = "$program $version" ] || fail "$program --version printed '$printed'"
done
for page in bex60:"bex60, bex60x" bex60x:"bex60, bex60x" bex.cfg:"configuration file of bex60"; do
  text=$(MANWIDTH=80 man --warnings -M "$root/usr/share/man" "${page%%:*}" 2>"$work/man.log") ||
    text=""
  if [[ $text != *"${page#*:}"* || -s $work/man.log ]]; then
    cat "$work/man.log" >&2
    fail "man ${page%%:*} from the package shows the wrong page or warns"
  fi
done
# The package's own tests (debian/tests, which autopkgtest runs on an installed system) against
# the scratch root: the installed programs on the installed example collection, and the
# installed completion under both names.
tests_tmp=$(mktemp -d)
trap 'rm -rf "$root" "$tests_tmp"' EXIT
AUTOPKGTEST_TMP=$tests_tmp BEX60_BIN=$root/usr/bin BEX60_EXAMPLES=$root/usr/share/doc/bex60/examples \
  sh debian/tests/example-collection || fail "debian/tests/example-collection failed"
BEX60_COMPLETIONS=$root/usr/share/bash-completion/completions sh debian/tests/completion ||
  fail "debian/tests/completion failed"

# Reproducible: the package built again without the tests, from a copy in another folder,
# holds the same bytes as the one above, its debugging symbols too.
again=$work/again/elsewhere
mkdir -p "$again/bex60"
tar -c --exclude='./build*' --exclude=./.git --exclude='./obj-*' . | tar -x -C "$again/bex60"
(cd "$again/bex60" && DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -us -uc -b -j"$jobs") \
  >"$work/again.log" 2>&1 || { tail -40 "$work/again.log" >&2; fail "the second build failed"; }
for built in "$deb" "${deb/bex60_/bex60-dbgsym_}"; do
  cmp "$built" "$again/${built##*/}" ||
    fail "${built##*/} differs when built in $again/bex60 ($work/again.log)"
done

echo "package: $deb (version $version) checked and installed over 1.0.0-1"
