#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for a while; fails on any
# finding. Usage: scripts/fuzz.sh [seconds per target, default 180] [target...]
# VANTREL_FUZZ_BUILD names the build folder (default build/fuzz);
# VANTREL_FUZZ_PARALLEL=1 runs the targets at the same time.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-180}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(fuzz_commandline fuzz_textforms fuzz_encoder fuzz_address fuzz_reader fuzz_slip fuzz_size_prefix
    fuzz_pattern fuzz_dispatch fuzz_coercion fuzz_held fuzz_print fuzz_tcp_stream fuzz_udp_receive)
fi
build=${VANTREL_FUZZ_BUILD:-build/fuzz}

bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVANTREL_FUZZ=ON -DVANTREL_BUILD_TESTS=OFF \
  -DVANTREL_STATIC_RUNTIME=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target "${targets[@]}"

# The seed corpora replay first: a finding there needs no fuzzing at all.
selected=$(IFS='|'; echo "${targets[*]}")
ctest --test-dir "$build/fuzz" --output-on-failure -R "^($selected)_corpus\$"

findings="$build/findings"
mkdir -p "$findings"
run_target() {
  local target=$1 corpus="$build/corpus/$1" dict=() status
  mkdir -p "$corpus"
  [[ -f "fuzz/$target.dict" ]] && dict=("-dict=fuzz/$target.dict")
  # -close_fd_mask=3: the code under test prints help screens and diagnostic
  # lines; libFuzzer keeps its own report on a copy of standard error.
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "${dict[@]}" "$corpus" "fuzz/corpus/$target" \
    >"$build/$target.log" 2>&1 && status=0 || status=$?
  grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec|^Done' "$build/$target.log" |
    sed "s/^/$target: /" || true
  if ((status != 0)); then
    echo "$target: FINDING (status $status), input kept in $findings; log:"
    grep -E 'finding:|ERROR|SUMMARY|runtime error' "$build/$target.log" | head -20
  fi
  return "$status"
}

failed=0
if [[ "${VANTREL_FUZZ_PARALLEL:-0}" == 1 ]]; then
  pids=()
  for target in "${targets[@]}"; do
    run_target "$target" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
  done
else
  for target in "${targets[@]}"; do
    run_target "$target" || failed=1
  done
fi

if ((failed)); then
  echo "fuzzing found faults"
  exit 1
fi
echo "fuzzing: no findings in ${#targets[@]} targets, ${seconds}s each"
