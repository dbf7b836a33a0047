#!/usr/bin/env bash
# The C interface's results (c_api_test --bits) against the C++ interface's (interface_bits),
# byte for byte; standard output holds nothing else, so a message printed by the library
# would show as a difference too.
# Arguments: <c_api_test> <interface_bits>.
set -euo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$1" --bits >"$dir/c.txt"
"$2" >"$dir/cxx.txt"
cases=$(grep -c '^case ' "$dir/cxx.txt")
if ! cmp -s "$dir/c.txt" "$dir/cxx.txt"; then
  echo "the C interface's bits differ from the C++ interface's:" >&2
  diff "$dir/c.txt" "$dir/cxx.txt" | head -20 >&2
  exit 1
fi
echo "C interface: $cases problems bit for bit the C++ interface's ($(wc -l <"$dir/c.txt") lines)"
