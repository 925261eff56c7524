#!/usr/bin/env bash
# Genotype scan throughput beside two reading baselines, on one generated data
# set in plain and gzip form.
#
#   bench/run.sh            5,000 individuals x 20,000 markers (about 1.8 GB plain)
#   N=1000 M=2000 bench/run.sh   a smaller set
#   RUNS=3 bench/run.sh     median of three runs per figure
#
# Data go to bench/data/ (ignored by git) and are reused while N and M stay.
# Columns: the scan with --method-mean; formatted extraction (>> into strings
# and doubles over the same input stream); the scan's record reader alone
# (tokens from the stream buffer + from_chars); decompression alone. Rates are
# uncompressed megabytes (10^6 bytes) per second of wall time.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
. bench/common.sh

bench_build korvaline bench_gen bench_read
READ=$BUILD/bench/bench_read
bench_data gzip
bytes=$(stat -c %s "$DATA/bench.gen")

# Median wall seconds of RUNS runs of a command.
seconds() {
  local t=()
  for _ in $(seq "$RUNS"); do
    local s e
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    e=$(date +%s.%N)
    t+=("$(awk -v s="$s" -v e="$e" 'BEGIN {print e - s}')")
  done
  median "${t[@]}"
}

rate() { awk -v b="$bytes" -v s="$1" 'BEGIN {printf "%7.1f s %7.1f MB/s", s, b / s / 1e6}'; }

scan() {
  "$BIN" --pheno "$DATA/bench.pheno" --npheno trait --geno "$1" --method-mean --no-progress \
    --out "$2"
}

echo
echo "$N individuals x $M markers, $((bytes / 1000000)) MB uncompressed;" \
  "gzip $(( $(stat -c %s "$DATA/bench.gen.gz") / 1000000 )) MB; median of $RUNS run(s)"
printf '%-6s | %-22s | %-22s | %-22s | %-22s | %s\n' file "scan --method-mean" \
  "formatted extraction" "reader only" "decompression only" "scan / extraction"
for f in bench.gen bench.gen.gz; do
  in="$DATA/$f"
  t_scan=$(seconds scan "$in" "$DATA/out-$f.txt")
  t_ext=$(seconds "$READ" extract "$in" "$N")
  t_parse=$(seconds "$READ" parse "$in" "$N")
  t_inf=$(seconds "$READ" inflate "$in")
  kind=plain
  [ "$f" = bench.gen.gz ] && kind=gzip
  printf '%-6s | %s | %s | %s | %s | %sx\n' "$kind" "$(rate "$t_scan")" "$(rate "$t_ext")" \
    "$(rate "$t_parse")" "$(rate "$t_inf")" "$(awk -v a="$t_ext" -v b="$t_scan" 'BEGIN {printf "%.1f", a / b}')"
done
if cmp -s "$DATA/out-bench.gen.txt" "$DATA/out-bench.gen.gz.txt"; then
  echo "results of the plain and the gzip file are identical"
else
  echo "results of the plain and the gzip file DIFFER" >&2
  exit 1
fi
