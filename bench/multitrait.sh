#!/usr/bin/env bash
# Many traits in one pass over the genotypes, side by side in one run
# (farm-bench: A and B in turn, the ratio taken pair by pair), on the 5,000
# individuals x 20,000 markers set of bench/threads.sh as BGEN v1.2 with 8
# bits (PLINK 2's export) and as a BGZF .gen.gz (bgzip), all cores:
#
#   bench/multitrait.sh           RUNS (default 3) pairs per ratio
#   RUNS=5 bench/multitrait.sh
#
# Traits: the data set's trait plus noise, 50 columns with every value
# present, and the same 50 with each trait missing for its own 2% of the
# individuals (every trait then analyses other individuals). It times
#   --method-mean with 50 traits against one trait,
#   --method-mean with 50 traits against PLINK 2 --glm on the same 50
#     phenotypes (PLINK 2 batches the traits that share their missing
#     individuals), the same threads,
#   --method-ML with 10 traits against one trait,
# and gives the largest resident set for 1, 10 and 50 traits. It checks
# that the files of traits 1 and 50 are those of their runs alone, and that
# the first trait's estimates agree with PLINK 2's.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
RUNS=${RUNS:-3}
BUILD=${BUILD:-build}
# shellcheck source=bench/common.sh
. bench/common.sh
THREADS=$(nproc)
dir=bench/data/5k

bash scripts/install-deps.sh --for bench
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$THREADS" --target korvaline bench_gen >/dev/null
BIN=$(realpath "$BUILD/korvaline")

bench_data_5k "$dir"
[ -s "$dir/bench.bgzf.gen.gz" ] || bgzip -@ "$THREADS" -c "$dir/bench.gen" >"$dir/bench.bgzf.gen.gz"
if [ ! -s "$dir/bench12_8.bgen" ]; then
  plink2 --silent --threads "$THREADS" --gen "$dir/bench.gen" ref-first --sample "$dir/bench.sample" \
    --oxford-single-chr 1 --export bgen-1.2 bits=8 ref-first --out "$dir/bench12_8"
fi
# The traits, for korvaline (FID IID sex t1..t50) and for PLINK 2 (FID IID
# t1..t50); "missing": trait k lacks the individuals whose number is k mod 50
# in the first 2500 (2% each).
traits() { # MISSING(0|1) KORVALINE-FILE PLINK-FILE
  awk -v miss="$1" -v kv="$2" -v pl="$3" 'BEGIN { srand(24) }
    NR == 1 { printf "FID IID sex" >kv; printf "FID IID" >pl
              for (k = 1; k <= 50; k++) { printf " t%d", k >kv; printf " t%d", k >pl }
              print "" >kv; print "" >pl; next }
    { printf "%s %s %s", $1, $2, $3 >kv; printf "%s %s", $1, $2 >pl
      for (k = 1; k <= 50; k++) {
        u1 = rand(); u2 = rand()
        v = sprintf("%.4f", $4 + 3 * sqrt(-2 * log(u1 + 1e-300)) * cos(6.283185307 * u2))
        if (miss && NR - 1 <= 2500 && (NR - 1) % 50 == k % 50) v = "NA"
        printf " %s", v >kv; printf " %s", v >pl
      }
      print "" >kv; print "" >pl }' "$dir/bench.pheno"
}
[ -s "$dir/t50.pheno" ] || traits 0 "$dir/t50.pheno" "$dir/t50.plink"
[ -s "$dir/t50m.pheno" ] || traits 1 "$dir/t50m.pheno" "$dir/t50m.plink"
data=$(realpath "$dir")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cd "$out"

list() { seq -s, -f "t%g" 1 "$1"; }
declare -A geno=([bgen]="--geno $data/bench12_8.bgen --sample $data/bench12_8.sample"
                 [bgzf]="--geno $data/bench.bgzf.gen.gz")
declare -A plink_geno=([bgen]="--bgen $data/bench12_8.bgen ref-first --sample $data/bench12_8.sample"
                       [bgzf]="--gen $data/bench.bgzf.gen.gz ref-first --sample $data/bench.sample --oxford-single-chr 1")
kv() { # FORMAT PHENO TRAITS METHOD OUT
  local sel="--npheno-list $(list "$3")"
  [ "$3" = 1 ] && sel="--npheno t1"
  echo "$BIN --pheno $data/$2.pheno $sel ${geno[$1]} $4 --no-progress --threads $THREADS --out $5"
}
pl() { # FORMAT PHENO OUT
  echo "plink2 --silent --threads $THREADS ${plink_geno[$1]} --pheno $data/$2.plink --glm allow-no-covars --out $3"
}

# "A-wall B-wall A/B-wall A-peak B-peak" (medians) of farm-bench A vs B.
declare -A result
pair() { # KEY A B
  local res
  # shellcheck disable=SC2086  # commands are lists of words
  res=$(farm-bench -n "$RUNS" --timeout 1800 --vs "$3" -- $2 2>&1)
  result[$1]=$(awk '$1 == "A" && $2 == "wall" { aw = $4 } $1 == "B" && $2 == "wall" { bw = $4 }
                    $1 == "A/B" && $2 == "wall" { r = $4 } $1 == "A" && $2 == "peak" { ap = $4 }
                    $1 == "B" && $2 == "peak" { bp = $4 } END { print aw, bw, r, ap, bp }' <<<"$res")
}
field() { awk -v k="$2" '{ print $k }' <<<"${result[$1]}"; }

for f in bgen bgzf; do
  pair "$f.mean50" "$(kv "$f" t50 50 --method-mean all.txt)" "$(kv "$f" t50 1 --method-mean one.txt)"
  for t in 1 50; do
    alone=$(kv "$f" t50 1 --method-mean one.txt)
    # shellcheck disable=SC2086
    ${alone/--npheno t1/--npheno t$t} >/dev/null
    cmp one.txt "all.t$t.txt"
  done
  pair "$f.mean50m" "$(kv "$f" t50m 50 --method-mean allm.txt)" "$(kv "$f" t50m 1 --method-mean onem.txt)"
  pair "$f.plink" "$(kv "$f" t50 50 --method-mean all.txt)" "$(pl "$f" t50 pl)"
  pair "$f.plinkm" "$(kv "$f" t50m 50 --method-mean allm.txt)" "$(pl "$f" t50m plm)"
  pair "$f.mean10" "$(kv "$f" t50 10 --method-mean ten.txt)" "$(kv "$f" t50 1 --method-mean one.txt)"
  pair "$f.ml10" "$(kv "$f" t50 10 --method-ML ml10.txt)" "$(kv "$f" t50 1 --method-ML ml1.txt)"
done

# The first trait's estimates beside PLINK 2's (its A1 allele against
# korvaline's alleleB): beta within 1e-3 of the standard error, standard
# errors within 1e-4 of each other.
agree=$(awk -f "$root/bench/plink_agree.awk" all.t1.txt pl.t1.glm.linear |
  awk '{ printf "%s markers, |beta difference| / se <= %s, relative se difference <= %s %s", $1, $2, $3,
         ($1 > 0 && $2 < 1e-3 && $3 < 1e-4) ? "(agree)" : "(DISAGREE)" }')

row() { # TITLE BGEN-VALUE BGZF-VALUE
  printf '| %-50s | %-16s | %-16s |\n' "$1" "$2" "$3"
}
secs() { printf '%.2f s (%.0f MiB)' "$(field "$1" "$2")" "$(field "$1" "$3")"; }
echo
echo "== 5,000 individuals x 20,000 markers, $THREADS threads, medians of $RUNS pairs; wall time (peak memory)"
row "" "BGEN v1.2 8 bits" "BGZF .gen.gz"
row "---" "---" "---"
row "--method-mean, 1 trait" "$(secs bgen.mean50 2 5)" "$(secs bgzf.mean50 2 5)"
row "--method-mean, 10 traits" "$(secs bgen.mean10 1 4)" "$(secs bgzf.mean10 1 4)"
row "--method-mean, 50 traits" "$(secs bgen.mean50 1 4)" "$(secs bgzf.mean50 1 4)"
row "--method-mean, 50 traits each missing its own 2%" "$(secs bgen.mean50m 1 4)" "$(secs bgzf.mean50m 1 4)"
row "PLINK 2 --glm, 50 traits" "$(secs bgen.plink 2 5)" "$(secs bgzf.plink 2 5)"
row "PLINK 2 --glm, 50 traits each missing its own 2%" "$(secs bgen.plinkm 2 5)" "$(secs bgzf.plinkm 2 5)"
row "--method-ML, 1 trait" "$(secs bgen.ml10 2 5)" "$(secs bgzf.ml10 2 5)"
row "--method-ML, 10 traits" "$(secs bgen.ml10 1 4)" "$(secs bgzf.ml10 1 4)"
row "mean: 50 traits / 1 trait (goal <= 3)" "$(field bgen.mean50 3)" "$(field bgzf.mean50 3)"
row "  each missing its own 2%" "$(field bgen.mean50m 3)" "$(field bgzf.mean50m 3)"
row "mean: 50 traits / PLINK 2 50 traits (goal <= 0.5)" "$(field bgen.plink 3)" "$(field bgzf.plink 3)"
row "  each missing its own 2%" "$(field bgen.plinkm 3)" "$(field bgzf.plinkm 3)"
row "ML: 10 traits / 1 trait (goal <= 10.5)" "$(field bgen.ml10 3)" "$(field bgzf.ml10 3)"
echo
echo "trait t1 beside PLINK 2 (BGZF .gen.gz): $agree"
