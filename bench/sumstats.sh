#!/usr/bin/env bash
# What --sumstats and --log cost beside the scan, side by side in one run
# (farm-bench, A and B in turn, the ratio pair by pair), on the 5,000
# individuals x 20,000 markers set of bench/threads.sh as a BGEN file with
# chromosome 22 (PLINK 2's export; made in bench/data/5k when missing):
#
#   bench/sumstats.sh                 THREADS (default 4) threads, RUNS (default 5) pairs
#   THREADS=1 bench/sumstats.sh
#
# It times the mean and score scan alone (B) against the same scan with
#   --sumstats s.tsv.gz (BGZF, the rows checked for order, the tabix index
#     built at the end),
#   --sumstats s.tsv (plain text),
#   --log run.log,
# checks that the results file is the same in every run, that the summary
# statistics come out the same on one thread, and that tabix answers a
# region query from the index.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-5}
BUILD=${BUILD:-build}
# shellcheck source=bench/common.sh
. bench/common.sh
THREADS=${THREADS:-4}
dir=bench/data/5k

bash scripts/install-deps.sh --for bench
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$THREADS" --target korvaline bench_gen >/dev/null
BIN=$(realpath "$BUILD/korvaline")

bench_data_5k "$dir"
if [ ! -s "$dir/bench22.bgen" ]; then
  plink2 --silent --threads "$THREADS" --gen "$dir/bench.gen" ref-first --sample "$dir/bench.sample" \
    --oxford-single-chr 22 --export bgen-1.2 bits=8 ref-first --out "$dir/bench22"
fi
data=$(realpath "$dir")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cd "$out"

scan="$BIN --pheno $data/bench.pheno --npheno trait --geno $data/bench22.bgen --sample $data/bench22.sample"
scan+=" --method-mean --method-score --no-progress --threads $THREADS --out r.txt"
$scan >/dev/null
mv r.txt alone.txt

table=$(mktemp)
pair() { # TITLE EXTRA...
  local title=$1
  shift
  local res wall cpu base
  # shellcheck disable=SC2086  # $scan is a list of words
  res=$(farm-bench -n "$RUNS" --timeout 900 --vs "$scan" -- $scan "$@" 2>&1)
  wall=$(awk '$1 == "A/B" && $2 == "wall" { print $4 }' <<<"$res")
  cpu=$(awk '$1 == "A/B" && $2 == "cpu" { print $4 }' <<<"$res")
  base=$(awk '$1 == "B" && $2 == "wall" { print $4 }' <<<"$res")
  cmp r.txt alone.txt
  printf '| %-44s | %s s | %s | %s |\n' "$title" "${base:-?}" "${wall:-?}" "${cpu:-?}" >>"$table"
}

pair "--sumstats s.tsv.gz (BGZF, tabix index)" --sumstats s.tsv.gz
pair "--sumstats s.tsv (plain)" --sumstats s.tsv
pair "--log run.log" --log run.log

# The same file from one thread; the index answers a region query.
$BIN --pheno "$data/bench.pheno" --npheno trait --geno "$data/bench22.bgen" --sample "$data/bench22.sample" \
  --method-mean --method-score --no-progress --threads 1 --out r1.txt --sumstats s1.tsv.gz >/dev/null
cmp s.tsv.gz s1.tsv.gz
rows=$(tabix s.tsv.gz 22:1-100000000 | wc -l)
[ "$rows" -gt 0 ]

echo
echo "== 5,000 individuals x 20,000 markers (BGEN), mean and score tests, $THREADS threads,"
echo "   wall time with the option / without it, median of $RUNS pairs"
echo "| option | scan alone | wall ratio | cpu ratio |"
echo "| --- | --- | --- | --- |"
cat "$table"
rm -f "$table"
