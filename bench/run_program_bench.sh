#!/usr/bin/env bash
# Times the whole matdiag program on generated inputs beside, in the same run,
#   - the I/O floor (bench/io_floor.cpp: the same input parsed with std::from_chars and the
#     same records written with std::to_chars, nothing solved), and
#   - eigch alone on the same matrix (io_floor --eigch),
# and measures the program's peak resident memory.
#
#   bench/run_program_bench.sh [ORDER...]        default orders: 200 1000
#   BUILD_DIR=build-bench  REPEAT=5              build directory; runs per order (best kept)
#
# Targets at order 200: program time <= 1.2 x (I/O floor + eigch), peak memory < 16 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD_DIR:-build-bench}
repeat=${REPEAT:-5}
orders=("$@")
[ ${#orders[@]} -gt 0 ] || orders=(200 1000)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target matdiag io_floor -j2 >/dev/null
program=$root/$build/driver/matdiag
floor=$root/$build/bench/io_floor

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# min of a list of decimals
least() { printf '%s\n' "$@" | sort -g | head -n 1; }
# field after a key in "key value key value ..." output
field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }'; }

printf '%-6s %10s %10s %10s %12s %7s %10s %10s\n' order program_s floor_s eigch_s floor+eigch ratio peak_MB floor_MB
for n in "${orders[@]}"; do
  dir=$work/$n
  mkdir -p "$dir"
  "$root/tools/gen-input" "$n" > "$dir/matrix.in"
  runs=$repeat
  [ "$n" -le 400 ] || runs=$(( repeat < 2 ? repeat : 2 ))
  p_times=() f_times=() e_times=() p_mem=0 f_mem=0
  for ((r = 0; r < runs; r++)); do
    rm -f "$dir/matrix.txt" "$dir/matrix.out"
    m=$(cd "$dir" && "$floor" --measure "$program")
    [ "$(echo "$m" | field status)" = 0 ] || { echo "matdiag failed at order $n" >&2; exit 1; }
    p_times+=("$(echo "$m" | field seconds)")
    p_mem=$(echo "$m" | field maxrss_kb)
    cp "$dir/matrix.txt" "$dir/program.txt"

    rm -f "$dir/matrix.txt" "$dir/matrix.out"
    m=$(cd "$dir" && "$floor" --measure "$floor")
    f_times+=("$(echo "$m" | field seconds)")
    f_mem=$(echo "$m" | field maxrss_kb)

    e_times+=("$(cd "$dir" && "$floor" --eigch | field eigch_seconds)")
  done
  # The floor writes files of the program's size (a check that it does the same I/O).
  [ "$(stat -c %s "$dir/program.txt")" = "$(stat -c %s "$dir/matrix.txt")" ] ||
    echo "warning: floor listing size differs at order $n" >&2
  p=$(least "${p_times[@]}") f=$(least "${f_times[@]}") e=$(least "${e_times[@]}")
  awk -v n="$n" -v p="$p" -v f="$f" -v e="$e" -v pm="$p_mem" -v fm="$f_mem" 'BEGIN {
    printf "%-6s %10.3f %10.3f %10.3f %12.3f %7.2f %10.1f %10.1f\n", n, p, f, e, f + e, p / (f + e), pm / 1024, fm / 1024
  }'
done
