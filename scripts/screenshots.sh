#!/usr/bin/env bash
# Screenshots of the operator's windows under a virtual X display (Xvfb): the
# program itself live on the simulated demo lines (the main window, a device's
# live signals, a tag's parameters), then every dialog and the main window in
# configuration mode rendered by the test programs on the same display.
#   scripts/screenshots.sh [folder]        (default: build/ui-shots)
# Installs Xvfb, ImageMagick and xdotool when they are missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MARLIN_BUILD_DIR:-$here/build}
out=${1:-$build/ui-shots}
bin=$build/bin

missing=()
for tool in Xvfb:xvfb import:imagemagick xdotool:xdotool; do
  command -v "${tool%%:*}" >/dev/null 2>&1 || missing+=("${tool##*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
"$here/scripts/setup.sh"
MARLIN_TARGETS="marlin instrument-sim ui_window_shots ui_dialog_shots" "$here/scripts/build.sh" >/dev/null
mkdir -p "$out" "$bin/ports"

display=:$((90 + RANDOM % 9))
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display QT_QPA_PLATFORM=xcb
sleep 1

# The demo's lines and configuration (see scripts/run.sh).
"$bin/instrument-sim" --link "$bin/ports/COM1" sokol:1 orlan:2 kedr:3 pihta:4 </dev/null >/dev/null 2>&1 &
pids+=($!)
"$bin/instrument-sim" --link "$bin/ports/COM2" vega:6 </dev/null >/dev/null 2>&1 &
pids+=($!)
config="$bin/Установка_сигналов.xml"
[ -e "$config" ] || "$here/scripts/demo-config.sh" > "$config"
sleep 1

shot() { import -window root -crop 900x600+0+0 "$out/$1.png"; echo "$out/$1.png"; }
"$bin/marlin" 2>"$out/marlin.log" &
marlin=$!
pids+=($marlin)
sleep 8
shot live-main
xdotool mousemove 99 130 click 1; sleep 2; shot live-device    # the first device of COM1
xdotool mousemove 90 243 click 1; sleep 2; shot live-tag       # the first tag of the first group
xdotool mousemove 60 102 click 1; sleep 1; shot live-ports     # "COM порты"
xdotool mousemove 70 116 click 1; sleep 1; shot live-port-devices  # COM1's devices and their exchanges
kill -TERM "$marlin"; wait "$marlin" || true

"$build/tests/ui_dialogs/ui_dialog_shots" "$out"
"$build/tests/ui_window/ui_window_shots" "$out"
ls "$out"/*.png
