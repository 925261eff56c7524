#!/usr/bin/env bash
# Cost of the fallbacks of the binary test in a whole scan: the null scan with
# --firth and with --spa (default threshold 0.05) beside the plain logistic
# scan of the same file, timed by farm-bench in turn (A B A B ...), so that
# the ratio of each pair is taken in one run.
#
#   bench/binary_speed.sh [BUILD_DIR]         10,000 individuals x 20,000 markers
#   N=2000 M=2000 bench/binary_speed.sh       a smaller set
#   RUNS=5 THREADS=4 bench/binary_speed.sh    runs per figure (default 3), threads
#                                             of each scan (default 1)
#
# Data: bench/gen_null.cpp markers (imputation quality 0.3 to 1, allele
# frequency 0.005 to 0.5, calibrated posteriors with three decimals), its
# standard normal trait split at its 95th percentile (5% cases) and two
# covariates, one normal and one 0/1, independent of the trait; kept in
# bench/data/binary-speed while N and M stay. The figures are farm-bench's
# medians; the share of markers that fell back comes from the results file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
N=${N:-10000}
M=${M:-20000}
RUNS=${RUNS:-3}
THREADS=${THREADS:-1}
bash "$root/scripts/install-deps.sh" --for bench >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target korvaline bench_gen_null >/dev/null
bin=$build/korvaline
dir=$root/bench/data/binary-speed
T5=1.6448536269514722

if [ "$(cat "$dir/stamp" 2>/dev/null)" != "$N $M" ]; then
  echo "generating $N individuals x $M markers in $dir ..."
  rm -rf "$dir"
  mkdir -p "$dir"
  "$build/bench/bench_gen_null" "$dir" "$N" "$M" 0.3 1 41 0
  awk 'BEGIN { srand(43) }
       NR == 1 { print $0, "c1", "c2"; next }
       { print $0, sprintf("%.4f", sqrt(-2 * log(1 - rand())) * cos(6.283185307 * rand())),
               (rand() < 0.4) }' "$dir/pheno.txt" >"$dir/pheno2.txt"
  mv "$dir/pheno2.txt" "$dir/pheno.txt"
  echo "$N $M" >"$dir/stamp"
fi

scan() {  # OUT [extra arguments]
  local out=$1
  shift
  echo "$bin --pheno $dir/pheno.txt --npheno y --ncovar c1 --ncovar c2 --geno $dir/geno.txt" \
    "--method-binary $T5 --no-progress --threads $THREADS --out $dir/$out $*"
}

echo "$N individuals, $M null markers, 5% cases, 2 covariates, $THREADS thread(s)"
for f in firth spa; do
  echo
  echo "== --$f against the plain logistic scan"
  # shellcheck disable=SC2046
  farm-bench -n "$RUNS" --timeout 3600 --vs "$(scan plain.txt)" -- $(scan "$f.txt" "--$f") |
    grep -E 'cpu|wall|ratio|A/B|^ *[AB]' || true
  awk 'NR > 1 { n[$NF]++; t++ } END { for (k in n) printf "  fit %s: %d of %d markers (%.2f%%)\n", k, n[k], t, 100 * n[k] / t }' \
    "$dir/$f.txt" | sort
done
