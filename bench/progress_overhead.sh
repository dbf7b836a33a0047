#!/usr/bin/env bash
# The cost of the status line: the whole program on a generated input, run alternately with
# standard error on a terminal (a pseudo-terminal from script(1): the line is drawn) and on
# /dev/null (the line is off), the best of each kept.
#
#   bench/progress_overhead.sh [ORDER] [RUNS]      default: 1000, 5 runs of each
#   BUILD_DIR=build-bench                           build directory
#
# Prints wall-clock and CPU (user + system) seconds of the program itself (getrusage of the
# child, through io_floor --measure) and the ratios terminal / no terminal. Target: CPU ratio
# at most 1.01 at order 1000. On a shared machine the CPU figures are the steadier ones.
set -euo pipefail
order=${1:-1000}
runs=${2:-5}
command -v script >/dev/null || { echo "$0: needs script(1) (bsdutils)" >&2; exit 1; }
source "$(dirname "$0")/program_setup.sh"
"$root/tools/gen-input" "$order" > "$work/matrix.in"

tw=() tc=() nw=() nc=()
for ((r = 0; r < runs; r++)); do
  m=$(cd "$work" && script -q -e -c "$floor --measure $program" /dev/null | tr -d '\r' | grep -o 'seconds .*')
  [ "$(echo "$m" | field status)" = 0 ] || { echo "matdiag failed on a terminal" >&2; exit 1; }
  tw+=("$(echo "$m" | field seconds)") tc+=("$(echo "$m" | field cpu_seconds)")
  m=$(cd "$work" && "$floor" --measure "$program" 2>/dev/null </dev/null)
  [ "$(echo "$m" | field status)" = 0 ] || { echo "matdiag failed" >&2; exit 1; }
  nw+=("$(echo "$m" | field seconds)") nc+=("$(echo "$m" | field cpu_seconds)")
done
bw=$(least "${tw[@]}") bc=$(least "${tc[@]}") cw=$(least "${nw[@]}") cc=$(least "${nc[@]}")
printf '%-6s %-12s %9s %9s\n' order stderr wall cpu
printf '%-6s %-12s %9s %9s\n' "$order" terminal "$bw" "$bc"
printf '%-6s %-12s %9s %9s\n' "$order" /dev/null "$cw" "$cc"
awk -v a="$bw" -v b="$cw" -v c="$bc" -v d="$cc" \
  'BEGIN { printf "ratio terminal / no terminal: wall %.4f  cpu %.4f\n", a / b, c / d }'
