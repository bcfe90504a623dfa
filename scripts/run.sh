#!/usr/bin/env bash
# Sets everything up, builds, and starts Marlin from its folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
build=${MARLIN_BUILD_DIR:-$here/build}
if [ -x "$build/bin/marlin" ]; then
  exec "$build/bin/marlin" "$@"
fi
echo "Marlin's libraries and plug-ins are built in $build/bin; the program itself is not part of this build yet."
