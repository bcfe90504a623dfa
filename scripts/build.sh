#!/usr/bin/env bash
# Configures and builds into build/ (or $MARLIN_BUILD_DIR). Extra arguments go
# to cmake; MARLIN_TARGETS names the targets to build (default: everything).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MARLIN_BUILD_DIR:-$here/build}
echo "build: configuring $build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
targets=()
for t in ${MARLIN_TARGETS:-}; do targets+=(--target "$t"); done
echo "build: building ${MARLIN_TARGETS:-everything} with $(nproc) jobs"
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
