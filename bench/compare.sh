#!/usr/bin/env bash
# korvaline beside PLINK 2 on the same genotype files, measured side by side in
# one run:
#
#   bench/compare.sh              both data sets, median of 3 runs per figure
#   RUNS=5 bench/compare.sh       median of 5 runs
#   SETS=5k bench/compare.sh      only the 5,000-individual set (or SETS=20k;
#                                 SETS=tiny: 1,000 x 2,000, a quick trial)
#   SOURCES=0 bench/compare.sh    without the BGEN, BCF and VCF.gz rows
#
# Data sets (made by bench/gen.cpp in its short number form, every individual
# with genotype information, compressed with pigz -6; kept in bench/data/ and
# reused while they are there):
#   5k   5,000 individuals x 20,000 markers
#   20k  20,000 individuals x 5,000 markers (the same number of probabilities)
# For each set and for the plain .gen and the .gen.gz it times:
#   korvaline --method-mean (as built: ISA-L inflate, inflation on a second
#     thread for gzip files), and the same program with the second thread off
#     and with zlib's inflate (bench/korvaline_variant.cpp);
#   PLINK 2 from the same file to linear-regression results (--glm), with one
#     thread and with all threads;
#   gzip -dc of the file to /dev/null;
# and, on the 5k (and tiny) set, the same genotypes converted by PLINK 2 to
# BGEN v1.2 (8 bits), BCF and VCF.gz with GP: korvaline --method-mean and
# PLINK 2 --glm from the same file, each on one core (taskset);
# and prints the ratios, each command's largest resident set size
# (/usr/bin/time -v), and whether korvaline's and PLINK 2's estimates agree
# (PLINK 2 keeps dosages at a limited precision: the beta difference must stay
# below 1e-3 of the standard error, the standard errors within 1e-4 of each
# other, relative).
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
SETS=${SETS:-"5k 20k"}
BUILD=${BUILD:-build}
DATA=bench/data

bash scripts/install-deps.sh --for bench

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target korvaline bench_gen korvaline_variant >/dev/null
BIN=$BUILD/korvaline
VARIANT=$BUILD/bench/korvaline_variant
THREADS=$(nproc)
# bench_sources (after the settings above, which it keeps).
# shellcheck source=bench/common.sh
. bench/common.sh

# make_set NAME INDIVIDUALS MARKERS: bench/data/NAME/{bench.gen,bench.gen.gz,
# bench.pheno,bench.sample}.
make_set() {
  local dir=$DATA/$1 stamp="$2 $3 short complete"
  if [ -s "$dir/bench.gen.gz" ] && [ "$(cat "$dir/stamp" 2>/dev/null)" = "$stamp" ]; then return; fi
  echo "generating $2 individuals x $3 markers in $dir/ ..."
  rm -rf "$dir"
  mkdir -p "$dir"
  "$BUILD/bench/bench_gen" "$dir" "$2" "$3" short complete
  pigz -6 -k "$dir/bench.gen"
  # The same phenotype for PLINK 2: an Oxford .sample file.
  awk 'NR == 1 { print "ID_1 ID_2 missing trait"; print "0 0 0 P"; next } { print $1, $2, 0, $4 }' \
    "$dir/bench.pheno" >"$dir/bench.sample"
  echo "$stamp" >"$dir/stamp"
}

# timed LABEL COMMAND...: one run; appends "LABEL seconds maxrss_kB" to $TIMES.
timed() {
  local label=$1
  shift
  local log
  log=$(mktemp)
  if ! /usr/bin/time -v "$@" >/dev/null 2>"$log"; then
    echo "failed: $*" >&2
    tail -5 "$log" >&2
    rm -f "$log"
    exit 1
  fi
  awk -v l="$label" '
    /Elapsed \(wall clock\)/ { n = split($NF, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i] }
    /Maximum resident set size/ { m = $NF }
    END { print l, s, m }' "$log" >>"$TIMES"
  rm -f "$log"
}

median() { # LABEL -> "seconds maxrss" (medians over the runs)
  local col
  for col in 2 3; do
    awk -v l="$1" -v c="$col" '$1 == l { print $c }' "$TIMES" | sort -g |
      awk '{ a[NR] = $1 } END { printf "%s ", a[int((NR + 1) / 2)] }'
  done
}

compare_set() {
  local name=$1 dir=$DATA/$1
  local n m
  n=$(($(wc -l <"$dir/bench.pheno") - 1))
  m=$(wc -l <"$dir/bench.gen")
  TIMES=$(mktemp)
  local out
  out=$(mktemp -d)
  local kv=(--pheno "$dir/bench.pheno" --npheno trait --method-mean --no-progress --threads 1)
  local pl=(ref-first --sample "$dir/bench.sample" --oxford-single-chr 1 --glm allow-no-covars)
  # Every command once per round, so that a drift of the machine's speed
  # touches all of them alike.
  for _ in $(seq "$RUNS"); do
    for f in gen gen.gz; do
      timed "kv.$f" "$BIN" "${kv[@]}" --geno "$dir/bench.$f" --out "$out/kv.$f.txt"
      timed "pl1.$f" plink2 --gen "$dir/bench.$f" "${pl[@]}" --threads 1 --out "$out/pl1.$f"
      timed "plN.$f" plink2 --gen "$dir/bench.$f" "${pl[@]}" --threads "$THREADS" --out "$out/plN.$f"
    done
    timed "kv1.gen.gz" "$VARIANT" fast nothread "${kv[@]}" --geno "$dir/bench.gen.gz" --out "$out/kv1.txt"
    timed "kvz.gen.gz" "$VARIANT" zlib nothread "${kv[@]}" --geno "$dir/bench.gen.gz" --out "$out/kvz.txt"
    timed "gzip.gen.gz" sh -c "gzip -dc '$dir/bench.gen.gz' >/dev/null"
  done

  # Results: korvaline's from the plain and the gzip file and from every way
  # of reading identical; PLINK 2's agreeing with them.
  for f in kv.gen.gz.txt kv1.txt kvz.txt; do
    cmp -s "$out/kv.gen.txt" "$out/$f" || { echo "korvaline results DIFFER: kv.gen.txt $f" >&2; exit 1; }
  done
  local agree
  agree=$(awk -f bench/plink_agree.awk "$out/kv.gen.txt" "$out/pl1.gen.trait.glm.linear" |
    awk '{ printf "%s %s %s %s", $1, $2, $3, ($1 > 0 && $2 < 1e-3 && $3 < 1e-4) ? "agree" : "DISAGREE" }')

  local bytes gzbytes
  bytes=$(stat -c %s "$dir/bench.gen")
  gzbytes=$(stat -c %s "$dir/bench.gen.gz")
  echo
  echo "== $n individuals x $m markers: .gen $((bytes / 1000000)) MB, .gen.gz $((gzbytes / 1000000)) MB;" \
    "median of $RUNS runs; wall seconds and largest resident set size"
  printf '%-46s | %-20s | %-20s\n' "command" ".gen" ".gen.gz"
  row() { # TITLE LABEL-STEM [gz-only]
    local a="" b
    if [ "${3:-}" != gz ]; then
      read -r s r <<<"$(median "$2.gen")"
      a=$(printf '%7.2f s %7.1f MB' "$s" "$(awk -v r="$r" 'BEGIN { print r / 1024 }')")
    fi
    read -r s r <<<"$(median "$2.gen.gz")"
    b=$(printf '%7.2f s %7.1f MB' "$s" "$(awk -v r="$r" 'BEGIN { print r / 1024 }')")
    printf '%-46s | %-20s | %-20s\n' "$1" "$a" "$b"
  }
  row "korvaline --method-mean" kv
  row "  same, gzip inflated on the reading thread" kv1 gz
  row "  same, zlib inflate on the reading thread" kvz gz
  row "PLINK 2 --glm, 1 thread" pl1
  row "PLINK 2 --glm, $THREADS threads" plN
  row "gzip -dc >/dev/null" gzip gz
  ratio() { awk -v a="$(median "$1" | cut -d' ' -f1)" -v b="$(median "$2" | cut -d' ' -f1)" \
    'BEGIN { printf "%.2f", a / b }'; }
  printf '%-46s | %-20s | %-20s\n' "korvaline / PLINK 2 (1 thread)" "$(ratio kv.gen pl1.gen)" \
    "$(ratio kv.gen.gz pl1.gen.gz)"
  printf '%-46s | %-20s | %-20s\n' "korvaline / PLINK 2 ($THREADS threads)" "$(ratio kv.gen plN.gen)" \
    "$(ratio kv.gen.gz plN.gen.gz)"
  printf '%-46s | %-20s | %-20s\n' "korvaline / gzip -dc" "" "$(ratio kv.gen.gz gzip.gen.gz)"
  printf '%-46s | %-20s | %-20s\n' "speed-up of the second thread" "" "$(ratio kv1.gen.gz kv.gen.gz)"
  printf '%-46s | %-20s | %-20s\n' "speed-up of ISA-L over zlib (one thread)" "" "$(ratio kvz.gen.gz kv1.gen.gz)"
  read -r k bd sr verdict <<<"$agree"
  echo "estimates of $k markers: largest |beta difference| / se $bd, largest relative se difference $sr: $verdict"
  rm -rf "$out" "$TIMES"
  [ "$verdict" = agree ]
}

# The binary formats, from the same genotypes (PLINK 2 converts the .gen):
# BGEN v1.2 8 bits (zlib), BCF and VCF.gz with GP. For each, korvaline
# --method-mean on one core beside PLINK 2 --glm on one core from the same
# file, and how far their estimates agree. Files kept in bench/data/NAME/.
compare_sources() {
  local name=$1 dir=$DATA/$1
  bench_sources "$dir" "$THREADS"
  TIMES=$(mktemp)
  local out
  out=$(mktemp -d)
  local kv=(taskset -c 0 "$BIN" --pheno "$dir/bench.pheno" --npheno trait --method-mean --no-progress --threads 1)
  local pl=(taskset -c 0 plink2 --threads 1 --glm allow-no-covars)
  for _ in $(seq "$RUNS"); do
    timed kv.bgen "${kv[@]}" --geno "$dir/src.bgen" --sample "$dir/src.sample" --out "$out/kv.bgen.txt"
    timed pl.bgen "${pl[@]}" --bgen "$dir/src.bgen" ref-first --sample "$dir/bench.sample" --out "$out/pl.bgen"
    for f in bcf vcf.gz; do
      timed "kv.$f" "${kv[@]}" --geno "$dir/src.$f" --id-delim _ --out "$out/kv.$f.txt"
      local kind=vcf
      [ "$f" = bcf ] && kind=bcf
      timed "pl.$f" "${pl[@]}" "--$kind" "$dir/src.$f" dosage=GP --pheno "$dir/src.pheno" --out "$out/pl.$f"
    done
  done
  # korvaline's estimates beside PLINK 2's from the same file.
  agree() { # KORVALINE-RESULTS PLINK-RESULTS
    awk -f bench/plink_agree.awk "$1" "$2" |
      awk '{ printf "%s markers, |beta difference| / se <= %s, relative se difference <= %s", $1, $2, $3 }'
  }
  echo
  echo "== $name, binary formats: korvaline --method-mean and PLINK 2 --glm, each on one core;" \
    "median of $RUNS runs; wall seconds and largest resident set size"
  printf '%-26s | %-20s | %-20s | %-8s | %s\n' "file" "korvaline" "PLINK 2" "ratio" "estimates"
  local f
  for f in bgen bcf vcf.gz; do
    local ks kr ps pr
    read -r ks kr <<<"$(median "kv.$f")"
    read -r ps pr <<<"$(median "pl.$f")"
    local plres
    plres=$(ls "$out"/pl."$f".*glm.linear 2>/dev/null | head -1)
    printf '%-26s | %7.2f s %7.1f MB | %7.2f s %7.1f MB | %8.2f | %s\n' "src.$f ($(($(stat -c %s "$dir/src.$f") / 1000000)) MB)" \
      "$ks" "$(awk -v r="$kr" 'BEGIN { print r / 1024 }')" "$ps" "$(awk -v r="$pr" 'BEGIN { print r / 1024 }')" \
      "$(awk -v a="$ks" -v b="$ps" 'BEGIN { print a / b }')" "$(agree "$out/kv.$f.txt" "$plres")"
  done
  rm -rf "$out" "$TIMES"
}

status=0
for s in $SETS; do
  case $s in
    5k) make_set 5k 5000 20000 ;;
    20k) make_set 20k 20000 5000 ;;
    tiny) make_set tiny 1000 2000 ;;
    *) echo "unknown set $s (5k, 20k or tiny)" >&2; exit 2 ;;
  esac
done
for s in $SETS; do compare_set "$s" || status=1; done
if [ "${SOURCES:-1}" = 1 ]; then
  for s in $SETS; do [ "$s" = 20k ] || compare_sources "$s"; done
fi
exit $status
