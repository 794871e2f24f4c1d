#!/usr/bin/env bash
# Windows x86-64: the windows preset (mingw-w64) builds the codec, osc-net
# on Winsock 2, vantrel.exe, vantrel-dump.exe and their tests once; the
# tests run under wine, the programs' texts held to the Linux build of
# scripts/test.sh where it is there; then the release zip, made twice and
# compared byte for byte.
#
# One persistent wineserver serves the whole stage, with the prefix's
# services started before the tests: a test process then starts in a few
# hundredths of a second instead of seconds, and no service that a test's
# wine would start holds the test's output open.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh

root=$PWD
build=build/windows
linux_vantrel=$root/build/ci/cmd/vantrel/vantrel
[[ -x "$linux_vantrel" ]] || linux_vantrel=
linux_dump=$root/build/ci/cmd/vantrel-dump/vantrel-dump
[[ -x "$linux_dump" ]] || linux_dump=
export WINEPREFIX=$root/$build/wine WINEDEBUG=-all

cmake --preset windows -DVANTREL_LINUX_VANTREL="$linux_vantrel" -DVANTREL_LINUX_DUMP="$linux_dump" >/dev/null
cmake --build --preset windows

mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k || true' EXIT
wineboot -u </dev/null >/dev/null 2>&1
# A test program that wine fails to start while another wine is starting
# (seen once: a failure in 0.02 s that never came back in a dozen runs) is
# run once more; a test that fails twice fails the stage, its output shown.
ctest --preset windows --repeat until-pass:2 --output-on-failure

# The release zip: vantrel.exe and vantrel-dump.exe without their debugging
# information, README, LICENSE and the manual pages as text.
version=$(sed -n 's/^project(vantrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
release=$build/release
rm -rf "$release"
mkdir -p "$release/files"
for program in vantrel vantrel-dump; do
    SOURCE_DATE_EPOCH=0 x86_64-w64-mingw32-strip -o "$release/files/$program.exe" "$build/cmd/$program/$program.exe"
    LC_ALL=C.UTF-8 groff -k -t -man -Tutf8 -P-cbou -rLL=78n "$build/man/$program.1" >"$release/files/$program.1.txt"
done
cp README.md LICENSE "$release/files/"
folder=vantrel-$version-windows-x86_64
for copy in first second; do
    (cd "$release/files" && python3 "$root/scripts/windows_zip.py" "../$copy.zip" "$folder" \
        vantrel.exe vantrel-dump.exe README.md LICENSE vantrel.1.txt vantrel-dump.1.txt)
done
cmp "$release/first.zip" "$release/second.zip" || { echo "windows stage: the zip differs between two makes" >&2; exit 1; }
mv "$release/first.zip" "$release/$folder.zip"
rm "$release/second.zip"
echo "ok: $release/$folder.zip ($(stat -c %s "$release/$folder.zip") bytes)"
