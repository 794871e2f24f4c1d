#!/usr/bin/env bash
# Line coverage of the product's code by the test suite: builds the coverage
# preset (GCC --coverage, Debug), runs every test but the opt-in ones from a
# clean slate of counts, and prints the lines covered per folder and in all.
# The figures are known, not a gate: no figure fails the script, only a
# failing build, test or gcovr does (the figures of what ran are printed
# first). Usage: scripts/coverage.sh [ctest args...], say -R dump to count
# one area alone.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build=build/coverage
cmake --preset coverage >/dev/null
cmake --build --preset coverage
find "$build" -name '*.gcda' -delete
tests_status=0
ctest --preset coverage "$@" || tests_status=$?

summary="$build/coverage.json"
gcovr --root . --object-directory "$build" -j 8 --filter 'osc/' --filter 'oscnet/' --filter 'cmd/' \
    --exclude '.*/build/.*' --json-summary "$summary" >/dev/null
python3 - "$summary" <<'EOF'
import collections, json, os, sys

with open(sys.argv[1]) as summary:
    files = json.load(summary)["files"]
folders = collections.defaultdict(lambda: [0, 0])
for entry in files:
    folder = os.path.dirname(entry["filename"])
    for key in (folder, "all"):
        folders[key][0] += entry["line_covered"]
        folders[key][1] += entry["line_total"]
print(f"{'folder':<20} {'lines':>7} {'covered':>8} {'%':>6}")
for folder in sorted(folders, key=lambda name: (name == "all", name)):
    covered, total = folders[folder]
    print(f"{folder:<20} {total:>7} {covered:>8} {100 * covered / max(total, 1):>6.1f}")
EOF
if ((tests_status != 0)); then
  echo "coverage: some tests failed (ctest status $tests_status); the figures above count what ran" >&2
fi
exit "$tests_status"
