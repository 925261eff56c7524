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

# Median of the numbers given as arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
