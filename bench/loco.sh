#!/usr/bin/env bash
# Leave-one-chromosome-out predictions on a simulated sample with population
# structure and families (bench/gen_loco.cpp): genomic-control lambda on the
# null markers and power at the causal markers of the mean test, without
# predictions, with the generator's oracle predictions and with the ridge
# predictions of bench/loco_ridge.cpp.
#
#   bench/loco.sh [BUILD_DIR]              (default: build)
#   GEN="sibpairs=600 ancestry=0.1" bench/loco.sh
#                                          other generator settings (gen_loco.cpp)
#   THREADS=4 bench/loco.sh                threads of the scans and of the ridge
#   MODE=adjust bench/loco.sh              with-prediction scans without --pred
#
# MODE=pred (the default) runs one scan of every chromosome with --pred LIST.
# MODE=adjust gets the with-prediction results the second way: for each
# chromosome c a phenotype file whose trait is its residual on the covariates
# minus the chromosome-c prediction (bench/loco_adjust.cpp), and a scan of
# chromosome c's markers with it; the two give the same table.
#
# lambda: median of the null markers' (beta / se)^2 over 0.4549364, the median
# of chi-squared on one degree of freedom. Power: share of the causal markers
# with p below 5e-8 and 1e-5, as written, and after dividing the statistic by
# the run's lambda (genomic control), which makes the inflated run comparable.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
MODE=${MODE:-pred}
THREADS=${THREADS:-4}
GEN=${GEN:-}
case "$MODE" in adjust | pred) ;; *) echo "MODE is adjust or pred" >&2; exit 2 ;; esac

bash "$root/scripts/install-deps.sh" --for build >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$THREADS" --target korvaline bench_gen_loco bench_loco_ridge bench_loco_adjust >/dev/null
bin=$build/korvaline
data=$root/bench/data/loco
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# The data set, made again when the settings change.
mkdir -p "$data"
if [ "$(cat "$data/settings" 2>/dev/null)" != "settings: $GEN" ] || [ ! -s "$data/chr22.gen.gz" ]; then
  rm -f "$data"/*
  t=$(now)
  # shellcheck disable=SC2086  # GEN is a list of settings
  "$build/bench/bench_gen_loco" "$data" $GEN | tee "$data/gen.log"
  echo "settings: $GEN" >"$data/settings"
  echo "generated in $(since "$t") s"
fi
genos=()
for c in $(seq 1 22); do genos+=("$data/chr$c.gen.gz"); done
scan=(--npheno y --ncovar age --method-mean --no-progress --threads "$THREADS")

# Results of one run of chromosome c's markers appended to $1 (header once).
append() {
  if [ -s "$1" ]; then tail -n +2 "$2" >>"$1"; else cat "$2" >"$1"; fi
}

# Scans with the predictions of file $2 into $work/$1.txt.
with_predictions() {
  local name=$1 pred=$2 c
  rm -f "$work/$name.txt"
  if [ "$MODE" = pred ]; then
    echo "y $pred" >"$work/$name.list"
    "$bin" --pheno "$data/pheno.txt" --pred "$work/$name.list" --geno "${genos[@]}" "${scan[@]}" \
      --out "$work/$name.txt" >/dev/null
    return
  fi
  "$build/bench/bench_loco_adjust" "$data/pheno.txt" y age "$pred" "$work/$name.chr" >/dev/null
  for c in $(seq 1 22); do
    "$bin" --pheno "$work/$name.chr$c.txt" --geno "$data/chr$c.gen.gz" "${scan[@]}" \
      --out "$work/one.txt" >/dev/null
    append "$work/$name.txt" "$work/one.txt"
  done
}

declare -A took
t=$(now)
"$bin" --pheno "$data/pheno.txt" --geno "${genos[@]}" "${scan[@]}" --out "$work/none.txt" >/dev/null
took[none]=$(since "$t")
t=$(now)
with_predictions oracle "$data/oracle.loco"
took[oracle]=$(since "$t")
t=$(now)
"$build/bench/bench_loco_ridge" "$data/pheno.txt" y age "$work/ridge.loco" "$THREADS" "${genos[@]}"
took[fit]=$(since "$t")
t=$(now)
with_predictions ridge "$work/ridge.loco"
took[ridge]=$(since "$t")

echo
head -1 "$data/gen.log" 2>/dev/null || true
printf '| %-22s | %6s | %8s | %8s | %8s | %10s | %10s | %7s |\n' predictions lambda "mean chi2" "p<5e-8" "p<1e-5" \
  "GC p<5e-8" "GC p<1e-5" "scan s"
printf '|%s|\n' "------------------------|--------|----------|----------|----------|------------|------------|---------"
for run in none oracle ridge; do
  case $run in
    none) label="none" ;;
    oracle) label="oracle (simulated)" ;;
    ridge) label="ridge (fit ${took[fit]} s)" ;;
  esac
  # Fields: 2 id2, 9 beta, 10 se, 11 p. Null statistics sorted for the median.
  lambda=$(awk 'NR > 1 && $2 ~ /^null/ { z = $9 / $10; print z * z }' "$work/$run.txt" | sort -g |
    awk '{ a[NR] = $1; s += $1 } END { printf "%.3f %.3f %d", a[int((NR + 1) / 2)] / 0.4549364, s / NR, NR }')
  read -r lam mean nulls <<<"$lambda"
  awk -v lam="$lam" -v mean="$mean" -v label="$label" -v secs="${took[$run]}" '
    NR > 1 && $2 ~ /^causal/ {
      m++; z = $9 / $10; c = z * z / lam
      if ($11 < 5e-8) p8++
      if ($11 < 1e-5) p5++
      if (c > 29.71679) g8++   # qchisq(5e-8, 1, lower = FALSE)
      if (c > 19.51142) g5++   # qchisq(1e-5, 1, lower = FALSE)
    }
    END {
      printf "| %-22s | %6.3f | %8.3f | %8.3f | %8.3f | %10.3f | %10.3f | %7s |\n", label, lam, mean,
             p8 / m, p5 / m, g8 / m, g5 / m, secs
    }' "$work/$run.txt"
done
echo "($nulls null and $(awk 'NR > 1 && $2 ~ /^causal/' "$work/none.txt" | wc -l) causal markers; mode $MODE; threads $THREADS)"
