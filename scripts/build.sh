#!/usr/bin/env bash
# Builds sumc and translates the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake --preset release -DSUMC_BUILD_TESTS=OFF
cmake --build --preset release
build/release/src/sumc examples/sum.sumc
