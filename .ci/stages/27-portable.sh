#!/usr/bin/env bash
# The whole test suite on osc-net's portable POSIX backend, the one that
# macOS and the BSDs build (poll, recvmsg and send a datagram at a time, a
# pipe, accept and fcntl), forced on Linux by the preset `portable`; what
# checks only Linux's calls is named in tests/portable_exclusions.cmake.
# The test portable.posix_calls_only holds the library to POSIX
# (scripts/check_portable.sh: its undefined symbols against
# scripts/portable_symbols.txt, and no Linux-only name in its sources).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh
cmake --preset portable >/dev/null
cmake --build --preset portable
ctest --preset portable --label-exclude opt-in --no-tests=error
checked=$(ctest --preset portable -N -R '^portable\.posix_calls_only$' | grep -c 'Test #' || true)
if [[ $checked -ne 1 ]]; then
  echo "portable: the POSIX-only check is not among the tests" >&2
  exit 1
fi
echo "ok: the test suite on the portable backend, and its calls POSIX only"
