#!/usr/bin/env bash
# Cost per marker of the score and maximum-likelihood tests beside the mean
# test, on the benchmark data set of bench/run.sh (same generator, same files).
#
#   bench/methods.sh                 5,000 individuals x 20,000 markers
#   N=2000 M=2000 bench/methods.sh   a smaller set
#   RUNS=3 bench/methods.sh          median of three runs per figure
#   METHODS="score ML call" bench/methods.sh   the tests to time (default: score ML)
#
# Two tables:
# 1. Whole runs of the program: the plain genotype file scanned once per test
#    (normal version only), processor seconds (user + system) of the run, the
#    medians of RUNS runs taken in turn so that a drift of the machine's speed
#    hits every command alike; a run without any test shows what reading,
#    repair and the row cost. Reading dominates the cheap tests, and its noise
#    hides their own cost, hence:
# 2. The tests alone: a small driver linked against the built library loads the
#    first K markers of the same file (default 200) into memory and times each
#    test over them, repeated for at least half a second, so that reading plays
#    no part. The mean test includes its per-marker precomputation.
# Ratios are to --method-mean.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
. bench/common.sh
METHODS=${METHODS:-score ML}
K=${K:-200}

bench_build korvaline korvaline_core bench_gen
bench_data plain

# Processor seconds (user + system, millisecond resolution) of one scan; extra
# arguments select the test.
cpu() {
  local TIMEFORMAT='%3U %3S' t
  t=$( { time "$BIN" --pheno "$DATA/bench.pheno" --npheno trait --geno "$DATA/bench.gen" \
    --no-progress --threads 1 --out "$DATA/methods-out.txt" "$@" >/dev/null 2>&1; } 2>&1 ) ||
    { echo "failed: korvaline $*" >&2; exit 1; }
  awk '{print $1 + $2}' <<<"$t"
}

names=(none mean $METHODS)
declare -A times
for _ in $(seq "$RUNS"); do
  for m in "${names[@]}"; do
    if [ "$m" = none ]; then t=$(cpu); else t=$(cpu "--method-$m"); fi
    times[$m]="${times[$m]:-} $t"
  done
done

declare -A med
for m in "${names[@]}"; do
  # shellcheck disable=SC2086
  med[$m]=$(median ${times[$m]})
done

echo
echo "$N individuals x $M markers (plain file); processor seconds, median of $RUNS run(s)"
printf '%-14s | %9s | %12s | %10s\n' test "run (s)" "per marker" ratio
for m in "${names[@]}"; do
  awk -v name="$m" -v t="${med[$m]}" -v tm="${med[mean]}" -v M="$M" 'BEGIN {
    label = name == "none" ? "(no test)" : "--method-" name
    printf "%-14s | %9.3f | %9.1f us | %9.2fx\n", label, t, 1e6 * t / M, t / tm
  }'
done

# The tests alone, on markers held in memory.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/cost.cpp" <<'CPP'
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "methods.h"

struct marker { dvec p0, p1, p2; ivec calls; double s1 = 0, s2 = 0; };

int main(int argc, char** argv) {
  const int want = std::atoi(argv[3]);
  dvec y;
  {
    std::ifstream ph(argv[1]);
    std::string line, a, b, c, t;
    std::getline(ph, line);
    while (std::getline(ph, line)) {
      std::istringstream ss(line);
      ss >> a >> b >> c >> t;
      y.push_back(std::strtod(t.c_str(), nullptr));
    }
  }
  const int n = static_cast<int>(y.size());
  double mean = 0, syy = 0;
  for (double v : y) mean += v / n;
  for (double& v : y) { v -= mean; syy += v * v; }

  std::vector<marker> ms;
  std::ifstream gf(argv[2]);
  std::string line;
  while (static_cast<int>(ms.size()) < want && std::getline(gf, line)) {
    std::istringstream ss(line);
    std::string f;
    for (int i = 0; i < 5; ++i) ss >> f;
    marker m;
    for (int i = 0; i < n; ++i) {
      double p[3];
      ss >> p[0] >> p[1] >> p[2];
      int k = -1;
      for (int g = 0; g < 3; ++g)
        if (p[g] >= 0.9 && p[g] > p[(g + 1) % 3] && p[g] > p[(g + 2) % 3]) k = g;
      const double s = p[0] + p[1] + p[2];
      if (s > 0) { p[0] /= s; p[1] /= s; p[2] /= s; } else { p[0] = 0.25; p[1] = 0.5; p[2] = 0.25; }
      m.p0.push_back(p[0]); m.p1.push_back(p[1]); m.p2.push_back(p[2]); m.calls.push_back(k);
      m.s1 += p[1]; m.s2 += p[2];
    }
    ms.push_back(std::move(m));
  }
  dvec d(n);
  volatile double sink = 0;
  auto time_it = [&](const char* name, auto&& test) {
    using clk = std::chrono::steady_clock;
    long reps = 0;
    const auto t0 = clk::now();
    double secs = 0;
    do {
      for (const auto& m : ms) sink = sink + test(m);
      ++reps;
      secs = std::chrono::duration<double>(clk::now() - t0).count();
    } while (secs < 0.5);
    std::printf("%s %.6g\n", name, 1e6 * secs / (reps * static_cast<double>(ms.size())));
  };
  time_it("mean", [&](const marker& m) {
    double sxx, b, se, p;
    precompute_mean(m.p1, m.p2, n, m.s1, m.s2, d.data(), &sxx);
    return method_mean(y, d, n, sxx, syy, -2, 0, &b, &se, &p) ? b : 0.0;
  });
  time_it("score", [&](const marker& m) {
    double b, se, p;
    method_score(-2, m.p1, m.p2, y, n, syy, &b, &se, &p);
    return b;
  });
  time_it("ML", [&](const marker& m) {
    int it = 0;
    double b, se, p;
    return method_em(y, m.p0, m.p1, m.p2, n, syy, &it, &b, &se, &p) ? b : 0.0;
  });
  time_it("call", [&](const marker& m) {
    int nc;
    double b, se, p;
    return method_call(y, m.calls, n, -2, 0, &nc, &b, &se, &p) ? b : 0.0;
  });
  std::printf("markers %zu\n", ms.size());
}
CPP
rmath_inc=$(dirname "$(find /usr/include -name Rmath.h -print -quit)")
g++ -std=c++17 -O2 -DMATHLIB_STANDALONE -I"$PWD/src" -I"$rmath_inc" "$work/cost.cpp" \
  "$BUILD/libkorvaline_core.a" -lRmath -lz -llapack -lblas -lm -o "$work/cost"
"$work/cost" "$DATA/bench.pheno" "$DATA/bench.gen" "$K" >"$work/cost.txt"
loaded=$(awk '$1 == "markers" {print $2}' "$work/cost.txt")
echo
echo "the tests alone on the first $loaded markers, held in memory (wall time per marker)"
printf '%-14s | %12s | %10s\n' test "per marker" ratio
awk -v methods="mean $METHODS" 'BEGIN {n = split(methods, want, " ")}
  $1 != "markers" {t[$1] = $2}
  END {
    for (i = 1; i <= n; ++i) {
      m = want[i]
      if (!(m in t)) continue
      printf "%-14s | %9.2f us | %9.1fx\n", "--method-" m, t[m], t[m] / t["mean"]
    }
  }' "$work/cost.txt"
