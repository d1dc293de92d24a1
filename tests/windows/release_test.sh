#!/bin/sh
# Checks the Windows release archive: unpacked, it holds exactly the expected files; the DLLs
# and kovax.exe are of the right width and without debug sections, which the -debug archive
# holds; the header and the Python package are the source tree's; each DLL loads in a program
# of its width under Wine and is refused by one of the other width; the stripped kovax.exe
# runs; and the Python package's note of the library points at the DLL of the interpreter's
# width.
# Usage: release_test.sh ZIP DEBUG_ZIP SOURCE OBJDUMP WINE X86_LOADER X64_LOADER
set -eu
zip=$1 debug_zip=$2 source=$3 objdump=$4 wine=$5 x86_loader=$6 x64_loader=$7
name=$(basename "$zip" .zip)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "release: $*" >&2; exit 1; }

mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip" && cmake -E tar xf "$debug_zip") || fail "cannot unpack"
r=$work/unpacked/$name d=$work/unpacked/$name-debug

(cd "$work/unpacked" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$work/found"
{
  for arch in x86 x64; do
    for f in kovax_qj.dll kovax.exe libkovax_qj.dll.a kovax_qj.lib kovax_qj.def; do echo "$name/$arch/$f"; done
    echo "$name-debug/$arch/kovax_qj.dll.debug"
    echo "$name-debug/$arch/kovax.exe.debug"
  done
  echo "$name/README.txt"
  echo "$name/LICENSE.txt"
  echo "$name/include/kovax_qj.h"
  echo "$name/docs/getting-started-windows.md"
  echo "$name/docs/status-codes.md"
  echo "$name/python/kovax_qj/_location.py"
  for f in "$source"/bindings/python/kovax_qj/*.py; do echo "$name/python/kovax_qj/$(basename "$f")"; done
} | LC_ALL=C sort >"$work/wanted"
diff -u "$work/wanted" "$work/found" >&2 || fail "the archive's files differ from the list (- wanted, + found)"

cmp "$r/include/kovax_qj.h" "$source/include/kovax_qj.h" || fail "the header differs from the source's"
for f in "$source"/bindings/python/kovax_qj/*.py; do
  cmp "$f" "$r/python/kovax_qj/$(basename "$f")" || fail "python/kovax_qj/$(basename "$f") differs"
done

cmp "$r/LICENSE.txt" "$source/LICENSE" >/dev/null 2>&1 ||
  [ "$(tr -d '\r' <"$r/LICENSE.txt")" = "$(cat "$source/LICENSE")" ] || fail "LICENSE.txt is not the licence"
(cd "$(dirname "$zip")" && sha256sum -c SHA256SUMS >/dev/null) || fail "SHA256SUMS does not match the archives"

# Width, symbols and debug sections as the file headers say.
check_image() {  # FILE FORMAT
  "$objdump" -f "$1" | grep -q "file format $2" || fail "$1 is not $2"
  if "$objdump" -h "$1" | grep -q ' \.debug_'; then fail "$1 still has debug sections"; fi
  if "$objdump" -t "$1" | grep -q '^\[ *[0-9]'; then fail "$1 still has its symbol table"; fi
  "$objdump" -h "$1" | grep -q ' \.gnu_debuglink' || fail "$1 has no link to its debug file"
}
check_image "$r/x86/kovax_qj.dll" pei-i386
check_image "$r/x64/kovax_qj.dll" pei-x86-64
check_image "$r/x86/kovax.exe" pei-i386
check_image "$r/x64/kovax.exe" pei-x86-64
for f in x86/kovax_qj.dll.debug x64/kovax_qj.dll.debug x86/kovax.exe.debug x64/kovax.exe.debug; do
  "$objdump" -h "$d/$f" | grep -q ' \.debug_info' || fail "$f holds no debug sections"
done
# x86: each stdcall symbol with the undecorated name it imports; x64: the names alone.
grep -q "^  rf_beep@8 == rf_beep$" "$r/x86/kovax_qj.def" || fail "x86/kovax_qj.def does not import rf_beep undecorated"
[ "$(grep -c '^  [A-Za-z0-9_]*@[0-9]* == [A-Za-z0-9_]*$' "$r/x86/kovax_qj.def")" = 181 ] ||
  fail "x86/kovax_qj.def does not import 181 undecorated names"
grep -q "^  rf_beep$" "$r/x64/kovax_qj.def" || fail "x64/kovax_qj.def is not undecorated"
[ "$(grep -c '^  [A-Za-z0-9_]*$' "$r/x64/kovax_qj.def")" = 181 ] || fail "x64/kovax_qj.def does not list 181 names"

# Under Wine (drive Z: is the Unix file system).
win() { printf 'Z:%s' "$1" | tr / '\\'; }
"$wine" "$x86_loader" "$(win "$r/x86/kovax_qj.dll")" loads "$(win "$r/x64/kovax_qj.dll")" refused ||
  fail "a 32-bit program did not load x86/kovax_qj.dll alone"
"$wine" "$x64_loader" "$(win "$r/x64/kovax_qj.dll")" loads "$(win "$r/x86/kovax_qj.dll")" refused ||
  fail "a 64-bit program did not load x64/kovax_qj.dll alone"
for arch in x86 x64; do
  "$wine" "$r/$arch/kovax.exe" --version >"$work/version" 2>&1 || fail "$arch/kovax.exe --version failed"
  grep -q "KOVAX#DRV-QJV1.0.0" "$work/version" || fail "$arch/kovax.exe --version: $(cat "$work/version")"
done

# An import library made from x86/kovax_qj.def the usual MinGW way (dlltool -d -l) gives a
# program that links and loads the DLL.
cat >"$work/def_caller.c" <<'C'
#include <stdio.h>
#include <string.h>
#include "kovax_qj.h"
int main(void) {
    char text[32] = "";
    return lib_ver(text) == 0 && strcmp(text, "KOVAX#DRV-QJV" KQ_VERSION_STRING) == 0 ? 0 : 1;
}
C
mkdir "$work/def_caller"
i686-w64-mingw32-dlltool -d "$r/x86/kovax_qj.def" -D kovax_qj.dll -l "$work/def_caller/libfromdef.a" ||
  fail "dlltool cannot read x86/kovax_qj.def"
i686-w64-mingw32-gcc -I"$r/include" -o "$work/def_caller/caller.exe" "$work/def_caller.c" \
  "$work/def_caller/libfromdef.a" || fail "cannot link against the import library made from the .def"
cp "$r/x86/kovax_qj.dll" "$work/def_caller/"
"$wine" "$work/def_caller/caller.exe" || fail "a program linked through x86/kovax_qj.def does not load the DLL"

# The note the package reads, as a Python of this machine's width takes it.
python3 - "$r/python/kovax_qj" <<'PY' || fail "the Python package does not point at the DLL of its width"
import os, runpy, struct, sys
package = sys.argv[1]
library = runpy.run_path(os.path.join(package, "_location.py"))["LIBRARY"]
arch = "x64" if struct.calcsize("P") == 8 else "x86"
path = os.path.normpath(os.path.join(package, library))
assert path == os.path.normpath(os.path.join(package, "..", "..", arch, "kovax_qj.dll")), path
assert os.path.exists(path), path
PY
echo "release: $name.zip and $name-debug.zip hold what they should"
