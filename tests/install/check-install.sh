#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, then configures, builds and runs a
# separate project that finds the package: consumer.cpp and the C++ example of the README
# (the ```cpp block whose first line is "// example.cpp: ...").
# Arguments: <build dir> <source dir of this folder> <README.md>.
set -euo pipefail
build=$1
here=$2
readme=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/usr" >/dev/null
test -x "$prefix/usr/bin/matdiag"
test -f "$prefix/usr/share/man/man1/matdiag.1"
awk '/^```cpp$/ { getline first; inside = (first ~ /^\/\/ example\.cpp:/); if (inside) print first; next }
     /^```$/ { inside = 0; next }
     inside' "$readme" > "$prefix/example.cpp"
if [ ! -s "$prefix/example.cpp" ]; then
  echo "no C++ example (a \`\`\`cpp block opening with '// example.cpp:') in $readme" >&2
  exit 1
fi
cmake -S "$here" -B "$prefix/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix/usr" \
  -DMATDIAG_README_EXAMPLE="$prefix/example.cpp" >/dev/null
cmake --build "$prefix/consumer" >"$prefix/build.log" 2>&1 || { cat "$prefix/build.log"; exit 1; }
"$prefix/consumer/consumer"
"$prefix/consumer/readme_example" || { echo "the README's example failed" >&2; exit 1; }
test -f "$prefix/usr/include/matdiag/hermitian.h"
echo "installed package found, linked and run"
