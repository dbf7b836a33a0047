# The set-up shared by the whole-program benchmark scripts, sourced by them (not run): from
# the top of the tree, builds the program and bench/io_floor in BUILD_DIR (default
# build-bench) and sets
#   root, build       the tree and the build directory
#   program, floor    the program and io_floor built there
#   work              a temporary directory, removed when the script exits
# and the helpers `least X...` (the least of a list of decimals) and `field KEY` (the value
# after KEY in "key value key value ..." lines on standard input, carriage returns dropped).
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
build=${BUILD_DIR:-build-bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target matdiag io_floor -j2 >/dev/null
program=$root/$build/driver/matdiag
floor=$root/$build/bench/io_floor

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

least() { printf '%s\n' "$@" | sort -g | head -n 1; }
field() { tr -d '\r' | awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }'; }
