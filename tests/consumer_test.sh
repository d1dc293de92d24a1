#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses it as other projects do: a C program
# built with find_package(kovax_qj), one built with pkg-config, and the Python package, each
# run against the installed kovax-sim.
# Usage: consumer_test.sh BUILD_DIR SOURCE_DIR [PYTHON]
set -euo pipefail
build=$1
source=$2
python=${3:-}
work=$build/consumer-check
prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(ls "$prefix"/lib*/libkovax_qj.so.1 "$prefix"/lib/*/libkovax_qj.so.1 2>/dev/null | head -n1)")

echo "== find_package(kovax_qj)"
cmake -S "$source/tests/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null

echo "== pkg-config --cflags --libs kovax_qj"
flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs kovax_qj)
echo "   $flags"
cc "$source/tests/consumer/consumer.c" $flags -o "$work/pkg-config-consumer"

exec 3< <(exec "$prefix/bin/kovax-sim" --status "KOVA-CONSUMER")
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
read -r -t 5 pty <&3
export KOVAX_QJ_COM1=$pty
want="KOVAX#DRV-QJV1.0.0 KOVA-CONSUMER"

# The find_package build finds the library through its run path; the pkg-config one is
# told where it is, as its flags name no run path.
got=$("$work/cmake/consumer")
[ "$got" = "$want" ] || { echo "find_package consumer printed: $got" >&2; exit 1; }
got=$(LD_LIBRARY_PATH="$libdir" "$work/pkg-config-consumer")
[ "$got" = "$want" ] || { echo "pkg-config consumer printed: $got" >&2; exit 1; }

if [ -n "$python" ]; then
  echo "== the installed Python package, found without PYTHONPATH"
  # A venv whose prefix the build is installed into: its interpreter finds the package where
  # cmake --install put it (no PYTHONPATH, no setting), and the package finds the library.
  venv=$work/venv
  "$python" -m venv --without-pip "$venv"
  cmake --install "$build" --prefix "$venv" >/dev/null
  got=$(cd "$work" && env -u KOVAX_QJ_LIBRARY -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 \
        "$venv/bin/python" -c '
import kovax_qj
with kovax_qj.Reader() as r:
    print(kovax_qj.lib_ver(), r.get_status().decode())')
  [ "$got" = "$want" ] || { echo "python (cmake --install) printed: $got" >&2; exit 1; }

  echo "== pip install ./bindings/python into a fresh venv"
  pipvenv=$work/pip-venv
  "$python" -m venv "$pipvenv"
  # A copy, so that the build's files stay out of the source tree; no network is needed.
  cp -r "$source/bindings/python" "$work/python-src"
  rm -rf "$work/python-src/tests"
  "$pipvenv/bin/python" -m pip install --no-build-isolation --no-index --quiet \
      --disable-pip-version-check "$work/python-src" >/dev/null
  got=$(cd "$work" && env -u PYTHONPATH KOVAX_QJ_LIBRARY="$libdir/libkovax_qj.so.1" \
        PYTHONDONTWRITEBYTECODE=1 "$pipvenv/bin/python" -c '
import kovax_qj
with kovax_qj.Reader() as r:
    print(kovax_qj.lib_ver(), r.get_status().decode())')
  [ "$got" = "$want" ] || { echo "python (pip install) printed: $got" >&2; exit 1; }
fi
echo "all consumers ran against kovax-sim"
