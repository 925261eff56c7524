#!/usr/bin/env bash
# Calibration of the binary-trait tests on null markers (bench/gen_null.cpp,
# imputation quality 0.3 to 1): per set the share of p < 1e-4 (nominal 1e-4),
# the genomic-control lambda and the share of failed tests, for the plain
# logistic test and for it with the Firth and with the saddle-point fallback
# (applied where the logistic p is below 0.05 or the fit failed).
#
#   bench/binary_calibration.sh [BUILD_DIR]      (default: build) through the
#                                                program: --method-binary, then
#                                                with --firth, then with --spa
#   CORE=1 bench/binary_calibration.sh           the fits called directly by
#                                                bench/binary_fits.cpp
#   M=1000000 bench/binary_calibration.sh        markers per data set (default 20000)
#   THREADS=2 bench/binary_calibration.sh        threads of each scan (default 1; the
#                                                three data sets are made and scanned at
#                                                the same time)
#   KEEP=DIR bench/binary_calibration.sh         keeps the per-marker lines in DIR
#
# The sets of the table: N 1,000 and 5,000; MAF 0.005-0.5 (every marker) and
# 0.005-0.05 (the markers whose dosage MAF is at most 0.05, about half);
# cases 5% and 1% (the standard normal trait of gen_null split at its 95th and
# 99th percentile). One marker data set per N serves every set of that N. A
# third data set, N 5,000 with allele frequencies 0.1-0.5 drawn alone, fills
# the set where every marker has at least 50 expected copies of the minor
# allele among the 250 cases (2 MAF cases >= 50), the condition under which
# a test of the allele counts can be calibrated at 1e-4: it needs about 1e6
# markers for 100 expected below 1e-4. Every share of p < 1e-4 is printed with
# its 95% binomial interval. The same seed gives the same markers. Markers are
# made and scanned in chunks of 10,000; with CORE=1 they are streamed through
# a pipe and never stored.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bash "$root/scripts/install-deps.sh" --for bench >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target korvaline bench_gen_null bench_binary_fits >/dev/null
gen=$build/bench/bench_gen_null
fits=$build/bench/bench_binary_fits
bin=$build/korvaline
M=${M:-20000}
THREADS=${THREADS:-1}
chunk=10000
core=${CORE:-0}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Thresholds of the trait for 5% and 1% cases (upper quantiles of N(0, 1)).
T5=1.6448536269514722
T1=2.3263478740408408

# Columns of one results file as the driver's lines: MAF, logistic beta and p,
# then the p of the named column (the fallback run's binary.mean.p).
columns() {  # columns PLAIN FIRTH SPA
  paste -d ' ' \
    <(awk 'NR == 1 { for (k = 1; k <= NF; k++) c[$k] = k; next }
           { print $c["MAF"], $c["binary.mean.beta"], $c["binary.mean.p"] }' "$1") \
    <(awk 'NR == 1 { for (k = 1; k <= NF; k++) c[$k] = k; next } { print $c["binary.mean.p"] }' "$2") \
    <(awk 'NR == 1 { for (k = 1; k <= NF; k++) c[$k] = k; next } { print $c["binary.mean.p"] }' "$3")
}

# Scans the markers of one data set (N, seed, allele frequencies, name, case
# shares): appends the driver's lines to $work/<name>.<cases>.txt.
run_n() {
  local n=$1 seed=$2 flo=$3 fhi=$4 name=$5 shares=$6 first=1 k
  local dir=$work/n$name
  mkdir -p "$dir"
  "$gen" "$dir" "$n" 0 0.3 1 "$seed" 0  # the trait only
  while [ "$first" -le "$M" ]; do
    k=$((M - first + 1 < chunk ? M - first + 1 : chunk))
    rm -f "$dir/geno.txt"
    if [ "$core" = 1 ]; then
      for c in $shares; do
        local T=$T5
        [ "$c" = 1 ] && T=$T1
        mkfifo "$dir/geno.txt"
        "$gen" "$dir" "$n" "$k" 0.3 1 "$seed" "$first" "$flo" "$fhi" &
        "$fits" scan "$dir/pheno.txt" "$dir/geno.txt" "$T" >>"$work/$name.$c.txt"
        wait
        rm -f "$dir/geno.txt"
      done
    else
      "$gen" "$dir" "$n" "$k" 0.3 1 "$seed" "$first" "$flo" "$fhi"
      for c in $shares; do
        local T=$T5 f
        [ "$c" = 1 ] && T=$T1
        for f in plain firth spa; do
          local extra=()
          [ "$f" = firth ] && extra=(--firth)
          [ "$f" = spa ] && extra=(--spa)
          "$bin" --pheno "$dir/pheno.txt" --npheno y --geno "$dir/geno.txt" --out "$dir/$f.txt" \
            --method-binary "$T" --compute-MAF --no-progress --threads "$THREADS" "${extra[@]}" \
            >/dev/null
        done
        columns "$dir/plain.txt" "$dir/firth.txt" "$dir/spa.txt" >>"$work/$name.$c.txt"
      done
      rm -f "$dir/geno.txt"
    fi
    first=$((first + k))
  done
}

start=$(date +%s)
run_n 1000 31 0.005 0.5 1000 "5 1" &
run_n 5000 37 0.005 0.5 5000 "5 1" &
run_n 5000 39 0.1 0.5 5000common 5 &
wait
# N, largest dosage MAF, cases; the MAF in the labels is the range the markers
# are drawn from.
for row in "1000 0.5 5" "5000 0.5 5" "1000 0.05 5" "5000 0.05 5" "5000 0.05 1" "1000 0.05 1"; do
  set -- $row
  echo "N $1, MAF 0.005-$2, $3% cases"
  "$fits" summary "$work/$1.$3.txt" 0 "$2" | sed 's/^/  /'
  # The markers with at least 50 expected copies of the minor allele among the
  # cases, where a test of the allele counts can be calibrated at 1e-4.
  cases=$(awk -v f="$work/n$1/pheno.txt" -v T="$([ "$3" = 1 ] && echo $T1 || echo $T5)" \
    'BEGIN { while ((getline l < f) > 0) { split(l, a, " "); if (a[3] + 0 >= T && a[3] != "y") c++ } print c + 0 }')
  if awk -v c="$cases" -v m="$2" 'BEGIN { exit !(2 * m * c >= 50) }'; then
    echo "  markers with 2 MAF cases >= 50 ($cases cases):"
    "$fits" summary "$work/$1.$3.txt" 0 "$2" "$cases" 50 | sed 's/^/    /'
  fi
done
echo "N 5000, MAF 0.1-0.5 drawn alone, 5% cases: markers with 2 MAF cases >= 50"
cases=$(awk -v T="$T5" 'NR > 1 && $3 + 0 >= T { c++ } END { print c + 0 }' "$work/n5000common/pheno.txt")
"$fits" summary "$work/5000common.5.txt" 0 0.5 "$cases" 50 | sed 's/^/  /'
[ -n "${KEEP:-}" ] && mkdir -p "$KEEP" && cp "$work"/*.txt "$KEEP"/
echo "($(($(date +%s) - start)) s, $M markers per data set, $([ "$core" = 1 ] && echo "fits called directly" || echo "$bin"))"
