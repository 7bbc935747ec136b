#!/usr/bin/env bash
# How TX2 -> XML grows per note from 500 to 5,000 notes: each size runs in a process of its own,
# pinned to one core, the sizes alternating from round to round (500 then 5,000, then 5,000 then
# 500); a round's ratio is the CPU time a note at 5,000 over that at 500 (each the median of three
# repetitions), and the median of the rounds' ratios is the figure (min and max beside it). The
# load average is printed at the start and after each round.
#   bench/nfse/tx2_por_nota.sh [ROUNDS] [CORE] [SIDE]    (11 rounds, core 6, side "direto";
#                                                        "camada" is the facade)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
program="${FISCO_BUILD_DIR:-$root/build}/bench/bench_nfse_dataset"
rounds="${1:-11}" core="${2:-6}" side="${3:-direto}"

out=$(mktemp)
trap 'rm -f "$out"' EXIT
cpu_ms() {  # the median CPU time of BM_Tx2Xml/<side>/<n>, in ms
  taskset -c "$core" "$program" --benchmark_filter="^BM_Tx2Xml/$side/$1\$" --benchmark_repetitions=3 \
    --benchmark_out="$out" --benchmark_out_format=csv >/dev/null 2>&1
  awk -F, -v n="$1" '$1 ~ /_median"?$/ {
      u = $5; gsub(/"/, "", u)
      print $4 * (u == "ns" ? 1e-6 : u == "us" ? 1e-3 : u == "s" ? 1e3 : 1); found = 1 }
    END { if (!found) { print "no result for " n > "/dev/stderr"; exit 1 } }' "$out"
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
ratios=()
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then a=$(cpu_ms 500); b=$(cpu_ms 5000); else b=$(cpu_ms 5000); a=$(cpu_ms 500); fi
  ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", (b / 5000) / (a / 500) }')
  ratios+=("$ratio")
  echo "round $r: 500 notes $a ms, 5000 notes $b ms, per-note ratio $ratio (load $(cut -d' ' -f1 /proc/loadavg))"
done
printf '%s\n' "${ratios[@]}" | sort -n | awk -v side="$side" '{ v[NR] = $1 } END {
  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "%s: per-note ratio 5000/500, median of %d rounds %.3f (min %.3f, max %.3f)\n", side, NR, m, v[1], v[NR] }'
