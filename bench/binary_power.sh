#!/usr/bin/env bash
# Power of the binary test and of its fallbacks through the program: markers
# with a true odds ratio per allele copy at minor allele frequency 0.01 and
# about 5% cases, the share reaching p < 5e-8 for the plain logistic test, for
# --firth and for --spa (default threshold 0.05), each with its 95% binomial
# interval. A failed test (NA) does not reach it.
#
#   bench/binary_power.sh [BUILD_DIR]     N 10,000 and 20,000, OR 2 and 3
#   R=500 bench/binary_power.sh           replicates (markers) per set (default 2000)
#   THREADS=4 bench/binary_power.sh       threads of each scan (default 2)
#
# Each set is one phenotype file (a 0/1 trait drawn once) and R markers of hard
# genotypes, each drawn given the trait (bench/binary_fits.cpp power-data):
# every marker is a replicate of the logistic model given its cases. The plain
# test's share includes its excess of false positives at rare alleles.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
R=${R:-2000}
THREADS=${THREADS:-2}
bash "$root/scripts/install-deps.sh" --for bench >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target korvaline bench_binary_fits >/dev/null
bin=$build/korvaline
fits=$build/bench/bench_binary_fits
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Markers of a results file with binary.mean.p below 5e-8.
hits() {
  awk 'NR == 1 { for (k = 1; k <= NF; k++) if ($k == "binary.mean.p") c = k; next }
       $c != "NA" && $c + 0 < 5e-8 { h++ } END { print h + 0 }' "$1"
}

start=$(date +%s)
printf '%-27s | %-22s | %-22s | %-22s\n' "N (cases), odds ratio" logistic "Firth fallback" "SPA fallback"
seed=50
for n in 10000 20000; do
  for or in 2 3; do
    seed=$((seed + 1))
    "$fits" power-data "$work" "$n" "$R" "$or" 0.01 "$seed"
    cases=$(awk 'NR > 1 { c += $3 } END { print c }' "$work/pheno.txt")
    row=""
    for f in plain firth spa; do
      extra=()
      [ "$f" = plain ] || extra=(--"$f")
      "$bin" --pheno "$work/pheno.txt" --npheno y --geno "$work/geno.txt" --method-binary 0.5 \
        --no-progress --threads "$THREADS" --out "$work/$f.txt" "${extra[@]}" >/dev/null
      row="$row | $(printf '%-22s' "$("$fits" interval "$(hits "$work/$f.txt")" "$R")")"
    done
    printf '%-27s%s\n' "$n ($cases cases), OR $or" "$row"
  done
done
echo "($R replicates per set, MAF 0.01, $(($(date +%s) - start)) s)"
