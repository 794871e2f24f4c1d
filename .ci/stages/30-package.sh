#!/usr/bin/env bash
# The Debian packages, built the Debian way: dpkg-buildpackage from a clean
# copy of the commit, lintian and hardening-check on the result, a second
# build in another folder compared byte for byte, then both packages
# installed with apt-get, used (the command, its manual page and completions,
# the library example, the reference and the autopkgtests) and removed again.
# An arch-only build (-B), which needs no doxygen, must work as well. The system is
# left as it was found: the stage refuses to run over an installed vantrel
# package and compares the list of installed packages before and after.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh

fail() {
  echo "package stage: $*" >&2
  exit 1
}

packages=(vantrel libvantrel-osc-dev libvantrel-osc-doc)
work=$PWD/build/package
installed_by_us=0
cleanup() {
  if ((installed_by_us)); then
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -qq "${packages[@]}" >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
rm -rf "$work"

echo "== one version"
version=$(sed -n 's/^project(vantrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n "$version" ]] || fail "no version in CMakeLists.txt"
package_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
upstream_version=${package_version#*:}
upstream_version=${upstream_version%-*}
[[ "$upstream_version" == "$version" ]] ||
  fail "debian/changelog has version $package_version, CMakeLists.txt $version"
echo "ok: $version in CMakeLists.txt and debian/changelog ($package_version)"

echo "== build dependencies"
dpkg-checkbuilddeps debian/control || fail "debian/control lists build dependencies that are not installed"

# Each build starts from the committed tree alone, in a folder of its own;
# the second one lies at another depth under another name, so that nothing
# of the build path can hide in the packages.
# -b builds the architecture-dependent packages and the reference.
build_packages() {
  local folder=$1 kind=${2:--b} options=${3:-}
  mkdir -p "$folder"
  git archive --format=tar HEAD | tar -x -C "$folder"
  (cd "$folder" && DEB_BUILD_OPTIONS="parallel=8 $options" dpkg-buildpackage -us -uc "$kind" >"$folder.log" 2>&1) ||
    { tail -n 50 "$folder.log"; fail "dpkg-buildpackage $kind failed in $folder"; }
}
echo "== dpkg-buildpackage -us -uc -b"
build_packages "$work/first/vantrel"
grep -E '^100% tests passed|tests failed out of' "$work/first/vantrel.log" || fail "no test summary in the first build"
first=$work/first
changes=$(find "$first" -maxdepth 1 -name "vantrel_${package_version}_*.changes")
[[ -n "$changes" ]] || fail "no .changes file for $package_version"
mapfile -t debs < <(find "$first" -maxdepth 1 -name '*.deb' -printf '%f\n' | sort)
echo "ok: ${debs[*]}"

echo "== lintian --pedantic"
lintian --pedantic --display-info --display-experimental --fail-on error,warning "$changes" ||
  fail "lintian reports errors or warnings"
echo "ok: no lintian errors or warnings"

echo "== hardening-check"
extracted=$work/extracted
dpkg-deb -x "$first/vantrel_${package_version}_"*.deb "$extracted"
for command in vantrel vantrel-dump; do
  report=$(hardening-check "$extracted/usr/bin/$command" || true)
  echo "$report"
  grep -q 'Position Independent Executable: yes' <<<"$report" || fail "the packaged $command is not PIE"
  grep -q 'Stack protected: yes' <<<"$report" || fail "the packaged $command has no stack protector"
  grep -q 'Read-only relocations: yes' <<<"$report" || fail "the packaged $command has no RELRO"
  grep -Eq 'Fortify Source functions: (yes|no, only unprotected functions found)' <<<"$report" ||
    fail "the packaged $command calls unfortified functions that have fortified forms"
done

echo "== a second build, elsewhere"
build_packages "$work/second/elsewhere/vantrel-$version"
grep -E '^100% tests passed|tests failed out of' "$work/second/elsewhere/vantrel-$version.log" ||
  fail "no test summary in the second build"
second=$work/second/elsewhere
for deb in "${debs[@]}"; do
  cmp "$first/$deb" "$second/$deb" || fail "$deb differs between the two builds"
done
echo "ok: the two builds gave the same bytes"

# Without the tests, which the first two builds ran, to keep it short.
echo "== dpkg-buildpackage -us -uc -B"
build_packages "$work/arch/vantrel" -B nocheck
arch=$work/arch
[[ -z "$(find "$arch" -maxdepth 1 -name '*_all.deb')" ]] || fail "the arch-only build made an architecture-independent package"
for deb in "${debs[@]}"; do
  [[ "$deb" == *_all.deb ]] && continue
  [[ -f "$arch/$deb" ]] || fail "the arch-only build made no $deb"
done
echo "ok: the arch-only build, without doxygen's reference"

echo "== install"
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ -z "$status" || "$status" == *not-installed* ]] ||
    fail "$package is installed already ($status); remove it before running this stage"
done
installed_list() { dpkg-query -W -f='${Package}:${Architecture} ${Version} ${Status}\n' | sort; }
before=$(installed_list)
installed_by_us=1
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
  "$first/vantrel_${package_version}_"*.deb "$first/libvantrel-osc-dev_${package_version}_"*.deb \
  "$first/libvantrel-osc-doc_${package_version}_all.deb" >/dev/null

[[ "$(command -v vantrel)" == /usr/bin/vantrel ]] || fail "vantrel on PATH is '$(command -v vantrel)'"
help=$(vantrel --help)
[[ "$help" == NAME:*"--help, -h"* ]] || fail "vantrel --help printed: $help"
echo "ok: vantrel --help"
page=$(MANWIDTH=80 man --warnings vantrel 2>&1)
grep -q '^OPTIONS' <<<"$page" || fail "man vantrel shows no OPTIONS section"
grep -q "vantrel $version" <<<"$page" || fail "man vantrel does not show version $version"
echo "ok: man vantrel"
[[ "$(vantrel-dump --help)" == NAME:*"vantrel-dump --port int"*"EXIT STATUS:"* ]] ||
  fail "vantrel-dump --help printed: $(vantrel-dump --help)"
page=$(MANWIDTH=80 man --warnings vantrel-dump 2>&1)
grep -q '^JSON LINES' <<<"$page" || fail "man vantrel-dump shows no JSON LINES section"
grep -q "vantrel $version" <<<"$page" || fail "man vantrel-dump does not show version $version"
echo "ok: vantrel-dump --help, man vantrel-dump"

# Each shell finds the completion where it looks for those of packages.
bash -c 'source /usr/share/bash-completion/bash_completion && _completion_loader vantrel; complete -p vantrel' |
  grep -q -- '-F _vantrel' || fail "bash-completion does not load the completion of vantrel"
# fish reads the completion folders of packages only with its own set-up;
# an empty home keeps the user's out.
fish_home=$(mktemp -d "$work/home.XXXXXX")
[[ "$(HOME=$fish_home fish -c 'complete -C "vantrel --protocol "' | cut -f1 | sort | tr '\n' ' ')" == "tcp udp " ]] ||
  fail "fish does not complete vantrel's protocols"
zsh -fc 'autoload -Uz compinit && compinit -u -D && [[ $_comps[vantrel] == _vantrel ]]' ||
  fail "zsh's compinit does not find the completion of vantrel"
bash -c 'source /usr/share/bash-completion/bash_completion && _completion_loader vantrel-dump; complete -p vantrel-dump' |
  grep -q -- '-F _vantrel_dump' || fail "bash-completion does not load the completion of vantrel-dump"
[[ "$(HOME=$fish_home fish -c 'complete -C "vantrel-dump --protocol "' | cut -f1 | sort | tr '\n' ' ')" == "tcp udp " ]] ||
  fail "fish does not complete vantrel-dump's protocols"
zsh -fc 'autoload -Uz compinit && compinit -u -D && [[ $_comps[vantrel-dump] == _vantrel-dump ]]' ||
  fail "zsh's compinit does not find the completion of vantrel-dump"
echo "ok: the bash, fish and zsh completions load"

# The reference where its doc-base entry says, with no page left out.
reference=/usr/share/doc/libvantrel-osc-doc/html
[[ -f "$reference/index.html" ]] || fail "no $reference/index.html"
grep -q "^Index: $reference/index.html" /usr/share/doc-base/libvantrel-osc-doc.vantrel-osc ||
  fail "the doc-base entry does not point at $reference/index.html"
grep -q 'classosc_1_1v0__3_1_1MessageView.html' "$reference/annotated.html" || fail "the reference lists no MessageView"
echo "ok: the reference, $(find "$reference" -name '*.html' | wc -l) pages"

# The autopkgtests, as autopkgtest would run them on the installed packages.
for test in debian/tests/send debian/tests/receive debian/tests/library-example; do
  AUTOPKGTEST_TMP=$(mktemp -d "$work/autopkgtest.XXXXXX") sh "$test" || fail "$test failed"
done

echo "== remove"
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -qq "${packages[@]}" >/dev/null
installed_by_us=0
after=$(installed_list)
[[ "$after" == "$before" ]] || fail "removal left the system changed: $(diff <(echo "$before") <(echo "$after") || true)"
[[ ! -e /usr/bin/vantrel && ! -e /usr/bin/vantrel-dump ]] || fail "/usr/bin/vantrel or vantrel-dump is still there"
echo "ok: the packages are gone and the installed packages are as before"
