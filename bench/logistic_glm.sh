#!/usr/bin/env bash
# The case/control test (--method-binary) against R's glm on null markers with
# rare alleles and few cases, where the logistic likelihood is flat and an
# undamped Fisher iteration runs away: how many rows are NA, whether they are
# exactly the separated markers, and how close the others come to glm.
#
#   bench/logistic_glm.sh [BUILD_DIR]                   (default: build)
#   BEFORE=/path/to/other/korvaline bench/logistic_glm.sh
#                                                       adds rows of a second binary
#   N=1000 M=20000 CASES=10 QUALITY="0.3 1" FREQ="0.005 0.05" SEED=41 (defaults)
#
# bench/gen_null.cpp writes M null markers for N individuals, B allele
# frequency log-uniform over FREQ and imputation quality uniform over QUALITY;
# the CASES individuals with the largest trait values are the cases. The
# comparison itself is bench/logistic_glm.R (R with lpSolve, installed by
# scripts/install-deps.sh --for bench): per binary, the NA rows (all, and with a
# case dosage of at least 0.5), the NA rows that are and are not separated, and
# over the markers glm fits (converged, not separated) the largest relative
# difference from glm's beta and standard error. The results file has six
# significant digits, so differences up to about 5e-6 are its rounding.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bash "$root/scripts/install-deps.sh" --for bench >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target korvaline bench_gen_null >/dev/null
N=${N:-1000}
M=${M:-20000}
CASES=${CASES:-10}
read -r qlo qhi <<<"${QUALITY:-0.3 1}"
read -r flo fhi <<<"${FREQ:-0.005 0.05}"
SEED=${SEED:-41}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_gen_null" "$work" "$N" "$M" "$qlo" "$qhi" "$SEED" 0 "$flo" "$fhi"
T=$(awk 'NR > 1 { print $3 }' "$work/pheno.txt" | sort -g -r | sed -n "${CASES}p")
echo "N $N, M $M, quality $qlo-$qhi, frequency $flo-$fhi, seed $SEED; cases: y >= $T"

runs=()
run() {  # label binary
  local start end
  start=$(date +%s.%N)
  "$2" --pheno "$work/pheno.txt" --npheno y --geno "$work/geno.txt" --method-binary "$T" \
    --out "$work/$1.txt" --no-progress >/dev/null
  end=$(date +%s.%N)
  echo "$1: $2 ($(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') s)"
  runs+=("$1=$work/$1.txt")
}
[ -n "${BEFORE:-}" ] && run before "$BEFORE"
run after "$build/korvaline"
Rscript "$root/bench/logistic_glm.R" "$work/pheno.txt" "$work/geno.txt" "$T" "${runs[@]}"
