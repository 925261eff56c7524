#!/usr/bin/env bash
# Generates a results file of ROWS markers (default 10 million) over 22
# chromosomes with uniform p-values and times korvaline-plot on it.
#   bash plot/bench/large_input.sh [BUILD_DIR] [ROWS] [WORK_DIR]
set -euo pipefail
build=${1:-build}
rows=${2:-10000000}
work=${3:-$(mktemp -d)}
mkdir -p "$work"
results="$work/large.out"
if [ ! -s "$results" ]; then
  awk -v n="$rows" 'BEGIN {
    srand(7);
    print "id1 id2 pos alleleA alleleB meanAA meanAB meanBB normal.mean.beta normal.mean.se normal.mean.p";
    per = int(n / 22) + 1;
    for (i = 0; i < n; i++) {
      chr = int(i / per) + 1;
      p = rand();
      if (i % 1000 == 0) p = "NA";
      printf "%d rs%d %d A G 100 200 100 0.01 0.02 %s\n", chr, i, (i % per) * 30 + 1000, (p == "NA" ? p : sprintf("%.6g", p));
    }
  }' > "$results"
fi
ls -l "$results"
/usr/bin/time -v "$build/korvaline-plot" --out "$work/large" --chr-column id1 "$results" 2> "$work/time.txt"
grep -E "Elapsed|Maximum resident" "$work/time.txt"
ls -l "$work"/large.*.png "$work"/large.*.svg
