#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, then configures, builds and runs a
# separate project that finds the package. Arguments: <build dir> <source dir of this folder>.
set -euo pipefail
build=$1
here=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/usr" >/dev/null
test -x "$prefix/usr/bin/matdiag"
test -f "$prefix/usr/share/man/man1/matdiag.1"
cmake -S "$here" -B "$prefix/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix/usr" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
"$prefix/consumer/consumer"
echo "installed package found, linked and run"
