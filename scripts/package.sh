#!/usr/bin/env bash
# Builds the Debian package marlin_<version>_<arch>.deb:
#   scripts/package.sh [output folder]        (default: the build folder)
# Sets everything up (scripts/setup.sh; MARLIN_SKIP_SETUP=1 skips that when it
# ran already), builds the program in build/ (or $MARLIN_BUILD_DIR) as
# scripts/build.sh does, installs it into a staging tree laid out as
#   /usr/lib/marlin/      the program, opcgate, Plugs/, opcua-endpoint/ (with the
#                         Node.js modules of the committed lockfile, npm ci)
#   /usr/bin/marlin       a link to the program
#   /etc/marlin/          Установка_сигналов.xml, opcua-endpoint.conf (conffiles),
#                         ports/ for the COMn links
#   /var/lib/marlin       the state (the unit's StateDirectory=)
# with the systemd unit, the sysusers.d entry, the desktop entry and the
# documents, and packs it with dpkg-deb. MARLIN_PKG_VERSION overrides the
# version (the project's, from CMakeLists.txt). Prints the package's path.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MARLIN_BUILD_DIR:-$here/build}
out=${1:-$build}
deb=$here/dist/deb

[ "${MARLIN_SKIP_SETUP:-}" = 1 ] || "$here/scripts/setup.sh"
for tool in dpkg-deb dpkg-shlibdeps npm; do
  command -v "$tool" >/dev/null 2>&1 || { echo "package: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

if [ "${MARLIN_SKIP_BUILD:-}" != 1 ]; then
  MARLIN_TARGETS=marlin "$here/scripts/build.sh" >&2
fi

version=${MARLIN_PKG_VERSION:-$(sed -n 's/^project(Marlin VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")}
arch=$(dpkg --print-architecture)
maintainer=$(sed -n 's/^ -- \(.*>\)  .*/\1/p' "$deb/changelog" | head -n 1)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/debian/marlin # dpkg-shlibdeps wants the debian/ layout
lib=$root/usr/lib/marlin
doc=$root/usr/share/doc/marlin

echo "package: installing into the staging tree" >&2
cmake --install "$build" --prefix "$lib" >/dev/null
# Install rules that give share/... (the operator's guide) mean /usr/share.
if [ -d "$lib/share" ]; then
  mkdir -p "$root/usr/share"
  cp -a "$lib/share/." "$root/usr/share/"
  rm -rf "$lib/share"
fi
# A guide looked for beside the program (share/doc/marlin/guide, as in a
# program folder of its own) is found there still.
if [ -d "$doc/guide" ]; then
  mkdir -p "$lib/share/doc/marlin"
  ln -s ../../../../../share/doc/marlin/guide "$lib/share/doc/marlin/guide"
fi

# The endpoint's Node.js modules: exactly those of the committed lockfile,
# none of the source tree's leftovers.
echo "package: npm ci for the OPC UA endpoint" >&2
rm -rf "$lib/opcua-endpoint/node_modules"
(cd "$lib/opcua-endpoint" && npm ci --omit=dev --prefer-offline --no-audit --no-fund --loglevel=error >&2)
rm -rf "$lib/opcua-endpoint/node_modules/.bin"
rm -f "$lib/opcua-endpoint/.npmrc"
find "$lib/opcua-endpoint" \( -name .npmignore -o -name .gitignore -o -name '.eslintrc*' \) -delete
# Executable are the modules' scripts that say how to run them (#!), and
# nothing else.
find "$lib/opcua-endpoint" -type f -exec chmod a-x {} +
find "$lib/opcua-endpoint" -type f -exec sh -c 'for f; do [ "$(head -c 2 "$f")" = "#!" ] && chmod a+x "$f"; done; true' sh {} +

# The program's folder names its settings, configuration and ports the
# way it always does; here they live in /etc/marlin.
mv "$lib/opcua-endpoint.conf.example" "$work/opcua-endpoint.conf.example"
ln -s /etc/marlin/opcua-endpoint.conf "$lib/opcua-endpoint.conf"
ln -s "/etc/marlin/Установка_сигналов.xml" "$lib/Установка_сигналов.xml"
ln -s /etc/marlin/ports "$lib/ports"
mkdir -p "$root/usr/bin"
ln -s ../lib/marlin/marlin "$root/usr/bin/marlin"

# Debug information stays out of the package (policy: stripped objects).
find "$lib" -type f \( -name marlin -o -name '*.so' \) -print0 |
  xargs -0 strip --strip-unneeded --remove-section=.comment --remove-section=.note

# The configuration: the demo's lines (COM1 Modbus, COM2 Vega) as an
# example to change, and the endpoint's settings with their secure defaults.
install -d -m 0755 "$root/etc/marlin/ports"
# In UTF-8, which the program reads and saves as well as windows-1251.
"$here/scripts/demo-config.sh" | iconv -f WINDOWS-1251 -t UTF-8 |
  sed '1s/encoding="windows-1251"/encoding="UTF-8"/' >"$root/etc/marlin/Установка_сигналов.xml"
install -m 0644 "$deb/opcua-endpoint.conf" "$root/etc/marlin/opcua-endpoint.conf"

install -D -m 0644 "$here/dist/marlin.service" "$root/usr/lib/systemd/system/marlin.service"
install -D -m 0644 "$deb/marlin.sysusers" "$root/usr/lib/sysusers.d/marlin.conf"
install -D -m 0644 "$deb/marlin.desktop" "$root/usr/share/applications/marlin.desktop"
install -D -m 0644 "$deb/marlin.1" "$root/usr/share/man/man1/marlin.1"
gzip -9n "$root/usr/share/man/man1/marlin.1"
install -D -m 0644 "$deb/lintian-overrides" "$root/usr/share/lintian/overrides/marlin"

install -d -m 0755 "$doc/examples"
install -m 0644 "$deb/copyright" "$doc/copyright"
gzip -9nc "$deb/changelog" >"$doc/changelog.gz"
gzip -9nc "$here/README.md" >"$doc/README.md.gz"
install -m 0644 "$work/opcua-endpoint.conf.example" "$here/dist/udev/99-marlin-com.rules" "$doc/examples/"

find "$root" -type d -exec chmod 0755 {} +
find "$root/usr" "$root/etc" -type f ! -perm /111 -exec chmod 0644 {} +
find "$root/usr" -type f -perm /111 -exec chmod 0755 {} +

# Control: the shared libraries' packages as dpkg-shlibdeps finds them, and
# the Node.js the endpoint needs; the sysusers.d entry needs systemd-sysusers.
mkdir -p "$root/DEBIAN"
printf 'Source: marlin\n\nPackage: marlin\nArchitecture: any\n' >"$work/debian/control"
mapfile -t objects < <(find "$lib" -type f \( -name marlin -o -name '*.so' \) ! -path '*/node_modules/*')
shlibs=$(cd "$work" && dpkg-shlibdeps -O "${objects[@]/#$work\//}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
depends="$shlibs, nodejs (>= 18), systemd | systemd-standalone-sysusers | systemd-sysusers"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" \
  -e "s#@DEPENDS@#$depends#" -e "s#@MAINTAINER@#$maintainer#" "$deb/control.in" >"$root/DEBIAN/control"
printf '/etc/marlin/Установка_сигналов.xml\n/etc/marlin/opcua-endpoint.conf\n' >"$root/DEBIAN/conffiles"
install -m 0755 "$deb/postinst" "$deb/prerm" "$deb/postrm" "$root/DEBIAN/"
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
  >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/conffiles" "$root/DEBIAN/md5sums"

mkdir -p "$out"
package="$out/marlin_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$package" >&2
echo "$package"
