#!/usr/bin/env bash
# Sets everything up, builds, and brings up the live demo: the instrument
# simulator on two virtual serial lines (COM1: Modbus with Sokol, Orlan, Kedr
# and Pihta; COM2: the Vega instrument), linked as COM ports in the program's
# ports/ folder, a demo configuration beside the program (unless one is there
# already), and Marlin serving it over OPC UA at opc.tcp://localhost:4840, to
# this machine only (anonymous clients may write). Ctrl+C (or SIGTERM) stops
# Marlin and the simulators. Arguments go to Marlin.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
build=${MARLIN_BUILD_DIR:-$here/build}
echo "demo: building Marlin and the instrument simulator in $build" \
  "(the first build takes several minutes; cmake shows its progress)"
MARLIN_TARGETS="marlin instrument-sim" "$here/scripts/build.sh"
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
# client writes without logging in), which the endpoint refuses by default,
# so the endpoint listens on the loopback address only: nobody on the network
# can reach it. A settings file of your own, named by MARLIN_OPCUA_SETTINGS,
# is used instead.
if [ -z "${MARLIN_OPCUA_SETTINGS:-}" ]; then
  export MARLIN_OPCUA_SETTINGS="$bin/opcua-endpoint.demo.conf"
  cat > "$MARLIN_OPCUA_SETTINGS" <<CONF
# Written by scripts/run.sh for the demo: see opctoolkit/opcua-endpoint.conf.example.
# Anonymous clients may write: this machine only.
port = 4840
bind = 127.0.0.1
hostname = localhost
anonymous_write = yes
pki = $bin/opcua-pki
CONF
fi

config="$bin/Установка_сигналов.xml"
if [ ! -e "$config" ]; then
  "$here/scripts/demo-config.sh" > "$config"
  echo "demo: wrote the demo configuration $config"
fi

# Marlin's standard error passes through as it is; once Marlin says its
# endpoint listens (its line "...OPC UA: opc.tcp://..."), the demo says where
# to connect. Ctrl+C reaches Marlin, which closes; this filter ignores it and
# passes Marlin's last lines on.
announce() {
  trap '' INT TERM
  local line said=
  while IFS= read -r line; do
    printf '%s\n' "$line" >&2
    case $line in
      marlin:*"OPC UA: "*opc.tcp://*)
        if [ -z "$said" ]; then
          said=1
          url=${line#*opc.tcp://}
          echo "demo: Marlin serves opc.tcp://${url%% *} (this machine only) with the settings" \
            "$MARLIN_OPCUA_SETTINGS (Ctrl+C stops it)" >&2
          echo "demo: watch and write with: node $here/tools/opcua-client/client.js --help" >&2
        fi ;;
    esac
  done
}
echo "demo: starting Marlin; it says when its OPC UA endpoint listens"
set +e
"$bin/marlin" "$@" 2> >(announce)
exit $?
