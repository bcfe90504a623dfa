#!/usr/bin/env bash
# Sets everything up, checks the C and C++ layout, builds with warnings as
# errors, and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/check-format.sh"
"$here/scripts/build.sh" -DMARLIN_WERROR=ON
build=${MARLIN_BUILD_DIR:-$here/build}
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure --timeout 300 -j 2
