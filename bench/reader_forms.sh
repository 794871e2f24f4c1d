#!/usr/bin/env bash
# Each speed choice of the packet reader against its plain form in the
# round-trip benchmark: the source tree as it stands (uncommitted changes
# too) is copied, one choice is put back to its plain form
# (bench/plain_forms.py), and bench/roundtrip.sh measures that copy.
# usage: bench/reader_forms.sh [BUILD_DIR]   (the copies go to BUILD_DIR/reader-forms;
#   VANTREL_OSCPP_INCLUDE_DIR as for bench/roundtrip.sh)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$repo/build/bench}}
forms=(reader-wide-text reader-sixteen-byte-text reader-address-bounds reader-argument-text reader-text-step accessor-letters
    reader-head-mask reader-common-tags reader-messages-loop)

echo "as it is"
bash "$repo/bench/roundtrip.sh" "$build" | grep -E 'read.*vantrel|both.*vantrel'
for form in "${forms[@]}"; do
    copy="$build/reader-forms/$form"
    rm -rf "$copy"
    mkdir -p "$copy/source"
    (cd "$repo" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$copy/source")
    python3 "$repo/bench/plain_forms.py" "$copy/source" "$form"
    echo "$form in its plain form"
    bash "$copy/source/bench/roundtrip.sh" "$copy/build" | grep -E 'read.*vantrel|both.*vantrel'
done
