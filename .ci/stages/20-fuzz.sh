#!/usr/bin/env bash
# CI: every fuzz target for about 30 seconds, side by side; any finding fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
VANTREL_FUZZ_PARALLEL=1 bash scripts/fuzz.sh "${VANTREL_FUZZ_SECONDS:-30}"
