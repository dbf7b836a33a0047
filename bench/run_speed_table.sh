#!/usr/bin/env bash
# Every row of the program's speed table as ratios measured in one run, the programs compared
# run interleaved (one run of each in turn, SERIES times; the fastest of each kept):
#
#   1. whole run, default threads against MATDIAG_THREADS=1, at each order of ORDERS
#   2. whole run, default threads, order 200, against the program of OLD_COMMIT
#   3. whole run, MATDIAG_THREADS=1, order 200: seconds, and against the program of MAIN_COMMIT
#   4. eigch_parallel against LAPACK's zheevr with OpenBLAS (bench/parallel_bench), at each
#      ORDER:THREADS of PARALLEL
#
#   bench/run_speed_table.sh
#   ORDERS="10 50 150 200 250 1000"   orders of row 1 (add 4000 for the long row)
#   SERIES=4                          interleaved runs of each program per row (orders above
#                                     400: at most 2)
#   OLD_COMMIT=14c10b7^               the older program of row 2 (before the thread team)
#   MAIN_COMMIT=224834e               the program row 3 compares with
#   PARALLEL="1000:2 2000:2"          row 4 (add 4000:2 for the long row; "" skips it)
#   PARALLEL_REPS=3                   rounds of parallel_bench per order
#   BUILD_DIR=build-bench             build directory; the programs of older commits are built
#                                     from `git archive` of the commit in BUILD_DIR/commit-<hash>
#                                     once and kept there
#
# Each ratio is given for wall-clock time and for processor time (user + system of the
# program, from getrusage): on a machine that other work shares, the processor times are the
# steadier figures and the wall-clock ratios mean something only on an idle machine. Every
# program compared writes the same files (checked: listing and result bytes of each run
# against the first; a difference stops the script for this tree's program and is only
# reported for an older one).
set -euo pipefail
orders=(${ORDERS:-10 50 150 200 250 1000})
series=${SERIES:-4}
old_commit=${OLD_COMMIT:-14c10b7^}
main_commit=${MAIN_COMMIT:-224834e}
parallel=(${PARALLEL-1000:2 2000:2})
source "$(dirname "$0")/program_setup.sh"

# build_commit COMMIT: the program of COMMIT, built once in $build/commit-<hash>; prints its path.
build_commit() {
  local hash dir
  hash=$(git -C "$root" rev-parse --short "$1^{commit}")
  dir=$root/$build/commit-$hash
  if [ ! -x "$dir/build/driver/matdiag" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/src"
    git -C "$root" archive "$hash" | tar -x -C "$dir/src"
    cmake -S "$dir/src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DMATDIAG_BUILD_TESTS=OFF -DMATDIAG_BUILD_BENCH=OFF >/dev/null
    cmake --build "$dir/build" --target matdiag -j2 >/dev/null
  fi
  echo "$dir/build/driver/matdiag"
}

# input N: a directory holding the generated input of order N.
input() {
  local dir=$work/$1
  if [ ! -f "$dir/matrix.in" ]; then
    mkdir -p "$dir"
    "$root/tools/gen-input" "$1" > "$dir/matrix.in"
  fi
  echo "$dir"
}

# measure DIR THREADS PROGRAM: one run of PROGRAM in DIR (THREADS: a MATDIAG_THREADS value, or
# "default" for none); prints "wall cpu". The files it wrote are compared with the first
# run's in DIR.
measure() {
  local dir=$1 threads=$2 prog=$3 m
  rm -f "$dir/matrix.txt" "$dir/matrix.out"
  if [ "$threads" = default ]; then
    m=$(cd "$dir" && env -u MATDIAG_THREADS "$floor" --measure "$prog")
  else
    m=$(cd "$dir" && MATDIAG_THREADS=$threads "$floor" --measure "$prog")
  fi
  [ "$(echo "$m" | field status)" = 0 ] || { echo "$prog failed in $dir" >&2; exit 1; }
  if [ ! -f "$dir/first.txt" ]; then
    cp "$dir/matrix.txt" "$dir/first.txt"
    cp "$dir/matrix.out" "$dir/first.out"
  elif ! cmp -s "$dir/matrix.txt" "$dir/first.txt" || ! cmp -s "$dir/matrix.out" "$dir/first.out"; then
    # This tree's program writes the same files for every thread count; an older one may
    # differ in a last digit where its arithmetic did.
    echo "$prog wrote other files than the first run in $dir" >&2
    [ "$prog" != "$program" ] || exit 1
  fi
  echo "$(echo "$m" | field seconds) $(echo "$m" | field cpu_seconds)"
}

# compare LABEL N THREADS_A PROGRAM_A THREADS_B PROGRAM_B: runs A and B interleaved on the
# input of order N and prints the row "LABEL  a b a/b" for wall clock and processor time.
compare() {
  local label=$1 n=$2 ta=$3 pa=$4 tb=$5 pb=$6 dir runs r aw=() ac=() bw=() bc=() x
  dir=$(input "$n")
  runs=$series
  [ "$n" -le 400 ] || runs=$(( series < 2 ? series : 2 ))
  for ((r = 0; r < runs; r++)); do
    x=($(measure "$dir" "$ta" "$pa")); aw+=("${x[0]}") ac+=("${x[1]}")
    x=($(measure "$dir" "$tb" "$pb")); bw+=("${x[0]}") bc+=("${x[1]}")
  done
  awk -v l="$label" -v aw="$(least "${aw[@]}")" -v bw="$(least "${bw[@]}")" \
    -v ac="$(least "${ac[@]}")" -v bc="$(least "${bc[@]}")" \
    'BEGIN { printf "%-44s wall %8.4f / %8.4f = %5.2f   cpu %8.4f / %8.4f = %5.2f\n",
             l, aw, bw, aw / bw, ac, bc, ac / bc }'
}

old_program=$(build_commit "$old_commit")
main_program=$(build_commit "$main_commit")
echo "programs: this tree ($(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD || echo ', changed')), old $old_commit, main $main_commit; ${series} interleaved series; $(nproc) processors"

echo "1. default against MATDIAG_THREADS=1 (target <= 1.0; order 1000 <= 0.6)"
for n in "${orders[@]}"; do
  compare "   order $n" "$n" default "$program" 1 "$program"
done

echo "2. default, order 200, against $old_commit (target <= 0.5)"
compare "   order 200" 200 default "$program" default "$old_program"

echo "3. MATDIAG_THREADS=1, order 200, against $main_commit (target <= 0.5; seconds are this machine's)"
compare "   order 200" 200 1 "$program" 1 "$main_program"

if [ ${#parallel[@]} -gt 0 ]; then
  echo "4. eigch_parallel against zheevr with OpenBLAS, wall clock (target <= 1.0)"
  if cmake --build "$build" --target parallel_bench -j2 >/dev/null 2>&1; then
    "$root/$build/bench/parallel_bench" --reps "${PARALLEL_REPS:-3}" "${parallel[@]}" | sed 's/^/   /'
  else
    echo "   parallel_bench not built (needs libopenblas-dev)"
  fi
fi
