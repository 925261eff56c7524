# shellcheck shell=bash
# Set-up shared by bench/run.sh and bench/methods.sh, sourced from the
# repository root: sizes, build directory, the Release build of the tools and
# the generated data set in bench/data/ (reused while N and M stay).
N=${N:-5000}
M=${M:-20000}
RUNS=${RUNS:-1}
BUILD=${BUILD:-build}
DATA=bench/data
# shellcheck disable=SC2034  # used by the scripts that source this file
BIN=$BUILD/korvaline

# Installs missing packages and builds the named targets.
bench_build() {
  bash scripts/install-deps.sh
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j "$(nproc)" --target "$@" >/dev/null
}

# Generates N individuals x M markers unless the data set of these sizes is
# there: "bench_data plain" needs bench.gen, "bench_data gzip" also makes the
# compressed copy bench.gen.gz and regenerates when that is missing.
bench_data() {
  local gz=$1
  local want=$DATA/bench.gen
  [ "$gz" = gzip ] && want=$DATA/bench.gen.gz
  local stamp=$DATA/bench.size
  mkdir -p "$DATA"
  if [ ! -s "$want" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$N $M" ]; then
    echo "generating $N individuals x $M markers in $DATA/ ..."
    rm -f "$DATA"/bench.*
    "$BUILD/bench/bench_gen" "$DATA" "$N" "$M"
    if [ "$gz" = gzip ]; then
      if command -v pigz >/dev/null; then
        pigz -6 -c "$DATA/bench.gen" >"$DATA/bench.gen.gz"
      else
        gzip -6 -c "$DATA/bench.gen" >"$DATA/bench.gen.gz"
      fi
    fi
    echo "$N $M" >"$stamp"
  fi
}

# The 5,000 individuals x 20,000 markers set of the thread, trait and
# summary-statistics benchmarks in DIR (bench/data/5k): bench.gen, its gzip
# copy bench.gen.gz, bench.pheno and the sample file bench.sample with the
# trait for PLINK 2; made once, with BUILD's bench_gen.
bench_data_5k() {
  local dir=$1 stamp="5000 20000 short complete"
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
}

# Median of the numbers given as arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# The binary and VCF forms of DIR/bench.gen, converted by PLINK 2 (kept while
# DIR/src.stamp is there): src.bgen (BGEN v1.2, 8 bits, zlib), src.bcf and
# src.vcf.gz (GP), src.sample, and src.pheno (the trait by the FID_IID names
# PLINK 2 gives VCF samples). DIR/bench.sample holds the phenotype for PLINK 2.
bench_sources() {
  local dir=$1 threads=${2:-$(nproc)}
  [ -s "$dir/src.stamp" ] && return 0
  echo "converting $dir/bench.gen to BGEN, BCF and VCF.gz ..."
  local p=(plink2 --silent --threads "$threads")
  "${p[@]}" --gen "$dir/bench.gen" ref-first --sample "$dir/bench.sample" --oxford-single-chr 1 \
    --make-pgen --out "$dir/src"
  "${p[@]}" --pfile "$dir/src" --export bgen-1.2 bits=8 ref-first --out "$dir/src"
  "${p[@]}" --pfile "$dir/src" --export bcf vcf-dosage=GP --out "$dir/src"
  "${p[@]}" --pfile "$dir/src" --export vcf bgz vcf-dosage=GP --out "$dir/src"
  awk 'NR == 1 { print "#IID trait"; next } { print $1 "_" $2, $4 }' "$dir/bench.pheno" >"$dir/src.pheno"
  rm -f "$dir"/src.pgen "$dir"/src.pvar "$dir"/src.psam "$dir"/src.log
  echo done >"$dir/src.stamp"
}
