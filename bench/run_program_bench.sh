#!/usr/bin/env bash
# Times the whole matdiag program on generated inputs beside, in the same run,
#   - the I/O floor (bench/io_floor.cpp: the same input parsed with std::from_chars and the
#     same records written with std::to_chars through buffered writes, nothing solved), and
#   - eigch alone on the same matrix (io_floor --eigch),
# and measures the program's peak resident memory (getrusage of the child).
#
#   bench/run_program_bench.sh [ORDER...]        default orders: 200 1000
#   BUILD_DIR=build-bench  REPEAT=5              build directory; runs per order, best kept
#                                                (orders above 400: at most 2 runs)
#
# Each time is given as wall-clock and as CPU (user + system) seconds; on a shared machine
# the CPU figures are the steadier ones. ratio = program / (floor + eigch).
# Targets at order 200: ratio <= 1.2, peak memory < 16 MB; at order 2000 (when asked for),
# peak memory within 1.2 times the storage of A, B and V (peak/ABV below).
#
# A second table gives the program with every processor (the default) against
# MATDIAG_THREADS=1, runs interleaved, best wall-clock time of each (the program's files are
# the same for both). Target at order 1000: default / one thread <= 0.6.
set -euo pipefail
repeat=${REPEAT:-5}
orders=("$@")
[ ${#orders[@]} -gt 0 ] || orders=(200 1000)
source "$(dirname "$0")/program_setup.sh"

printf '%-5s %-5s %9s %9s %9s %11s %6s %9s %9s %8s\n' \
  order clock program floor eigch floor+eigch ratio peak_MB floor_MB peak/ABV
for n in "${orders[@]}"; do
  dir=$work/$n
  mkdir -p "$dir"
  "$root/tools/gen-input" "$n" > "$dir/matrix.in"
  runs=$repeat
  [ "$n" -le 400 ] || runs=$(( repeat < 2 ? repeat : 2 ))
  pw=() pc=() fw=() fc=() ew=() ec=() p_mem=0 f_mem=0
  for ((r = 0; r < runs; r++)); do
    rm -f "$dir/matrix.txt" "$dir/matrix.out"
    m=$(cd "$dir" && "$floor" --measure "$program")
    [ "$(echo "$m" | field status)" = 0 ] || { echo "matdiag failed at order $n" >&2; exit 1; }
    pw+=("$(echo "$m" | field seconds)") pc+=("$(echo "$m" | field cpu_seconds)")
    p_mem=$(echo "$m" | field maxrss_kb)
    p_size=$(stat -c %s "$dir/matrix.txt")

    rm -f "$dir/matrix.txt" "$dir/matrix.out"
    m=$(cd "$dir" && "$floor" --measure "$floor")
    fw+=("$(echo "$m" | field seconds)") fc+=("$(echo "$m" | field cpu_seconds)")
    f_mem=$(echo "$m" | field maxrss_kb)
    f_size=$(stat -c %s "$dir/matrix.txt")

    m=$(cd "$dir" && "$floor" --eigch)
    ew+=("$(echo "$m" | field eigch_seconds)") ec+=("$(echo "$m" | field eigch_cpu_seconds)")
  done
  # The floor's listing differs from the program's only in some number forms.
  echo "order $n: listing bytes program $p_size, floor $f_size" >&2
  for clock in wall cpu; do
    if [ $clock = wall ]; then
      p=$(least "${pw[@]}") f=$(least "${fw[@]}") e=$(least "${ew[@]}")
    else
      p=$(least "${pc[@]}") f=$(least "${fc[@]}") e=$(least "${ec[@]}")
    fi
    awk -v n="$n" -v c="$clock" -v p="$p" -v f="$f" -v e="$e" -v pm="$p_mem" -v fm="$f_mem" \
      'BEGIN { printf "%-5s %-5s %9.3f %9.3f %9.3f %11.3f %6.2f %9.1f %9.1f %8.2f\n",
               n, c, p, f, e, f + e, p / (f + e), pm / 1024, fm / 1024,
               pm * 1024 / (3 * n * n * 16) }'
  done
done

echo
printf '%-5s %-5s %9s %9s %8s\n' order clock threads=1 default ratio
for n in "${orders[@]}"; do
  dir=$work/$n
  runs=$repeat
  [ "$n" -le 400 ] || runs=$(( repeat < 3 ? repeat : 3 ))
  sw=() sc=() dw=() dc=()
  for ((r = 0; r < runs; r++)); do
    m=$(cd "$dir" && MATDIAG_THREADS=1 "$floor" --measure "$program")
    [ "$(echo "$m" | field status)" = 0 ] || { echo "matdiag failed at order $n" >&2; exit 1; }
    sw+=("$(echo "$m" | field seconds)") sc+=("$(echo "$m" | field cpu_seconds)")
    m=$(cd "$dir" && env -u MATDIAG_THREADS "$floor" --measure "$program")
    [ "$(echo "$m" | field status)" = 0 ] || { echo "matdiag failed at order $n" >&2; exit 1; }
    dw+=("$(echo "$m" | field seconds)") dc+=("$(echo "$m" | field cpu_seconds)")
  done
  # Wall-clock shows the gain of the threads; CPU shows what they cost in all.
  for clock in wall cpu; do
    if [ $clock = wall ]; then
      s=$(least "${sw[@]}") d=$(least "${dw[@]}")
    else
      s=$(least "${sc[@]}") d=$(least "${dc[@]}")
    fi
    awk -v n="$n" -v c="$clock" -v s="$s" -v d="$d" \
      'BEGIN { printf "%-5s %-5s %9.3f %9.3f %8.2f\n", n, c, s, d, d / s }'
  done
done
