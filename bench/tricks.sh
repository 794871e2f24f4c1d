#!/usr/bin/env bash
# Each speed choice that vantrel keeps, measured against its plain form in
# the same run: the source tree is copied, one choice is put back to its
# plain form (bench/plain_forms.py, or a CMake option), that copy is built,
# and callgrind counts the user-space instructions of the small UDP send
# ("/mixer/fader1" ,f 0.75) and of TCP sends of 1, 1,000 and 60,000 "i"
# arguments, in an empty environment. Printed as the difference from the
# build as it is.
# usage: bench/tricks.sh [BUILD_DIR]   (the variants are built in BUILD_DIR/tricks)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$repo/build/bench}}
source "$repo/bench/receiver.sh" tcp udp

# name, then CMake options or "edit" (bench/plain_forms.py makes the change).
variants=(
    "as-is"
    "gc-sections edit"
    "libm-archive edit"
    "static-runtime -DVANTREL_STATIC_RUNTIME=OFF"
    "bind-now -DVANTREL_BIND_NOW=ON"
    "integer-reader edit"
    "integer-reader-inline edit"
    "in-place-typing edit"
    "typing-inline edit"
    "letter-table edit"
    "letter-table-inline edit"
    "split-one-pass edit"
    "split-from-bytes edit"
    "all-plain-forms -DVANTREL_PLAIN_FORMS=ON"
)

list() { python3 -c "import sys; n=int(sys.argv[1]); print(','.join(sys.argv[2] if sys.argv[2] != 'digits' else str(k % 10) for k in range(n)))" "$@"; }
instructions() {
    env -i PATH=/usr/bin:/bin valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

for variant in "${variants[@]}"; do
    read -r name how <<<"$variant"
    source_copy="$build/tricks/$name/source"
    rm -rf "$build/tricks/$name"
    mkdir -p "$source_copy"
    git -C "$repo" ls-files -z | (cd "$repo" && xargs -0 cp --parents -t "$source_copy")
    options=()
    if [[ "$how" == edit ]]; then
        if ! python3 "$repo/bench/plain_forms.py" "$source_copy" "$name"; then
            echo "$name -" >>"$work/tricks.txt"
            continue
        fi
    elif [[ -n "$how" ]]; then
        options=("$how")
    fi
    cmake -S "$source_copy" -B "$build/tricks/$name/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVANTREL_BUILD_TESTS=OFF "${options[@]}" >/dev/null
    cmake --build "$build/tricks/$name/build" -j8 --target vantrel >/dev/null
    vantrel="$build/tricks/$name/build/cmd/vantrel/vantrel"
    counts=("$(instructions "$vantrel" --host 127.0.0.1 --port "$udp_port" --address /mixer/fader1 --arg 0.75 --type f)")
    for count in 1 1000 60000; do
        counts+=("$(instructions "$vantrel" --host 127.0.0.1 --port "$tcp_port" --protocol tcp --address /scale \
            --arg "$(list "$count" digits)" --type "$(list "$count" i)")")
    done
    echo "$name ${counts[*]}" >>"$work/tricks.txt"
done
stop_receiver
python3 "$repo/bench/report.py" tricks "$work/tricks.txt"
