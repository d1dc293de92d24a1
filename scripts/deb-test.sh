#!/usr/bin/env bash
# The Debian packages end to end: builds them with dpkg-buildpackage from a clean copy of the
# tracked files (without their own test run), runs lintian on them, installs them with apt-get,
# checks what the system then has (the installed kovax --sim scan, the Python package imported by
# the system interpreter with no variable set, a C program built with pkg-config and CMake, the
# PC/SC driver's bundle where pcscd looks and a private pcscd loading it), and purges them again.
# It installs system-wide: run it as root or with sudo. A system pcscd is left alone.
# usage: scripts/deb-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt=($sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 -y -qq)
packages=(libkovax-qj1 libkovax-qj-dev kovax-tools python3-kovax-qj libifd-kovax-qj)
jobs=$(nproc)
((jobs <= 4)) || jobs=4

work=$(mktemp -d /tmp/kovax-deb.XXXXXX)
chmod 755 "$work"  # apt reads the packages as its own unprivileged user
installed=0
cleanup() {
  if ((installed)); then
    "${apt[@]}" purge "${packages[@]}" >/dev/null 2>&1 || echo "deb-test: purge failed" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
ok() { echo "ok   $*"; }

# ---- a clean copy: the tracked files as they stand in the working tree (with new ones that
# are not ignored yet), nothing built
mkdir "$work/kovax-qj"
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$work/kovax-qj"

# ---- the source package (for lintian's checks of debian/), then the binary packages
(cd "$work" && dpkg-source --build kovax-qj >source.log 2>&1) ||
  { tail -n 30 "$work/source.log"; fail "dpkg-source --build"; }
(cd "$work/kovax-qj" && DEB_BUILD_OPTIONS="nocheck noautodbgsym parallel=$jobs" \
  dpkg-buildpackage -us -uc -b -Pnocheck >"$work/build.log" 2>&1) ||
  { tail -n 60 "$work/build.log"; fail "dpkg-buildpackage -us -uc -b"; }
debs=()
for p in "${packages[@]}"; do
  deb=$(ls "$work"/"${p}"_*.deb 2>/dev/null) || fail "no package $p was built"
  debs+=("$deb")
done
ok "dpkg-buildpackage built ${packages[*]}"

# ---- lintian: no error (warnings are printed)
lintian --fail-on error --display-info "$work"/*.dsc "$work"/*.changes >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian reports errors"; }
grep -v "running with root privileges" "$work/lintian.log" | sed 's/^/     /' || true
ok "lintian: $(grep -c '^E:' "$work/lintian.log" || true) errors, $(grep -c '^W:' "$work/lintian.log" || true) warnings"

# ---- install
installed=1
"${apt[@]}" install "${debs[@]}" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "apt-get install ./*.deb"; }
ok "apt-get install: ${packages[*]}"

# Every check below runs the installed files with an empty environment.
clean=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work")

# ---- the tool
scan=$(cd / && "${clean[@]}" kovax --sim scan) || fail "kovax --sim scan: exit status $?"
grep -q '^mifare      serial A1B2C3D4  type 0400  sak 08$' <<<"$scan" &&
  grep -q '^at080       uid A0801234$' <<<"$scan" || fail "kovax --sim scan printed: $scan"
[[ $(command -v kovax) == /usr/bin/kovax ]] || fail "kovax is $(command -v kovax), not /usr/bin/kovax"
for page in kovax kovax-sim; do
  [[ -e /usr/share/man/man1/$page.1.gz ]] || fail "no man page $page(1)"
done
[[ -n $(dpkg -L kovax-tools | grep '^/usr/lib/udev/rules.d/.*\.rules$') ]] ||
  fail "kovax-tools has no udev rules in /usr/lib/udev/rules.d"
ok "the installed kovax --sim scan lists the simulated field; man pages and udev rules are there"

# ---- the Python package, with the system interpreter and no variable (-I: no PYTHON*, no
# user site, not the current folder)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
(cd / && "${clean[@]}" /usr/bin/python3 -I - "$multiarch" <<'EOF') || fail "the installed Python package"
import sys
import kovax_qj

want = "/usr/lib/python3/dist-packages/kovax_qj/__init__.py"
assert kovax_qj.__file__ == want, kovax_qj.__file__
version = kovax_qj.lib_ver()
assert version == "KOVAX#DRV-QJV1.0.0", version
with open("/proc/self/maps") as maps:
    libraries = {line.split()[-1] for line in maps if "libkovax_qj" in line}
assert libraries == {"/usr/lib/%s/libkovax_qj.so.1.0.0" % sys.argv[1]}, libraries
EOF
ok "python3 imports kovax_qj from dist-packages and loads /usr/lib/$multiarch/libkovax_qj.so.1"

# ---- the development files: a C program through pkg-config and through find_package
mkdir "$work/consumer"
cat >"$work/consumer/main.c" <<'EOF'
#include <kovax_qj.h>
#include <stdio.h>
int main(void) {
  char text[32] = {0};
  if (lib_ver(text) != 0) return 1;
  puts(text);
  return 0;
}
EOF
cat >"$work/consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(kovax_qj 1.0 REQUIRED)
add_executable(consumer main.c)
target_link_libraries(consumer PRIVATE kovax_qj::kovax_qj)
EOF
(cd "$work/consumer" &&
  cc -o by-pkg-config main.c $("${clean[@]}" pkg-config --cflags --libs kovax_qj) &&
  "${clean[@]}" cmake -S . -B build -Wno-dev >cmake.log 2>&1 && cmake --build build >>cmake.log 2>&1) ||
  { cat "$work/consumer/cmake.log" 2>/dev/null; fail "building against libkovax-qj-dev"; }
for program in by-pkg-config build/consumer; do
  [[ $("${clean[@]}" "$work/consumer/$program") == "KOVAX#DRV-QJV1.0.0" ]] ||
    fail "$program does not run against the installed library"
done
ok "a C program builds with pkg-config and with find_package(kovax_qj) and runs"

# ---- the PC/SC driver: the bundle in the folder pcscd itself reads (it prints it with
# --version), its Info.plist naming the reader and a library that is there and loads.
dropdir=$(pcscd --version | grep -o 'usbdropdir=[^ ]*' | cut -d= -f2)
[[ -n $dropdir ]] || fail "pcscd --version names no usbdropdir"
bundle="$dropdir/ifd-kovax_qj.bundle/Contents"
[[ -f $bundle/Info.plist ]] || fail "no $bundle/Info.plist"
plist_value() { grep -A1 "<key>$1</key>" "$bundle/Info.plist" | sed -n 's|.*<string>\(.*\)</string>.*|\1|p'; }
driver="$bundle/Linux/$(plist_value CFBundleExecutable)"
[[ -f $driver ]] || fail "Info.plist names $driver, which is not there"
[[ $(plist_value ifdVendorID) == 0x10C4 && $(plist_value ifdProductID) == 0x82CD ]] ||
  fail "Info.plist does not name the reader 10C4:82CD"
dpkg -S "$driver" | grep -q '^libifd-kovax-qj:' || fail "$driver is not libifd-kovax-qj's"
"${clean[@]}" /usr/bin/python3 -I -c 'import ctypes, sys; ctypes.CDLL(sys.argv[1]).IFDHCreateChannelByName' \
  "$driver" || fail "$driver does not load with its entry points"
ok "pcscd's folder $dropdir holds the bundle: Info.plist for 10C4:82CD and $(basename "$driver")"

# A private pcscd (own mount namespace and /run/pcscd) with the package's example entry for a
# serial reader, pointed at an installed kovax-sim: pcscd loads the driver and lists the reader.
example=$(dpkg -L libifd-kovax-qj | grep '/reader.conf.d/' | while read -r f; do [[ -f $f ]] && echo "$f"; done | head -n 1)
[[ -n $example ]] || fail "libifd-kovax-qj has no example reader.conf.d entry"
libpath=$(awk '$1 == "LIBPATH" {print $2}' "$example")
[[ -f $libpath ]] || fail "the example entry's LIBPATH $libpath is not there"
if $sudo unshare -m --propagation private true 2>/dev/null; then
  $sudo unshare -m --propagation private bash -euo pipefail -c '
    work=$1 example=$2
    if [[ -d /run/pcscd ]]; then mount -t tmpfs tmpfs /run/pcscd; else mount -t tmpfs tmpfs /run && mkdir /run/pcscd; fi
    kovax-sim >"$work/sim.log" 2>&1 &
    sim=$!
    trap "kill \$sim \${pcscd:-} 2>/dev/null || true; wait 2>/dev/null || true" EXIT
    for _ in $(seq 150); do head -n 1 "$work/sim.log" | grep -q "^/" && break; sleep 0.2; done
    mkdir "$work/conf"
    sed "s|^DEVICENAME.*|DEVICENAME $(head -n 1 "$work/sim.log")|; s|^FRIENDLYNAME.*|FRIENDLYNAME \"KOVAX QJ deb\"|" \
      "$example" >"$work/conf/kovax"
    pcscd -f -c "$work/conf" >"$work/pcscd.log" 2>&1 &
    pcscd=$!
    for _ in $(seq 60); do
      timeout 20 pcsc_scan -r >"$work/readers.log" 2>&1 || true
      grep -q "KOVAX QJ deb" "$work/readers.log" && exit 0
      sleep 0.5
    done
    tail -n 30 "$work/pcscd.log" "$work/readers.log"
    exit 1' deb-test "$work" "$example" || fail "a private pcscd does not list the reader of the example entry"
  ok "a private pcscd loads $libpath and lists the serial reader of the example entry"
else
  echo "note: no private mount namespace here (unshare -m): the live pcscd check is left out"
fi

# ---- purge: nothing of the packages is left
"${apt[@]}" purge "${packages[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "apt-get purge"; }
installed=0
for p in "${packages[@]}"; do
  ! dpkg -s "$p" >/dev/null 2>&1 || fail "$p is still installed after the purge"
done
for f in /usr/bin/kovax /usr/lib/python3/dist-packages/kovax_qj "$dropdir/ifd-kovax_qj.bundle" \
         "/usr/lib/$multiarch/libkovax_qj.so.1"; do
  [[ ! -e $f ]] || fail "$f is left after the purge"
done
ok "apt-get purge removes the packages and their files"
echo "all passed"
