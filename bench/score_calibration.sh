#!/usr/bin/env bash
# Calibration of the score test on null markers (bench/gen_null.cpp): the
# share of p-values below 1e-4 (nominal 1e-4) and the smallest p-value, with
# the dosage regression (mean test) beside it on the same markers.
#
#   bench/score_calibration.sh [BUILD_DIR]          (default: build)
#   BEFORE=/path/to/other/korvaline bench/score_calibration.sh
#                                                   adds rows of a second binary
#   MA=20000 MB=10000 bench/score_calibration.sh    fewer markers (default 100000, 50000)
#
# Two sets: A, 1,000 individuals and imputation quality 0.05 to 0.4; B, 2,000
# individuals and quality 0.3 to 1. Markers are generated and scanned in chunks
# of 10,000 (about 180 MB at 1,000 individuals) so the disk holds one chunk at
# a time; the same seed gives the same markers. Rows per binary and set:
#   failed   markers whose score test failed (its "NA" form);
#   reported p < 1e-4 among the markers with a score p-value, and the smallest;
#   info >= 0.3  the same among the markers with normal.score.info >= 0.3;
#   mean     the mean test on all markers.
# A failed test written as p = 1 (older binaries) counts as reported.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target korvaline bench_gen_null >/dev/null
gen=$build/bench/bench_gen_null
bins=("$build/korvaline")
[ -n "${BEFORE:-}" ] && bins=("$BEFORE" "${bins[@]}")
MA=${MA:-100000}
MB=${MB:-50000}
chunk=10000

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Scores one set: name, individuals, markers, quality range, seed. Appends the
# p-value columns of every binary to $work/<name>.<b>.txt.
run_set() {
  local name=$1 n=$2 m=$3 qlo=$4 qhi=$5 seed=$6 first=0 b
  while [ "$first" -lt "$m" ]; do
    local k=$((m - first < chunk ? m - first : chunk))
    "$gen" "$work" "$n" "$k" "$qlo" "$qhi" "$seed" "$first"
    for b in "${!bins[@]}"; do
      "${bins[$b]}" --pheno "$work/pheno.txt" --npheno y --geno "$work/geno.txt" \
        --out "$work/r.txt" --method-mean --method-score --no-progress >/dev/null
      # mean p, score p, score info
      awk 'NR > 1 { print $11, $14, $15 }' "$work/r.txt" >>"$work/$name.$b.txt"
    done
    rm -f "$work/geno.txt"
    first=$((first + k))
  done
}

summarise() {
  local name=$1 label=$2 b
  for b in "${!bins[@]}"; do
    awk -v set="$label" -v bin="$(basename "$(dirname "${bins[$b]}")")/$(basename "${bins[$b]}")" '
      function num(x) { return x != "NA" && x != "nan" && x != "-nan" }
      {
        n++
        if (num($1)) { mn++; if ($1 < 1e-4) ms++; if (mmin == "" || $1 < mmin) mmin = $1 }
        if (!num($2)) { failed++; next }
        sn++; if ($2 < 1e-4) ss++; if (smin == "" || $2 < smin) smin = $2
        if (num($3) && $3 >= 0.3) { qn++; if ($2 < 1e-4) qs++; if (qmin == "" || $2 < qmin) qmin = $2 }
      }
      END {
        printf "%-22s %-28s markers %7d  failed %.4f\n", set, bin, n, failed / n
        printf "%-22s   score reported        p<1e-4 %.2e  min p %.2g  (%d markers)\n", "", ss / sn, smin, sn
        printf "%-22s   score info >= 0.3     p<1e-4 %.2e  min p %.2g  (%d markers)\n", "", qn ? qs / qn : 0, qmin, qn
        printf "%-22s   mean test             p<1e-4 %.2e  min p %.2g  (%d markers)\n", "", ms / mn, mmin, mn
      }' "$work/$name.$b.txt"
  done
}

start=$(date +%s)
run_set A 1000 "$MA" 0.05 0.4 17
run_set B 2000 "$MB" 0.3 1 23
summarise A "A: N 1000, q 0.05-0.4"
summarise B "B: N 2000, q 0.3-1"
echo "($(($(date +%s) - start)) s)"
