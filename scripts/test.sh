#!/usr/bin/env bash
# Installs the dependencies, configures, builds and runs the whole test suite.
#   scripts/test.sh [release|debug|asan|tsan] [extra ctest arguments]
set -euo pipefail
preset="${1:-release}"
shift || true
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build "build/$preset" --parallel "$(nproc)"

ctest_args=(--test-dir "build/$preset" --output-on-failure --parallel "$(nproc)" --timeout 300)
if [ "$preset" = "tsan" ]; then
  # ThreadSanitizer runs the suites that exercise threads and processes.
  ctest_args+=(-L concurrency)
fi
ctest "${ctest_args[@]}" "$@"
