#!/usr/bin/env bash
# Installs everything Marlin needs to build, run and test. Idempotent: a second
# run installs nothing and takes a second.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake pkg-config clang-format
  libgtest-dev libgmock-dev
  qt6-base-dev qt6-translations-l10n
  libtinyxml-dev
  libmodbus-dev
  nlohmann-json3-dev
  dpkg-dev
  libpaho-mqtt-dev libprotobuf-c-dev protobuf-c-compiler
  libprotobuf-dev protobuf-compiler
  mosquitto mosquitto-clients python3 python3-paho-mqtt python3-protobuf
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The OPC UA endpoint's Node.js packages, pinned by the committed lockfile.
endpoint="$here/opctoolkit/endpoint"
if [ -f "$endpoint/package-lock.json" ]; then
  if [ ! -d "$endpoint/node_modules" ] || [ "$endpoint/package-lock.json" -nt "$endpoint/node_modules/.package-lock.json" ]; then
    echo "setup: installing the OPC UA endpoint's packages"
    (cd "$endpoint" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
