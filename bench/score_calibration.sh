#!/usr/bin/env bash
# Calibration of the score test on null markers (bench/gen_null.cpp): the
# share of p-values below 1e-4 (nominal 1e-4), the smallest p-value and the
# inflation factor lambda (median chi-squared statistic over its expected
# value 0.455, nominal 1), with the dosage regression (mean test) beside it on
# the same markers.
#
#   bench/score_calibration.sh [BUILD_DIR]          (default: build)
#   BEFORE=/path/to/other/korvaline bench/score_calibration.sh
#                                                   adds rows of a second binary
#   MA=20000 MB=10000 MC=5000 bench/score_calibration.sh
#                                                   fewer markers (default 100000, 50000, 20000)
#
# Two sets: A, 1,000 individuals and imputation quality 0.05 to 0.4; B, 2,000
# individuals and quality 0.3 to 1. Markers are generated and scanned in chunks
# of 10,000 (about 180 MB at 1,000 individuals) so the disk holds one chunk at
# a time; the same seed gives the same markers. Rows per binary and set:
#   failed   markers whose score test failed (its "NA" form);
#   reported p < 1e-4 among the markers with a score p-value, the smallest, lambda;
#   info >= T  the same among the markers with normal.score.info >= T (0.3, 0.5);
#   mean     the mean test on all markers.
# Set C has true effects: the share of markers with p < 5e-8 instead.
# A failed test written as p = 1 (older binaries) counts as reported. The
# summary is computed in R (scripts/install-deps.sh --for bench).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bash "$root/scripts/install-deps.sh" --for bench >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target korvaline bench_gen_null >/dev/null
gen=$build/bench/bench_gen_null
bins=("$build/korvaline")
[ -n "${BEFORE:-}" ] && bins=("$BEFORE" "${bins[@]}")
MA=${MA:-100000}
MB=${MB:-50000}
MC=${MC:-20000}
chunk=10000

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Scores one set: name, individuals, markers, quality range, seed, then any
# options of the runs. Appends the mean p, score p and score info columns of
# every binary to $work/<name>.<b>.txt.
run_set() {
  local name=$1 n=$2 m=$3 qlo=$4 qhi=$5 seed=$6 first=0 b
  shift 6
  while [ "$first" -lt "$m" ]; do
    local k=$((m - first < chunk ? m - first : chunk))
    "$gen" "$work" "$n" "$k" "$qlo" "$qhi" "$seed" "$first"
    for b in "${!bins[@]}"; do
      "${bins[$b]}" --pheno "$work/pheno.txt" --npheno y --geno "$work/geno.txt" \
        --out "$work/r.txt" --method-mean --method-score --no-progress "$@" >/dev/null
      awk 'NR == 1 { for (i = 1; i <= NF; i++) c[$i] = i; next }
           { print $c["normal.mean.p"], $c["normal.score.p"], $c["normal.score.info"] }' \
        "$work/r.txt" >>"$work/$name.$b.txt"
    done
    rm -f "$work/geno.txt"
    first=$((first + k))
  done
}

summarise() {
  local name=$1 label=$2 b
  for b in "${!bins[@]}"; do
    # shellcheck disable=SC2016  # R code, not shell
    Rscript -e '
      a <- commandArgs(TRUE)
      x <- read.table(a[1], na.strings = c("NA", "nan", "-nan"), col.names = c("mean", "score", "info"))
      lambda <- function(p) qchisq(median(p), 1, lower.tail = FALSE) / qchisq(0.5, 1)
      null_row <- function(what, p)
        cat(sprintf("%-22s   %-21s p<1e-4 %.2e  min p %.2g  lambda %.3f  (%d markers)\n",
                    "", what, mean(p < 1e-4), min(p), lambda(p), length(p)))
      hit_row <- function(what, hit)
        cat(sprintf("%-22s   %-21s p<5e-8 %.4f  (%d of %d markers)\n", "", what, mean(hit),
                    sum(hit), length(hit)))
      cat(sprintf("%-22s %-28s markers %7d  failed %.4f\n", a[2], a[3], nrow(x), mean(is.na(x$score))))
      if (a[4] == "null") {
        s <- x[!is.na(x$score), ]
        null_row("score reported", s$score)
        for (t in c(0.3, 0.5)) null_row(sprintf("score info >= %.1f", t), s$score[!is.na(s$info) & s$info >= t])
        null_row("mean test", x$mean[!is.na(x$mean)])
      } else {
        hit <- !is.na(x$score) & x$score < 5e-8
        hit_row("score", hit)
        for (t in c(0.3, 0.5)) hit_row(sprintf("score, info >= %.1f", t), hit & !is.na(x$info) & x$info >= t)
        hit_row("mean test", !is.na(x$mean) & x$mean < 5e-8)
      }
    ' "$work/$name.$b.txt" "$label" "$(basename "$(dirname "${bins[$b]}")")/$(basename "${bins[$b]}")" "$3"
  done
}

start=$(date +%s)
run_set A 1000 "$MA" 0.05 0.4 17
run_set B 2000 "$MB" 0.3 1 23
# C: set B's kind of markers, each tested on a synthetic phenotype with an
# effect of 1 standard deviation per copy of a genotype drawn from its
# probabilities (--test-beta): how many true associations reach p < 5e-8, and
# how many of them a filter on normal.score.info keeps.
run_set C 2000 "$MC" 0.3 1 29 --test-beta 1
summarise A "A: N 1000, q 0.05-0.4" null
summarise B "B: N 2000, q 0.3-1" null
summarise C "C: B, effect 1" effect
echo "($(($(date +%s) - start)) s)"
