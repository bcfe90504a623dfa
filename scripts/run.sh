#!/usr/bin/env bash
# Sets everything up, builds, and brings up the live demo: the instrument
# simulator on two virtual serial lines (COM1: Modbus with Sokol, Orlan, Kedr
# and Pihta; COM2: the Vega instrument), linked as COM ports in the program's
# ports/ folder, a demo configuration beside the program (unless one is there
# already), and Marlin serving it over OPC UA at opc.tcp://localhost:4840.
# Ctrl+C (or SIGTERM) stops Marlin and the simulators. Arguments go to Marlin.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
MARLIN_TARGETS="marlin instrument-sim" "$here/scripts/build.sh" >/dev/null
build=${MARLIN_BUILD_DIR:-$here/build}
bin=$build/bin
sim=$bin/instrument-sim
mkdir -p "$bin/ports"

pids=()
stop() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop EXIT

# Values that move: the commands on the simulator's standard input change
# them every second (see tools/instrument-sim/README.md for the commands).
modbus_values() {
  local t=0
  while sleep 1; do
    t=$((t + 1))
    echo "set 1 ir 0 $((500 + t % 100))"
    echo "set 1 ir 1 $(( (t * 37) % 1000 ))"
    echo "set 1 di 130 $(( (t / 10) % 2 ))"
    echo "set 2 ir 2 $((t % 65536))"
    echo "set 2 ir 1 $((1000 + t % 50))"
    echo "set 3 ir 64 $t"
    echo "set 3 hr 51 $(( (t / 3) % 2 ))"
  done
}
vega_values() {
  local t=0
  while sleep 1; do
    t=$((t + 1))
    echo "set 6 word 0 $(( (t * 13) % 4096 ))"
    echo "set 6 byte 107 $((t % 256))"
  done
}

modbus_values | "$sim" --protocol modbus --link "$bin/ports/COM1" sokol:1 orlan:2 kedr:3 pihta:4 >/dev/null &
pids+=($!)
vega_values | "$sim" --protocol vega --link "$bin/ports/COM2" vega:6 >/dev/null &
pids+=($!)
for n in 1 2; do
  for _ in $(seq 50); do [ -e "$bin/ports/COM$n" ] && break; sleep 0.1; done
done

# The endpoint's demo settings: anonymous sessions may write (the demo's
# client writes without logging in), which the endpoint refuses by default.
# A settings file of your own, named by MARLIN_OPCUA_SETTINGS, is used instead.
if [ -z "${MARLIN_OPCUA_SETTINGS:-}" ]; then
  export MARLIN_OPCUA_SETTINGS="$bin/opcua-endpoint.demo.conf"
  cat > "$MARLIN_OPCUA_SETTINGS" <<CONF
# Written by scripts/run.sh for the demo: see opctoolkit/opcua-endpoint.conf.example.
port = 4840
anonymous_write = yes
pki = $bin/opcua-pki
CONF
fi

config="$bin/Установка_сигналов.xml"
if [ ! -e "$config" ]; then
  "$here/scripts/demo-config.sh" > "$config"
  echo "demo: wrote the demo configuration $config"
fi

echo "demo: Marlin serves opc.tcp://localhost:4840 with the settings $MARLIN_OPCUA_SETTINGS (Ctrl+C stops it)"
echo "demo: watch and write with: node $here/tools/opcua-client/client.js --help"
set +e
"$bin/marlin" "$@"
exit $?
