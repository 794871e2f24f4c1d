#!/usr/bin/env bash
# The vantrel executable is hardened as Debian builds programs: PIE, stack
# protector and RELRO must read "yes"; fortify "yes", or "only unprotected
# functions found" when no call has a size known at compile time, with the
# flag on all the same. hardening-check exits non-zero unless every line
# passes, so its lines are read instead of its status.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh
build=build/hardening
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_BUILD_TESTS=OFF -DVANTREL_WERROR=ON \
  >/dev/null
cmake --build "$build" --target vantrel >/dev/null
report=$(hardening-check --nobindnow --nocfprotection "$build/cmd/vantrel/vantrel" || true)
echo "$report"
fail() {
  echo "hardening: $*" >&2
  exit 1
}
for line in "Position Independent Executable: yes" "Stack protected: yes" "Read-only relocations: yes"; do
  grep -qF " $line" <<<"$report" || fail "expected '$line'"
done
grep -qE " Fortify Source functions: (yes|no, only unprotected functions found)" <<<"$report" ||
  fail "fortified functions are called unprotected"
grep -q -- '-D_FORTIFY_SOURCE=2' "$build/compile_commands.json" || fail "the program is compiled without fortify"
echo "ok: vantrel is hardened"
