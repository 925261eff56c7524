#!/usr/bin/env bash
# What --pred costs the scan on BGEN and VCF.gz, on one thread and on many:
# the 5,000 individuals x 20,000 markers set of bench/threads.sh (bench/data/5k,
# made when missing, its BGEN and VCF.gz forms by PLINK 2), one chromosome,
# --method-mean, with predictions (a file of one value per individual) and
# without, timed side by side by farm-bench (pairs A B A B ..., the median
# of the pair ratios). Each results file, with predictions and without, is
# checked to be the same on 1 and on THREADS threads.
#
#   bench/loco_threads.sh [BUILD_DIR]      RUNS=5 CPUS=0,1,2,3,4,5,6,7 THREADS=8 by default
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-${BUILD:-build}}
RUNS=${RUNS:-5}
CPUS=${CPUS:-0,1,2,3,4,5,6,7}
THREADS=${THREADS:-8}
# shellcheck source=bench/common.sh
. bench/common.sh

bash scripts/install-deps.sh --for bench
cmake --build "$BUILD" -j 4 --target korvaline bench_gen >/dev/null
BIN=$(realpath "$BUILD/korvaline")
dir=bench/data/5k
bench_data_5k "$dir"
bench_sources "$dir" 4

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The prediction file: the FID_IID of every individual, one chromosome.
awk 'NR > 1 { id[++n] = $1 "_" $2 } END {
       printf "FID_IID"; for (i = 1; i <= n; i++) printf " %s", id[i]; printf "\n1"
       for (i = 1; i <= n; i++) printf " %.4f", sin(i) / 4; printf "\n" }' "$dir/bench.pheno" >"$out/pred.loco"
echo "trait $out/pred.loco" >"$out/pred.list"

printf '%-8s | %-7s | %-28s | %-28s | %s\n' format threads "--pred wall s (med, min-max)" \
  "without wall s (med, min-max)" "ratio with/without (median of pairs)"
for f in bgen vcf.gz; do
  case $f in
    bgen) geno=(--geno "$(realpath "$dir/src.bgen")" --sample "$(realpath "$dir/src.sample")") ;;
    *) geno=(--geno "$(realpath "$dir/src.$f")" --id-delim _) ;;
  esac
  for t in 1 "$THREADS"; do
    base=("$BIN" --pheno "$(realpath "$dir/bench.pheno")" --npheno trait --method-mean --no-progress
      --threads "$t" "${geno[@]}")
    "${base[@]}" --pred "$out/pred.list" --out "$out/with.$f.$t.txt" >/dev/null
    "${base[@]}" --out "$out/without.$f.$t.txt" >/dev/null
    report=$(farm-bench -n "$RUNS" --pin "$CPUS" --timeout 600 \
      --vs "${base[*]} --out $out/b.txt" -- "${base[@]}" --pred "$out/pred.list" --out "$out/a.txt" 2>&1)
    echo "$report" >"$out/report.$f.$t"
    # farm-bench's lines "A wall s", "B wall s" and "A/B wall": min, median, max.
    a=$(echo "$report" | awk '$1 == "A" && $2 == "wall" { printf "%s (%s-%s)", $5, $4, $6 }')
    b=$(echo "$report" | awk '$1 == "B" && $2 == "wall" { printf "%s (%s-%s)", $5, $4, $6 }')
    r=$(echo "$report" | awk '$1 == "A/B" && $2 == "wall" { printf "%s (%s-%s)", $4, $3, $5 }')
    printf '%-8s | %-7s | %-28s | %-28s | %s\n' "$f" "$t" "$a" "$b" "$r"
  done
  cmp "$out/with.$f.1.txt" "$out/with.$f.$THREADS.txt"
  cmp "$out/without.$f.1.txt" "$out/without.$f.$THREADS.txt"
done
if [ -n "${SHOW:-}" ]; then cat "$out"/report.*; fi
