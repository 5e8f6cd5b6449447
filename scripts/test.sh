#!/usr/bin/env bash
# Builds and runs every test: unit and end-to-end suites on the real binary, the same
# suites on a sanitized hosted build, and a bounded fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

cmake --preset release -DSUMC_BUILD_TESTS=ON
cmake --build --preset release
ctest --preset release

cmake --preset asan
cmake --build --preset asan
ctest --preset asan

bash tests/fuzz/run_fuzz.sh "${SUMC_FUZZ_SECONDS:-60}"
