#!/usr/bin/env bash
# The HTML reference of the public headers: doxygen must run without a single
# warning (an undocumented public name is one), and the pages must hold no
# path of the machine that made them. Only the doc target is built, so no
# compiler runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh
build=build/reference
rm -rf "$build/doc/html"
cmake -S . -B "$build" -G Ninja -DVANTREL_BUILD_DOCS=ON -DVANTREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target doc
html=$build/doc/html
[[ -f "$html/index.html" ]] || { echo "reference: no $html/index.html" >&2; exit 1; }
if grep -rlF -e "$PWD" -e "$(cd "$build" && pwd)" "$html"; then
  echo "reference: the pages above name a path of this machine" >&2
  exit 1
fi
echo "ok: the reference, $(find "$html" -name '*.html' | wc -l) pages, no doxygen warning"
