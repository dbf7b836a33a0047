#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, then configures, builds and runs a
# separate project that finds the package: consumer.cpp and the C++ example of the README
# (the ```cpp block whose first line is "// example.cpp: ..."). Then, as a Makefile build
# would, compiles the C example of the README (the ```c block opening with "/* example.c:")
# and the C interface's test (../c_api/c_api_test.c) as C99 with every warning an error,
# flags and libraries from `pkg-config --cflags --libs matdiag` of the prefix, and runs them;
# and imports the Python package from the prefix when the build has one.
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

# The C interface through pkg-config.
awk '/^```c$/ { getline first; inside = (first ~ /^\/\* example\.c:/); if (inside) print first; next }
     /^```$/ { inside = 0; next }
     inside' "$readme" > "$prefix/example.c"
if [ ! -s "$prefix/example.c" ]; then
  echo "no C example (a \`\`\`c block opening with '/* example.c:') in $readme" >&2
  exit 1
fi
export PKG_CONFIG_PATH="$(dirname "$(find "$prefix/usr" -name matdiag.pc)")"
test -n "$PKG_CONFIG_PATH"
read -r -a flags <<<"$(pkg-config --cflags --libs matdiag)"
cc=${CC:-cc}
"$cc" -std=c99 -Wall -Wextra -Werror -o "$prefix/example_c" "$prefix/example.c" "${flags[@]}"
"$prefix/example_c" >/dev/null || { echo "the README's C example failed" >&2; exit 1; }
"$cc" -std=c99 -Wall -Wextra -Werror -I"$here/../c_api" -o "$prefix/c_api_test" \
  "$here/../c_api/c_api_test.c" "${flags[@]}"
"$prefix/c_api_test" >/dev/null || { "$prefix/c_api_test"; exit 1; }
# The Python package, when the build made it: importable from the prefix alone.
if [ -d "$build/python/matdiag" ]; then
  site=$(dirname "$(find "$prefix/usr" -path '*-packages/matdiag/__init__.py')")
  test -n "$site" || { echo "the Python package was not installed" >&2; exit 1; }
  (cd "$prefix" && PYTHONPATH="$(dirname "$site")" /usr/bin/python3 -c '
import matdiag, sys
assert matdiag.__file__.startswith(sys.argv[1]), matdiag.__file__
assert matdiag.eigh([[2, -1j], [1j, 2]]).values.tolist() == [3.0, 1.0]
' "$prefix/usr") || { echo "the installed Python package does not import" >&2; exit 1; }
fi
echo "installed package found, linked and run"
