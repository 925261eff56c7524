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
"$bin" --pheno example.pheno --npheno bmi --ncovar age --out out/example-results.txt
