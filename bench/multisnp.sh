#!/usr/bin/env bash
# Memory of the multi-marker scan: 1,000 listed markers (100 loci of 10) at
# 5,000 individuals, plus 200 unlisted markers that are read and dropped.
#
# Reports the peak resident set size of the run, that of a baseline run over
# the same files whose loci list names none of their markers (so nothing is
# stored), and the store's own byte count for 1,000 records of 5,000
# individuals as the store reports it (a small driver linked against the
# built library).
#
# Usage: bench/multisnp.sh [BUILD_DIR]   (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bin=$build/korvaline
lib=$build/libkorvaline_core.a
[ -x "$bin" ] && [ -f "$lib" ] || { echo "build first: make build" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package: time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=5000 listed=1000 unlisted=200 per_locus=10

python3 - "$work" $n $listed $unlisted $per_locus <<'EOF'
import random, sys
work, n, listed, unlisted, per = sys.argv[1], *map(int, sys.argv[2:])
rnd = random.Random(11)
with open(f"{work}/pheno.txt", "w") as f:
    f.write("FID IID sex trait\n")
    for i in range(n):
        f.write(f"f{i} i{i} 1 {rnd.gauss(0, 1):.4f}\n")
with open(f"{work}/geno.txt", "w") as f:
    for m in range(listed + unlisted):
        row = [f"22 rs{m} {1000 + m} A G"]
        for _ in range(n):
            a = rnd.random()
            b = rnd.random() * (1 - a)
            row.append(f"{a:.3f} {b:.3f} {max(0.0, 1 - a - b):.3f}")
        f.write(" ".join(row) + "\n")
with open(f"{work}/loci.txt", "w") as f:
    for m in range(listed):
        if m % per == 0:
            f.write(f"\nlocus{m // per}")
        f.write(f" rs{m}")
    f.write("\n")
with open(f"{work}/none.txt", "w") as f:
    f.write("locusX " + " ".join(f"absent{m}" for m in range(listed)) + "\n")
EOF

peak_kb() {  # peak RSS in kB of one run
  /usr/bin/time -v "$bin" --pheno "$work/pheno.txt" --geno "$work/geno.txt" --loci "$work/$1" \
    --method-multiSNP --qqnormal --no-progress --out "$work/out.txt" 2>"$work/time.txt" >/dev/null
  awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$work/time.txt"
}

with_store=$(peak_kb loci.txt)
rows=$(($(wc -l <"$work/out.txt") - 1))
baseline=$(peak_kb none.txt)

cat >"$work/store_bytes.cpp" <<'EOF'
#include <cstdio>
#include <cstdlib>
#include "locus_scan.h"
int main(int argc, char** argv) {
  const int n = std::atoi(argv[1]), records = std::atoi(argv[2]);
  record_store s;
  reset_store(s, n, static_cast<std::size_t>(records));
  marker_data m;
  m.resize(n);
  m.id1 = "22"; m.allele_a = "A"; m.allele_b = "G";
  for (int r = 0; r < records; ++r) {
    m.id2 = "rs" + std::to_string(r);
    m.pos = std::to_string(1000 + r);
    store_record(s, m);
  }
  std::printf("%zu\n", store_bytes(s));
}
EOF
rmath_inc=$(dirname "$(find /usr/include -name Rmath.h -print -quit)")
g++ -std=c++17 -O2 -DMATHLIB_STANDALONE -I"$root/src" -I"$rmath_inc" "$work/store_bytes.cpp" "$lib" \
  -lRmath -lz -llapack -lblas -lm -o "$work/store_bytes"
store=$("$work/store_bytes" $n $listed)

echo "multi-marker store: $listed listed markers x $n individuals ($rows result rows)"
echo "  store bytes (own count)      : $store ($((store / 1048576)) MiB; dosages alone $((listed * n * 8)) bytes)"
echo "  peak RSS, markers stored     : $with_store kB"
echo "  peak RSS, nothing stored     : $baseline kB"
echo "  difference                   : $((with_store - baseline)) kB"
