#!/usr/bin/env bash
# Wall time of the mixture analysis at 5,000 individuals.
#
#   fit:   the 50-start EM search for K = 3 components (a run with --mixture 3
#          and no test, less the same run without --mixture);
#   tests: the mixture mean, score and ML tests over 200 markers (a run with the
#          three methods and --mixture 3, less the same run without --mixture
#          and less the fit), per marker.
#
# The phenotype is drawn from a three-component normal mixture; the markers
# carry uncertain genotypes. Usage: bench/mixture.sh [BUILD_DIR] (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bin=$build/korvaline
[ -x "$bin" ] || { echo "build first: make build" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=5000 markers=200

python3 - "$work" $n $markers <<'PY'
import random, sys
work, n, markers = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(5)
with open(f"{work}/pheno.txt", "w") as f:
    f.write("FID IID sex trait\n")
    for i in range(n):
        u = rnd.random()
        y = rnd.gauss(-1.0, 0.6) if u < 0.5 else rnd.gauss(1.0, 0.8) if u < 0.85 else rnd.gauss(3.5, 1.2)
        f.write(f"f{i} i{i} 1 {y:.5f}\n")
with open(f"{work}/geno.txt", "w") as f:
    for m in range(markers):
        q = 0.05 + 0.4 * rnd.random()
        row = [f"22 rs{m} {1000 + m} A G"]
        for _ in range(n):
            g = (rnd.random() < q) + (rnd.random() < q)
            c = 0.6 + 0.4 * rnd.random()
            p = [(1 - c) / 2] * 3
            p[g] = c
            row.append(f"{p[0]:.3f} {p[1]:.3f} {p[2]:.3f}")
        f.write(" ".join(row) + "\n")
PY
head -n 2 "$work/geno.txt" >"$work/one.txt"

wall() {  # seconds of wall time of one quiet run
  local t0 t1
  t0=$(date +%s.%N)
  "$bin" --pheno "$work/pheno.txt" --npheno trait --out "$work/out.txt" --no-progress --threads 1 "$@" >/dev/null
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

base1=$(wall --geno "$work/one.txt")
fit1=$(wall --geno "$work/one.txt" --mixture 3)
basem=$(wall --geno "$work/geno.txt" --method-mean --method-score --method-ML)
mixm=$(wall --geno "$work/geno.txt" --method-mean --method-score --method-ML --mixture 3)
"$bin" --pheno "$work/pheno.txt" --npheno trait --out "$work/out.txt" --no-progress --threads 1 \
  --geno "$work/one.txt" --mixture 3 | grep -E '^#   (lnLik|found on run|pi[0-9])'

printf 'fit, K = 3, N = %d: %.2f s wall\n' $n "$(echo "$fit1 - $base1" | bc -l)"
printf 'mixture mean + score + ML tests: %.2f ms per marker (%d markers)\n' \
  "$(echo "($mixm - $basem - ($fit1 - $base1)) * 1000 / $markers" | bc -l)" $markers
