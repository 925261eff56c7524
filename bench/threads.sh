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
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-1}
BUILD=${BUILD:-build}
DATA=bench/data
THREADS=$(nproc)

bash scripts/install-deps.sh --for bench
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target korvaline bench_gen >/dev/null
BIN=$BUILD/korvaline

dir=$DATA/5k
stamp="5000 20000 short complete"
if [ ! -s "$dir/bench.gen.gz" ] || [ "$(cat "$dir/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "generating 5000 individuals x 20000 markers in $dir/ ..."
  rm -rf "$dir"
  mkdir -p "$dir"
  "$BUILD/bench/bench_gen" "$dir" 5000 20000 short complete
  pigz -6 -k "$dir/bench.gen"
  awk 'NR == 1 { print "ID_1 ID_2 missing trait"; print "0 0 0 P"; next } { print $1, $2, 0, $4 }' \
    "$dir/bench.pheno" >"$dir/bench.sample"
  echo "$stamp" >"$dir/stamp"
fi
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

row() { # TITLE LABEL
  printf '%-58s | %8.2f s | %8.1f MB\n' "$1" "$(med "$2" 2)" "$(awk -v r="$(med "$2" 3)" 'BEGIN { print r / 1024 }')"
}
ratio() { awk -v a="$(med "$1" 2)" -v b="$(med "$2" 2)" 'BEGIN { printf "%.2f", a / b }'; }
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
