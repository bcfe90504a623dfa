#!/usr/bin/env bash
# The Debian package from end to end, as root on this machine:
#   package_test.sh <source folder> <build folder>
# builds it from the existing build (scripts/package.sh), installs an older
# version of it and runs the installed program unattended as the user marlin
# against the instrument simulator on a pseudo-terminal linked as
# /etc/marlin/ports/COM1, reads a value with an OPC UA client, upgrades to the
# package built, keeping the configuration and the server's certificate, serves
# again, and purges it, leaving none of its files. Exit 77 (skipped) when not
# root, without dpkg, or when a marlin package or /etc/marlin is there already
# (this test would replace it).
set -euo pipefail
src=$1
build=$2

skip() {
  echo "package test skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "it installs a package system-wide and must run as root"
command -v dpkg >/dev/null 2>&1 && command -v dpkg-deb >/dev/null 2>&1 || skip "dpkg is not installed"
for tool in dpkg-shlibdeps npm node setpriv; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
if dpkg-query -W -f='${Status}' marlin 2>/dev/null | grep -qv 'not-installed'; then
  skip "a marlin package is installed on this machine"
fi
[ ! -e /etc/marlin ] && [ ! -e /var/lib/marlin ] && [ ! -e /usr/lib/marlin ] || skip "Marlin's folders exist on this machine"

tmp=$(mktemp -d /tmp/marlin-package-XXXXXX)
chmod 0755 "$tmp"
pids=()
installed=
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -z "$installed" ] || dpkg --purge marlin >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$tmp"/*.log; do [ -f "$log" ] && { echo "--- $log" >&2; tail -n 30 "$log" >&2; }; done
  exit 1
}

# A port nobody listens on.
port=
for _ in $(seq 50); do
  candidate=$((40000 + RANDOM % 20000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
    port=$candidate
    break
  fi
done
[ -n "$port" ] || fail "no free TCP port found"
url=opc.tcp://localhost:$port

echo "package: building from $build"
package=$(MARLIN_BUILD_DIR=$build MARLIN_SKIP_SETUP=1 MARLIN_SKIP_BUILD=1 "$src/scripts/package.sh" "$tmp" 2>"$tmp/package.log") ||
  fail "scripts/package.sh failed"
case $(basename "$package") in
  marlin_*_"$(dpkg --print-architecture)".deb) ;;
  *) fail "the package is named $package" ;;
esac

# The previous version: the same files under a lower version number.
dpkg-deb -R "$package" "$tmp/prev"
sed -i 's/^Version: .*/Version: 0.0.1/' "$tmp/prev/DEBIAN/control"
dpkg-deb --root-owner-group -Zgzip -z1 -b "$tmp/prev" "$tmp/marlin_0.0.1.deb" >/dev/null
rm -rf "$tmp/prev"

echo "package: installing the previous version"
installed=1
DEBIAN_FRONTEND=noninteractive dpkg -i "$tmp/marlin_0.0.1.deb" >"$tmp/dpkg.log" 2>&1 || fail "dpkg -i failed"
config="/etc/marlin/Установка_сигналов.xml"
[ -x /usr/lib/marlin/marlin ] && [ "$(readlink -f /usr/bin/marlin)" = /usr/lib/marlin/marlin ] || fail "no /usr/bin/marlin"
ls /usr/lib/marlin/Plugs/*.so >/dev/null && [ -f /usr/lib/marlin/opcua-endpoint/node_modules/node-opcua/package.json ] ||
  fail "the plug-ins or the endpoint's modules are missing"
id -nG marlin | grep -qw dialout || fail "the user marlin is not in the dialout group"
dpkg-query -W -f='${Conffiles}\n' marlin | grep -q "$config" || fail "the configuration is no conffile"
[ "$(stat -c %U:%a /var/lib/marlin)" = marlin:700 ] || fail "/var/lib/marlin is not the service's"
[ -z "$(find /usr/lib/marlin /etc/marlin -user marlin)" ] || fail "the user marlin owns installed files"

# The operator's changes, to be kept: the endpoint's settings (this test's
# port, no security, this machine only) and the COM1 link.
cat >/etc/marlin/opcua-endpoint.conf <<CONF
port = $port
bind = 127.0.0.1
hostname = localhost
security = None
pki = /var/lib/marlin/opcua-pki
CONF

# The simulator's standard input stays open through a fifo, so that the
# values can be set while it runs.
mkfifo "$tmp/sim.in"
sleep 600 >"$tmp/sim.in" &
pids+=($!)
"$build/bin/instrument-sim" --protocol modbus --link /etc/marlin/ports/COM1 sokol:1 orlan:2 kedr:3 pihta:4 \
  <"$tmp/sim.in" >"$tmp/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e /etc/marlin/ports/COM1 ] && break; sleep 0.1; done
tty=$(readlink -f /etc/marlin/ports/COM1)
[ -c "$tty" ] || fail "the simulator made no tty"
# A serial port's permissions: the dialout group's.
chgrp dialout "$tty"
chmod 0660 "$tty"

# Runs the installed program as the service does: the user marlin with its
# groups, the state folder, a runtime folder of its own; sets $marlin.
serve() {
  local log=$1
  install -d -o marlin -g marlin -m 0700 "$tmp/run" "$tmp/state"
  (cd /var/lib/marlin && exec setpriv --reuid=marlin --regid=marlin --init-groups \
    env -i PATH=/usr/bin:/bin LANG=C.UTF-8 STATE_DIRECTORY=/var/lib/marlin \
    XDG_RUNTIME_DIR="$tmp/run" XDG_STATE_HOME="$tmp/state" \
    /usr/bin/marlin --unattended --config "$config") >"$tmp/$log" 2>&1 &
  marlin=$!
  pids+=($marlin)
}
# Reads Сокол.0_IN1 until it shows the value with Good status.
reads() {
  local want=$1 out
  for _ in $(seq 40); do
    out=$(NODE_PATH="$src/opctoolkit/endpoint/node_modules" timeout 60 node "$src/tests/opcgate/ua_client.js" "$url" \
      '[{"op":"read","nodes":["ns=1;s=Сокол.0_IN1"]}]' '{"maxRetry":2}' 2>>"$tmp/client.log") || true
    case $out in *'"status":"Good"'*'"value":'"$want"','*) return 0 ;; esac
    kill -0 "$marlin" 2>/dev/null || return 1
    sleep 1
  done
  return 1
}
stop() {
  kill -TERM "$marlin"
  local code=0
  wait "$marlin" || code=$?
  [ "$code" -eq 0 ] || fail "the program ended with $code on SIGTERM"
}

echo "package: serving the simulator on $url"
echo "set 1 ir 0 1234" >"$tmp/sim.in"
serve first.log
reads 1234 || fail "no Good 1234 from the installed program"
stop
grep -q "COM1: /usr/lib/marlin/ports/COM1" "$tmp/first.log" || fail "COM1 did not open through /etc/marlin/ports"
[ "$(grep -c 'Приоритет реального времени' "$tmp/first.log")" -le 1 ] || fail "the priority's refusal was logged more than once"
cert=/var/lib/marlin/opcua-pki/own/certs/certificate.pem
[ -f "$cert" ] || fail "no server certificate in /var/lib/marlin/opcua-pki"
certSum=$(sha256sum "$cert")
[ -z "$(find /usr/lib/marlin /etc/marlin -user marlin)" ] || fail "the program wrote into /usr/lib/marlin or /etc/marlin"

echo "package: upgrading to $(basename "$package")"
DEBIAN_FRONTEND=noninteractive dpkg -i --force-confdef --force-confold "$package" >"$tmp/dpkg.log" 2>&1 ||
  fail "the upgrade failed"
grep -q "^port = $port$" /etc/marlin/opcua-endpoint.conf || fail "the upgrade replaced the endpoint's settings"
[ -L /etc/marlin/ports/COM1 ] || fail "the upgrade lost the COM1 link"
echo "$certSum" | sha256sum --quiet -c - || fail "the upgrade lost the server's certificate"

echo "set 1 ir 0 4321" >"$tmp/sim.in"
serve second.log
reads 4321 || fail "no Good 4321 after the upgrade"
stop
echo "$certSum" | sha256sum --quiet -c - || fail "the server's certificate was made anew"

echo "package: purging"
DEBIAN_FRONTEND=noninteractive dpkg --purge marlin >"$tmp/dpkg.log" 2>&1 || fail "the purge failed"
installed=
for path in /etc/marlin /var/lib/marlin /usr/lib/marlin /usr/bin/marlin /usr/share/doc/marlin \
  /usr/lib/systemd/system/marlin.service /usr/lib/sysusers.d/marlin.conf /usr/share/applications/marlin.desktop; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "the purge left $path"
done
echo "package test passed: built, installed, served $url as marlin, upgraded keeping the configuration and the PKI, purged"
