#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages, when it is missing.
# Usage: scripts/setup.sh [extra package...]
set -euo pipefail

# libssl-dev: OpenSSL's libcrypto, the reference the DES tests compare with (never linked by
# the library); clang-14 and libclang-rt-14-dev: the libFuzzer targets (fuzz preset);
# valgrind: the end-to-end tests under valgrind in scripts/test.sh; fuse3 and libfuse3-dev:
# kovax-sim --hidraw, the simulated hidraw devices of the HID tests; python3-venv: the
# installed-package checks (a venv install and pip install); util-linux: setpriv, to run
# kovax as a user who may not open a device.
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libssl-dev binutils python3
          python3-pytest python3-venv util-linux clang-14 libclang-rt-14-dev valgrind fuse3
          libfuse3-dev "$@")

# The PC/SC driver (pcsc/) and its test with pcscd and the clients people use.
packages+=(pcscd libpcsclite-dev pcsc-tools opensc python3-pyscard)

# The Debian packages (debian/) and their test (scripts/deb-test.sh): debhelper with its
# Python helper, dpkg-buildpackage and lintian.
packages+=(debhelper dh-python dpkg-dev lintian)

# Capture files: tshark reads them with the kovax dissector in the capture test. Its debconf
# question (may non-root users capture) is answered no, so the install asks nothing.
packages+=(tshark)

# scripts/setup.sh --demo (scripts/demo.sh): only what building kovax and the library needs,
# a compiler, CMake, make and pkg-config; the rest is for the tests and the PC/SC driver.
if [ "${1:-}" = "--demo" ]; then packages=(cmake g++ make pkg-config); fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}" >&2
$sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
echo "wireshark-common wireshark-common/install-setuid boolean false" | $sudo debconf-set-selections
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${missing[@]}" >/dev/null
