#!/usr/bin/env bash
# Runs the main job on the bundled example. Usage: example/run.sh PATH-TO-KORVALINE
# Outputs go to example/out/.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 path-to-korvaline" >&2
  exit 2
fi
bin="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
cd "$(dirname "$0")"
mkdir -p out
"$bin" --pheno example.pheno --npheno bmi --ncovar age --geno example.gen.gz \
  --method-mean --compute-MAF --compute-rSqHat --compute-alphaHat --test-HW \
  --out out/example-results.txt
echo
echo "first lines of out/example-results.txt:"
head -n 6 out/example-results.txt
