#!/usr/bin/env bash
# Installs the Windows cross toolchains (mingw-w64 for i686 and x86-64), 32-bit and 64-bit
# Wine, and LLVM's dlltool and lld-link (the MSVC import libraries and the MSVC-style test
# program), from Debian's packages, when they are missing. Wine's 32-bit build needs Debian's
# i386 architecture. The win32 and win64 presets both need this.
# The Linux build's packages come first (scripts/setup.sh): CMake for the cross build, and
# the Linux kovax-sim and python3 that the Wine tests put behind COM1.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt=(apt-get -o DPkg::Lock::Timeout=900)

packages=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 g++-mingw-w64-x86-64-posix
          binutils-mingw-w64-x86-64 wine wine32:i386 wine64 llvm lld googletest "$@")

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
echo "installing: ${missing[*]}" >&2
$sudo "${apt[@]}" update -qq
DEBIAN_FRONTEND=noninteractive $sudo "${apt[@]}" install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
