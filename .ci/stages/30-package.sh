#!/usr/bin/env bash
# Installation and packaging: install into a staging prefix and build the
# example against it through CMake and through pkg-config; build the Debian
# package, check its fields and contents, install it, use vantrel, the manual
# page and the library from the system, and remove the package again.
# Everything it makes lives in one temporary folder; the system is left as it
# was found.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh

as_root=()
[[ $(id -u) -ne 0 ]] && as_root=(sudo)
work=$(mktemp -d)
installed_by_us=0
cleanup() {
  if ((installed_by_us)); then
    "${as_root[@]}" dpkg -r vantrel >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "package stage: $*" >&2
  exit 1
}

package_status() { dpkg-query -W -f='${Status}' vantrel 2>/dev/null || true; }

version=$(sed -n 's/^project(vantrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n "$version" ]] || fail "no version in CMakeLists.txt"
# What the example prints: the packet of /mixer/fader1 with the float 0.75.
expected="2f 6d 69 78 65 72 2f 66 61 64 65 72 31 00 00 00 2c 66 00 00 3f 40 00 00"

check_example() {
  local what=$1 program=$2 got
  got=$("$program")
  [[ "$got" == "$expected" ]] || fail "$what: the example printed '$got'"
  echo "ok: $what"
}

echo "== release build"
build="$work/build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF -DVANTREL_WERROR=ON >/dev/null
cmake --build "$build" >/dev/null

echo "== staging prefix"
stage="$work/stage"
cmake --install "$build" --prefix "$stage" >/dev/null
for file in bin/vantrel include/osc/types.h include/osc/osc.h include/osc/message.h include/osc/wire.h \
  lib/libvantrel-osc.a lib/cmake/vantrel/vantrelConfig.cmake lib/cmake/vantrel/vantrelConfigVersion.cmake \
  lib/pkgconfig/vantrel-osc.pc share/man/man1/vantrel.1.gz; do
  [[ -f "$stage/$file" ]] || fail "the staging prefix lacks $file"
done
"$stage/bin/vantrel" --help | grep -q '^   --host string' || fail "the staged vantrel prints no help screen"
for header in types osc message wire; do
  echo "#include <osc/$header.h>" | c++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -x c++ - \
    -I"$stage/include" || fail "the installed header osc/$header.h does not compile on its own"
done
echo "ok: every installed header compiles on its own"

cmake -S examples -B "$work/example-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$stage" >/dev/null
cmake --build "$work/example-cmake" >/dev/null
check_example "example through CMake, staging prefix" "$work/example-cmake/fader_packet"

# shellcheck disable=SC2046  # the flags are words
c++ -std=c++20 -o "$work/example-pkgconfig" examples/fader_packet.cpp \
  $(PKG_CONFIG_PATH="$stage/lib/pkgconfig" pkg-config --cflags --libs vantrel-osc)
check_example "example through pkg-config, staging prefix" "$work/example-pkgconfig"

echo "== Debian package"
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(find "$build" -maxdepth 1 -name "vantrel_${version}_*.deb")
[[ -n "$deb" ]] || fail "cpack made no vantrel_${version}_*.deb"
field() { dpkg-deb --field "$deb" "$1"; }
[[ "$(field Package)" == vantrel ]] || fail "package name $(field Package)"
[[ "$(field Version)" == "$version" ]] || fail "package version $(field Version)"
[[ -n "$(field Maintainer)" ]] || fail "no maintainer"
[[ -n "$(field Description)" ]] || fail "no description"
[[ "$(field Depends)" == *libc6* ]] || fail "dependencies '$(field Depends)' do not name libc6"
contents=$(dpkg-deb --contents "$deb")
for file in ./usr/bin/vantrel ./usr/share/man/man1/vantrel.1.gz ./usr/include/osc/types.h \
  ./usr/lib/libvantrel-osc.a ./usr/lib/cmake/vantrel/vantrelConfig.cmake ./usr/lib/pkgconfig/vantrel-osc.pc; do
  grep -q " $file\$" <<<"$contents" || fail "the package lacks $file"
done
echo "ok: $(basename "$deb"), depends on $(field Depends)"

# Installing must not overwrite anything that is already there: a vantrel
# package or files of the same names put there by hand.
mapfile -t paths < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^$')
present_before=$(for path in "${paths[@]}"; do [[ -e "$path" ]] && echo "$path"; done || true)
status=$(package_status)
if [[ -n "$status" && "$status" != *not-installed ]]; then
  fail "dpkg knows a vantrel package ($status); remove it before running this stage"
fi
for path in "${paths[@]}"; do
  if [[ -f "$path" ]]; then
    fail "$path exists already and would be overwritten"
  fi
done

echo "== installing the package"
installed_by_us=1
"${as_root[@]}" dpkg -i "$deb" >/dev/null
[[ "$(command -v vantrel)" == /usr/bin/vantrel ]] || fail "vantrel on PATH is '$(command -v vantrel)'"
help=$(vantrel --help)
[[ "$help" == NAME:*"--help, -h"* ]] || fail "vantrel --help from PATH printed: $help"
echo "ok: vantrel --help from PATH"
man -w vantrel >/dev/null || fail "man does not find the page"
MANWIDTH=80 man vantrel 2>&1 | grep -q '^OPTIONS' || fail "man vantrel shows no OPTIONS section"
echo "ok: man vantrel"

cmake -S examples -B "$work/example-system" -G Ninja >/dev/null
cmake --build "$work/example-system" >/dev/null
check_example "example through CMake, installed package" "$work/example-system/fader_packet"
# shellcheck disable=SC2046
c++ -std=c++20 -o "$work/example-system-pkgconfig" examples/fader_packet.cpp $(pkg-config --cflags --libs vantrel-osc)
check_example "example through pkg-config, installed package" "$work/example-system-pkgconfig"

echo "== removing the package"
"${as_root[@]}" dpkg -r vantrel >/dev/null
installed_by_us=0
status=$(package_status)
[[ -z "$status" || "$status" == *not-installed ]] || fail "dpkg still knows vantrel: $status"
present_after=$(for path in "${paths[@]}"; do [[ -e "$path" ]] && echo "$path"; done || true)
[[ "$present_after" == "$present_before" ]] ||
  fail "removal did not restore the system: $(diff <(echo "$present_before") <(echo "$present_after") || true)"
echo "ok: the package is gone and left the system as it was"
