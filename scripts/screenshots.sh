#!/usr/bin/env bash
# Screenshots of the operator's windows, under the Russian locale:
#  - rendered offscreen by the test programs: every dialog; the main window at
#    its first start with no configuration and in configuration mode; the
#    window live on a simulated line with moving values (device, group, port
#    views, the tag filter), with one instrument fallen silent, the journal of
#    events, and the refusal of an instrument of another protocol;
#  - when Xvfb, ImageMagick's import and xdotool are there: the program itself,
#    live on the demo's simulated lines with moving values, with a silenced
#    device, under a virtual X display.
#   scripts/screenshots.sh [folder]        (default: build/ui-shots)
# Uses the build in build/ (MARLIN_BUILD_DIR) when there is one and only
# brings the programs it needs up to date; sets everything up otherwise.
# Every run has its own instance guard (XDG_RUNTIME_DIR), state folder and OPC
# UA port, so that it never meets a running Marlin or another run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MARLIN_BUILD_DIR:-$here/build}
out=${1:-$build/ui-shots}
bin=$build/bin
targets=(marlin instrument-sim ui_window_shots ui_dialog_shots)

if [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" --target "${targets[@]}" -j2 >/dev/null
else
  "$here/scripts/setup.sh"
  MARLIN_TARGETS="${targets[*]}" "$here/scripts/build.sh" >/dev/null
fi
mkdir -p "$out"

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/run" "$work/state"
export XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state
# Russian throughout: the system's locale when it is generated, else the
# program's own stand-in for it.
export LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 MARLIN_LOCALE=ru_RU
locale -a 2>/dev/null | grep -qi '^ru_RU' || unset LC_ALL

QT_QPA_PLATFORM=offscreen "$build/tests/ui_dialogs/ui_dialog_shots" "$out" >/dev/null 2>&1
(cd "$build/tests/ui_window" && QT_QPA_PLATFORM=offscreen ./ui_window_shots "$out" >"$out/ui_window_shots.log" 2>&1)

if ! command -v Xvfb >/dev/null || ! command -v import >/dev/null || ! command -v xdotool >/dev/null; then
  echo "screenshots: Xvfb, import or xdotool missing: the program itself was not shot (the offscreen shots are)" >&2
  ls "$out"/*.png
  exit 0
fi

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1400x900x24 >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display QT_QPA_PLATFORM=xcb
sleep 1

# The demo's lines with values that move; the Orlan falls silent on command.
# Linked as the program folder's COM ports, as the demo links them.
mkdir -p "$bin/ports"
mkfifo "$work/com1"
(t=0; while sleep 1; do t=$((t + 1)); echo "set 1 ir 0 $((500 + t % 100))"; echo "set 1 ir 1 $(( (t * 37) % 1000 ))"
  [ "$t" -eq 15 ] && echo "fault 2 silent"; done) > "$work/com1" &
pids+=($!)
"$bin/instrument-sim" --protocol modbus --link "$bin/ports/COM1" sokol:1 orlan:2 kedr:3 pihta:4 < "$work/com1" >/dev/null 2>&1 &
pids+=($!)
(t=0; while sleep 1; do t=$((t + 1)); echo "set 6 word 0 $(( (t * 13) % 4096 ))"; done) |
  "$bin/instrument-sim" --protocol vega --link "$bin/ports/COM2" vega:6 >/dev/null 2>&1 &
pids+=($!)
for n in 1 2; do
  for _ in $(seq 50); do [ -e "$bin/ports/COM$n" ] && break; sleep 0.1; done
done
"$here/scripts/demo-config.sh" > "$work/config.xml"
printf 'port = %s\nbind = 127.0.0.1\npki = %s\n' "$(free_port)" "$work/pki" > "$work/opcua.conf"
export MARLIN_OPCUA_SETTINGS=$work/opcua.conf
sleep 1

shot() { import -window root "$out/$1.png"; echo "$out/$1.png"; }
"$bin/marlin" --config "$work/config.xml" 2>"$out/marlin.log" &
marlin=$!
pids+=($marlin)
sleep 8
shot program-live
sleep 12   # the Orlan has fallen silent and is demoted
shot program-failing
# The notice box has the focus (no window manager here): a click in the
# tree gives it back to the main window, whose Ctrl+J opens the journal.
xdotool mousemove 150 600 click 1; sleep 0.5
xdotool key ctrl+j; sleep 1; shot program-events
kill -TERM "$marlin"; wait "$marlin" || true
ls "$out"/*.png
