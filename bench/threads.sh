#!/usr/bin/env bash
# The scan on several threads against one thread and against PLINK 2, side by
# side in one run, on the 5,000 individuals x 20,000 markers set of
# bench/compare.sh (bench/data/5k, made here when missing):
#
#   bench/threads.sh            median of RUNS runs (default 1) per figure
#   RUNS=3 bench/threads.sh
#
# It times, wall seconds and largest resident set size:
#   --method-ML on all threads and on one;
#   the plain-text --method-mean scan on all threads and on one;
#   PLINK 2 --glm on the same file with all threads and with one;
#   the same data as a BGZF file (bgzip) on all threads, and as the
#     single-member gzip file (pigz) on one thread;
#   the mean scan on all threads of the first 5,000 markers and of all
#     20,000, whose resident sets must not grow with the markers;
# checks that every korvaline results file is the same for any number of
# threads, and prints the ratios.
#
# Then the same genotypes as PLINK 2 exports them (bench_sources in
# bench/common.sh): BGEN v1.2 8 bits, VCF.gz and BCF with GP, each with
# korvaline --method-mean and PLINK 2 --glm, on the CPUs of CPUS (a fixed set
# given to taskset, default 0-7: the machine is shared) with every one of them
# and with one; and --range over 1% of the BGEN file's markers through its
# index (FILE.bgi, bench/bgen_index.cpp) beside the whole file's scan.
#
#   CPUS=0-3 RUNS=3 bench/threads.sh
#   FORMATS=0 bench/threads.sh     without the formats part
#   GEN=0 bench/threads.sh         the formats part alone
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-1}
BUILD=${BUILD:-build}
# shellcheck source=bench/common.sh
. bench/common.sh
DATA=bench/data
THREADS=$(nproc)

bash scripts/install-deps.sh --for bench
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target korvaline bench_gen bench_bgen_index >/dev/null
BIN=$BUILD/korvaline

dir=$DATA/5k
bench_data_5k "$dir"
[ -s "$dir/bench.bgzf.gen.gz" ] || bgzip -@ "$THREADS" -c "$dir/bench.gen" >"$dir/bench.bgzf.gen.gz"
[ -s "$dir/head.gen" ] || head -n 5000 "$dir/bench.gen" >"$dir/head.gen"

TIMES=$(mktemp)
out=$(mktemp -d)
trap 'rm -rf "$out" "$TIMES"' EXIT

timed() { # LABEL COMMAND...: appends "LABEL seconds maxrss_kB" to $TIMES
  local label=$1 log
  shift
  log=$(mktemp)
  if ! /usr/bin/time -v "$@" >/dev/null 2>"$log"; then
    echo "failed: $*" >&2
    tail -5 "$log" >&2
    exit 1
  fi
  awk -v l="$label" '
    /Elapsed \(wall clock\)/ { n = split($NF, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i] }
    /Maximum resident set size/ { m = $NF }
    END { print l, s, m }' "$log" >>"$TIMES"
  rm -f "$log"
}
med() { # LABEL COLUMN -> median
  awk -v l="$1" -v c="$2" '$1 == l { print $c }' "$TIMES" | sort -g |
    awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

row() { # TITLE LABEL
  printf '%-58s | %8.2f s | %8.1f MB\n' "$1" "$(med "$2" 2)" "$(awk -v r="$(med "$2" 3)" 'BEGIN { print r / 1024 }')"
}
ratio() { awk -v a="$(med "$1" 2)" -v b="$(med "$2" 2)" 'BEGIN { printf "%.2f", a / b }'; }

if [ "${GEN:-1}" = 1 ]; then
kv=(--pheno "$dir/bench.pheno" --npheno trait --no-progress)
pl=(ref-first --sample "$dir/bench.sample" --oxford-single-chr 1 --glm allow-no-covars)
for _ in $(seq "$RUNS"); do
  timed mlN "$BIN" "${kv[@]}" --method-ML --geno "$dir/bench.gen" --threads "$THREADS" --out "$out/mlN.txt"
  timed ml1 "$BIN" "${kv[@]}" --method-ML --geno "$dir/bench.gen" --threads 1 --out "$out/ml1.txt"
  timed meanN "$BIN" "${kv[@]}" --method-mean --geno "$dir/bench.gen" --threads "$THREADS" --out "$out/meanN.txt"
  timed mean1 "$BIN" "${kv[@]}" --method-mean --geno "$dir/bench.gen" --threads 1 --out "$out/mean1.txt"
  timed plN plink2 --gen "$dir/bench.gen" "${pl[@]}" --threads "$THREADS" --out "$out/plN"
  timed pl1 plink2 --gen "$dir/bench.gen" "${pl[@]}" --threads 1 --out "$out/pl1"
  timed bgzfN "$BIN" "${kv[@]}" --method-mean --geno "$dir/bench.bgzf.gen.gz" --threads "$THREADS" \
    --out "$out/bgzfN.txt"
  timed gz1 "$BIN" "${kv[@]}" --method-mean --geno "$dir/bench.gen.gz" --threads 1 --out "$out/gz1.txt"
  timed headN "$BIN" "${kv[@]}" --method-mean --geno "$dir/head.gen" --threads "$THREADS" --out "$out/headN.txt"
done
cmp "$out/ml1.txt" "$out/mlN.txt"
for f in meanN bgzfN gz1; do cmp "$out/mean1.txt" "$out/$f.txt"; done

echo
echo "== 5,000 individuals x 20,000 markers, $THREADS threads, median of $RUNS runs"
row "korvaline --method-ML, $THREADS threads" mlN
row "korvaline --method-ML, 1 thread" ml1
row "korvaline --method-mean .gen, $THREADS threads" meanN
row "korvaline --method-mean .gen, 1 thread" mean1
row "PLINK 2 --glm .gen, $THREADS threads" plN
row "PLINK 2 --glm .gen, 1 thread" pl1
row "korvaline --method-mean BGZF .gen.gz, $THREADS threads" bgzfN
row "korvaline --method-mean gzip .gen.gz, 1 thread" gz1
row "korvaline --method-mean first 5,000 markers, $THREADS threads" headN
echo
printf '%-58s | %s (goal >= 8)\n' "ML: 1 thread / $THREADS threads" "$(ratio ml1 mlN)"
printf '%-58s | %s (goal >= 5)\n' "mean: 1 thread / $THREADS threads" "$(ratio mean1 meanN)"
printf '%-58s | %s (goal >= 3)\n' "mean: PLINK 2 $THREADS threads / korvaline $THREADS threads" "$(ratio plN meanN)"
printf '%-58s | %s (goal <= 0.6)\n' "mean, 1 thread: korvaline / PLINK 2" "$(ratio mean1 pl1)"
printf '%-58s | %s (goal >= 4)\n' "gzip 1 thread / BGZF $THREADS threads" "$(ratio gz1 bgzfN)"
printf '%-58s | %s MB / %s MB\n' "resident set, 20,000 / 5,000 markers" \
  "$(awk -v r="$(med meanN 3)" 'BEGIN { printf "%.1f", r / 1024 }')" \
  "$(awk -v r="$(med headN 3)" 'BEGIN { printf "%.1f", r / 1024 }')"
fi

[ "${FORMATS:-1}" = 1 ] || exit 0

# ---- the binary and VCF formats on a fixed CPU set
CPUS=${CPUS:-0-7}
NCPU=$(taskset -c "$CPUS" nproc)
bench_sources "$dir" "$THREADS"
[ -s "$dir/src.bgen.bgi" ] || "$BUILD/bench/bench_bgen_index" "$dir/src.bgen"
# 1% of the markers, from the middle of the file: positions of markers
# M/2 + 1 to M/2 + M/100 (in file order).
m=$(sqlite3 "$dir/src.bgen.bgi" "SELECT COUNT(*) FROM Variant")
from=$(sqlite3 "$dir/src.bgen.bgi" "SELECT position FROM Variant ORDER BY file_start_position LIMIT 1 OFFSET $((m / 2))")
to=$(sqlite3 "$dir/src.bgen.bgi" "SELECT position FROM Variant ORDER BY file_start_position LIMIT 1 OFFSET $((m / 2 + m / 100 - 1))")
chrom=$(sqlite3 "$dir/src.bgen.bgi" "SELECT chromosome FROM Variant LIMIT 1")
# The unindexed copy: the same file without FILE.bgi beside it.
ln -sf "$(realpath "$dir/src.bgen")" "$out/plain.bgen"
: >"$TIMES"
kf=(--pheno "$dir/bench.pheno" --npheno trait --method-mean --no-progress)
pf=(--glm allow-no-covars)
for _ in $(seq "$RUNS"); do
  for t in "$NCPU" 1; do
    timed "kv.bgen.$t" taskset -c "$CPUS" "$BIN" "${kf[@]}" --threads "$t" --geno "$dir/src.bgen" \
      --sample "$dir/src.sample" --out "$out/kv.bgen.$t.txt"
    timed "pl.bgen.$t" taskset -c "$CPUS" plink2 "${pf[@]}" --threads "$t" --bgen "$dir/src.bgen" ref-first \
      --sample "$dir/bench.sample" --out "$out/pl.bgen.$t"
    for f in vcf.gz bcf; do
      kind=vcf
      [ "$f" = bcf ] && kind=bcf
      timed "kv.$f.$t" taskset -c "$CPUS" "$BIN" "${kf[@]}" --threads "$t" --geno "$dir/src.$f" --id-delim _ \
        --out "$out/kv.$f.$t.txt"
      timed "pl.$f.$t" taskset -c "$CPUS" plink2 "${pf[@]}" --threads "$t" "--$kind" "$dir/src.$f" dosage=GP \
        --pheno "$dir/src.pheno" --out "$out/pl.$f.$t"
    done
  done
  timed kv.range.idx taskset -c "$CPUS" "$BIN" "${kf[@]}" --threads "$NCPU" --geno "$dir/src.bgen" \
    --sample "$dir/src.sample" --range "$chrom:$from-$to" --out "$out/kv.range.idx.txt"
  timed kv.range.plain taskset -c "$CPUS" "$BIN" "${kf[@]}" --threads "$NCPU" --geno "$out/plain.bgen" \
    --sample "$dir/src.sample" --range "$chrom:$from-$to" --out "$out/kv.range.plain.txt"
done
for f in bgen vcf.gz bcf; do cmp "$out/kv.$f.1.txt" "$out/kv.$f.$NCPU.txt"; done
cmp "$out/kv.range.idx.txt" "$out/kv.range.plain.txt"
[ "$(($(wc -l <"$out/kv.range.idx.txt") - 1))" -eq $((m / 100)) ]

echo
echo "== the same genotypes as BGEN, VCF.gz and BCF; CPUs $CPUS ($NCPU); median of $RUNS runs"
for f in bgen vcf.gz bcf; do
  for t in "$NCPU" 1; do
    row "korvaline --method-mean $f, $t thread(s)" "kv.$f.$t"
    row "PLINK 2 --glm $f, $t thread(s)" "pl.$f.$t"
  done
done
row "korvaline --range 1% of the BGEN, through FILE.bgi" kv.range.idx
row "korvaline --range 1% of the BGEN, no index" kv.range.plain
echo
for f in bgen vcf.gz bcf; do
  printf '%-58s | %s\n' "$f: korvaline 1 thread / $NCPU threads" "$(ratio "kv.$f.1" "kv.$f.$NCPU")"
  printf '%-58s | %s\n' "$f: PLINK 2 $NCPU threads / korvaline $NCPU threads" "$(ratio "pl.$f.$NCPU" "kv.$f.$NCPU")"
  printf '%-58s | %s\n' "$f, 1 thread: korvaline / PLINK 2" "$(ratio "kv.$f.1" "pl.$f.1")"
done
printf '%-58s | %s (goal <= 0.05)\n' "--range 1% through the index / whole BGEN scan" "$(ratio kv.range.idx "kv.bgen.$NCPU")"
printf '%-58s | %s\n' "--range 1% without the index / whole BGEN scan" "$(ratio kv.range.plain "kv.bgen.$NCPU")"
echo "goals: bgen 1 thread / all >= 6, PLINK / korvaline all >= 3 (bgen, vcf.gz, bcf), 1 thread korvaline / PLINK <= 0.5"
