#!/usr/bin/env bash
# The Windows programs: builds the windows preset (mingw-w64) in build-windows, checks that the
# programs need Windows' own DLLs alone, and runs under wine its unit tests and the tests of the
# Linux tree labelled windows (the programs beside the Linux ones, and the console in tmux), all
# with one wine server in a wine prefix of their own. The Linux tree in build must be built.
#   scripts/test-windows.sh [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}

if [ ! -x build/tests/windows_test ]; then
  echo "$0: build the Linux tree in build first (scripts/test-all.sh does)" >&2
  exit 1
fi

cmake --preset windows -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build-windows -j"$jobs"

for program in build-windows/bex60.exe build-windows/bex60x.exe; do
  imports=$(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^\tDLL Name: //p' | sort |
            tr '\n' ' ')
  # The rule for links asks ADVAPI32 and AUTHZ about owners; every Windows has both.
  if [ "$imports" != "ADVAPI32.dll AUTHZ.dll KERNEL32.dll msvcrt.dll " ]; then
    echo "$program needs other DLLs than Windows' own: $imports" >&2
    exit 1
  fi
done

# clang-tidy over the Windows forms, as scripts/test-all.sh runs it over the Linux ones: for the
# mingw-w64 target, with the C++ and Windows headers of its compiler.
tidy_args=(--extra-arg=--target=x86_64-w64-mingw32)
while read -r folder; do
  tidy_args+=("--extra-arg=-isystem$folder")
done < <(x86_64-w64-mingw32-g++-posix -E -x c++ -v - </dev/null 2>&1 |
         sed -n '/^#include <...> search starts here:/,/^End of search list/s/^ //p' |
         grep -e '/include/c++' -e 'mingw32/include$')
tidy_status=0
printf '%s\0' platform/*_win32.cpp tests/windows/*.cpp |
  xargs -0 -P"$jobs" -n1 clang-tidy -p build-windows --quiet --warnings-as-errors='*' \
    "${tidy_args[@]}" >build-windows/clang-tidy.log 2>&1 || tidy_status=$?
grep -v ' generated\.$' build-windows/clang-tidy.log || true
if [ "$tidy_status" -ne 0 ]; then
  echo "clang-tidy found problems in the Windows forms (build-windows/clang-tidy.log)" >&2
  exit 1
fi

# A wine prefix of the tests' own, and one wine server for all of them, so that a program under
# wine starts in a tenth of a second instead of several. The server and the services that
# wineboot starts are never in a pipeline with a test: they would hold its pipe open.
prefix=$(mktemp -d)
# winemenubuilder is kept from putting menu entries and file types into the user's home.
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
# wine spells a name on the disk in the locale's character set: without a UTF-8 one (a bare
# system sets none) it cannot make the code page 437 names the tests use.
export LC_ALL=C.UTF-8
server=""
stop_wine() {
  if [ -n "$server" ]; then
    # Ends the prefix's own programs (the services wineboot started) and then the server.
    wineserver -k </dev/null >/dev/null 2>&1 || true
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$prefix"
}
trap stop_wine EXIT
# The prefix is made first under a server of its own, which ends by itself: in the session that
# makes a prefix, wine's services start over some seconds later, and a console then takes no
# more keys.
wine wineboot -i </dev/null >/dev/null 2>&1
wineserver -w
wineserver -f -p </dev/null >/dev/null 2>&1 &
server=$!
wine wineboot </dev/null >/dev/null 2>&1

# The zip holds what README-windows.txt promises, and its program runs the example collection.
cmake --build build-windows --target windows_zip >/dev/null
zip=$(ls build-windows/bex60-*-windows.zip)
zip_path=$PWD/$zip
folder=$(basename "$zip" .zip)
listed=$(cmake -E tar tf "$zip" | sed "s|^$folder/||" | LC_ALL=C sort | tr '\n' ' ')
expected_zip=" CHANGELOG.txt LICENSE.txt README-windows.txt bex.cfg.html bex60.exe bex60.html"
expected_zip+=" bex60x.exe"
expected_zip+=" examples/ examples/collection/ examples/collection/BEX.CFG"
expected_zip+=" examples/collection/FILES/ examples/collection/FILES/DIR1"
expected_zip+=" examples/collection/FILES/DIR2 examples/collection/FILES/DIR3"
expected_zip+=" examples/collection/FILES/DIR4 "
if [ "$listed" != "$expected_zip" ]; then
  echo "the zip holds: $listed" >&2
  exit 1
fi
unpacked=$(mktemp -d)
trap 'stop_wine; rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$zip_path")
collection=$unpacked/$folder/examples/collection

# Beside the zip its changelog and the sums of both; the changelog's first release is this one.
version=${folder#bex60-}
version=${version%-windows}
(cd build-windows && sha256sum --quiet --strict -c SHA256SUMS)
if [ "$(cut -d' ' -f3 build-windows/SHA256SUMS | tr '\n' ' ')" != "$folder.zip CHANGELOG.txt " ] ||
   ! cmp -s build-windows/CHANGELOG.txt "$unpacked/$folder/CHANGELOG.txt" ||
   [ "$(sed -n 3p build-windows/CHANGELOG.txt | cut -d' ' -f1)" != "$version" ]; then
  echo "SHA256SUMS or CHANGELOG.txt beside the zip is not what it should be" >&2
  exit 1
fi

# Each program carries the version and its description, and the manifest.
for program in bex60 bex60x; do
  description="Writes the header files of a collection of file directories"
  [ "$program" = bex60x ] && description+=", line 7 ending with CR LF"
  expected_resources="fixed FileVersion $version.0
fixed ProductVersion $version.0
string CompanyName the bex60 developers
string FileDescription $description
string FileVersion $version
string InternalName $program
string LegalCopyright Copyright 2026 the bex60 developers. MIT License.
string OriginalFilename $program.exe
string ProductName bex60
string ProductVersion $version
manifest requestedExecutionLevel asInvoker
manifest supportedOS {35138b9a-5d96-4fbd-8e2d-a2440225f93a}
manifest supportedOS {4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}
manifest supportedOS {1f676c76-80e1-4239-95bb-83d0f6d0da78}
manifest supportedOS {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}
manifest longPathAware true"
  resources=$(python3 scripts/windows-resources.py "$unpacked/$folder/$program.exe")
  if [ "$resources" != "$expected_resources" ]; then
    echo "$program.exe of the zip carries:" >&2
    echo "$resources" >&2
    exit 1
  fi
done

# The manual is the Windows one: the pages link to each other and to the README, and no Linux
# section is left (cron, systemd, chmod, the owner rule of root, flock, TERM=dumb, /dev/null).
manual=$unpacked/$folder
for link in 'bex60.html:href="bex.cfg.html"' 'bex60.html:href="README-windows.txt"' \
            'bex.cfg.html:href="bex60.html"' 'bex.cfg.html:href="README-windows.txt"' \
            'bex60.html:id="THE_CONSOLE"' 'bex60.html:schtasks /create' \
            'bex60.html:named mutex' 'bex60.html:Administrators'; do
  if ! grep -q -F "${link#*:}" "$manual/${link%%:*}"; then
    echo "${link%%:*} of the zip lacks ${link#*:}" >&2
    exit 1
  fi
done
if grep -n -i -E 'cron|systemd|chmod|flock|umask|/dev/null|/srv/|by root|iconv|dumb|Debian' \
     "$manual/bex60.html" "$manual/bex.cfg.html"; then
  echo "the zip's manual holds the Linux text above" >&2
  exit 1
fi
status=0
(cd "$collection" && wine ../../bex60.exe </dev/null >"$unpacked/out") || status=$?
for d in 1 2 3 4; do printf 'Creating & Updating  FILES\\DIR%s.HED\r\n' "$d"; done >"$unpacked/expected"
if [ "$status" -ne 0 ] || ! cmp -s "$unpacked/out" "$unpacked/expected"; then
  echo "bex60.exe from the zip ended with $status and wrote: $(cat "$unpacked/out")" >&2
  exit 1
fi

# Now and then, under load, a program under wine ends at its start without a word (about one
# start in a few hundred): a case that fails gets a second try, and fails only when both do.
ctest --test-dir build-windows --output-on-failure --no-tests=error -j"$jobs" --timeout 300 \
  --repeat until-pass:2
BEX_WINDOWS_BUILD=$PWD/build-windows \
  ctest --test-dir build -L windows --output-on-failure --no-tests=error -j"$jobs" --timeout 300 \
  --repeat until-pass:2
