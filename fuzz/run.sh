#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs them, all at once:
#
#   fuzz/run.sh SECONDS [TARGET...]   each target for SECONDS seconds
#   fuzz/run.sh --runs N [TARGET...]  each target for N runs after its seeds
#
# Seeds come from tests/fixtures (written to build-fuzz/seeds/ at every run);
# timed runs grow the corpora kept in build-fuzz/corpus/, short runs start
# from the seeds alone; crash inputs go to
# build-fuzz/artifacts/TARGET/, each target's log to build-fuzz/logs/.
# Exit status 1 when any target found a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=${FUZZ_BUILD:-$root/build-fuzz}

usage() { echo "usage: $0 SECONDS [TARGET...] | $0 --runs N [TARGET...]" >&2; exit 2; }
[ $# -ge 1 ] || usage
if [ "$1" = "--runs" ]; then
  [ $# -ge 2 ] || usage
  limit=(-runs="$2"); shift 2
  corpus=$out/smoke-corpus   # a short run starts from the seeds alone
  rm -rf "$corpus"
else
  limit=(-max_total_time="$1"); shift
  corpus=$out/corpus
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_pheno fuzz_geno fuzz_mix_hint fuzz_loci fuzz_vcf fuzz_bgen)

bash scripts/install-deps.sh   # clang and its libFuzzer runtime, when missing

cmake -S . -B "$out" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALINE_FUZZ=ON -DKORVALINE_TESTS=OFF >/dev/null
cmake --build "$out" -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" --target "${targets[@]}" >/dev/null

# Seeds: the fixtures in each target's input format.
fx=$root/tests/fixtures
seeds=$out/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{fuzz_pheno,fuzz_geno,fuzz_mix_hint,fuzz_loci,fuzz_vcf,fuzz_bgen}
i=0
for f in "$fx"/pheno/*.pheno "$fx"/*_pheno.txt "$fx"/scan/pheno.txt; do
  for opts in "1" "2 c=1 m=-9 x=I3 x=F2" "1 o" "y c=sex"; do
    { printf '%s\n' "$opts"; cat "$f"; } > "$seeds/fuzz_pheno/$((i++))"
  done
done
for f in "$fx"/*_geno.txt "$fx"/*_geno_a.txt "$fx"/*_geno_b.txt "$fx"/scan/geno.txt; do
  p=${f%_geno*.txt}_pheno.txt
  [ "$f" = "$fx/scan/geno.txt" ] && p=$fx/scan/pheno.txt
  n=$(( $(wc -l < "$p") - 1 ))
  b0=$(printf '\\%03o' $(( (n - 1) % 16 )))
  for mask in '\377' '\125'; do
    { printf "$b0$mask"; cat "$f"; } > "$seeds/fuzz_geno/$((i++))"
    { printf "$b0$mask"; gzip -c < "$f"; } > "$seeds/fuzz_geno/$((i++))"
  done
done
# The scan fixture's records in six text fields (chromosome, id, rsid,
# position, alleles), as PLINK 2's --export oxford-v2 writes them.
n=$(( $(wc -l < "$fx/scan/pheno.txt") - 1 ))
b0=$(printf '\\%03o' $(( (n - 1) % 16 )))
for mask in '\377' '\125'; do
  { printf "$b0$mask"; awk '{ $2 = $2 " " $2 } 1' "$fx/scan/geno.txt"; } > "$seeds/fuzz_geno/$((i++))"
done
printf '\002pi1 = 0.3 mu1 <- -1 sigma1 0.8\npi2 0.7\nmu2 = 2 sigma2 = 0.5;\n' > "$seeds/fuzz_mix_hint/1"
printf '\001# a comment\npi1=0.3 0.4 mu1 1e-3 sigma1 <- 2,\n' > "$seeds/fuzz_mix_hint/2"
printf '\003pi1 1 mu1 0 sigma1 1 pi2 1 mu2 1 sigma2 1 pi3 1 mu3 2 sigma3 1 pick music\n' > "$seeds/fuzz_mix_hint/3"
cp "$fx"/loci_list.txt "$seeds/fuzz_loci/1"
printf 'rs1 rs2 locusA rs3 rs4\n' > "$seeds/fuzz_loci/2"
printf 'locusA rs1 locusB rs2 locusA rs3\nlocus locusC\n' > "$seeds/fuzz_loci/3"
# VCF/BCF: the fixtures (text, bgzipped, BCF) under each field choice and two
# sample masks, and small texts with haploid, GT-only and multi-allelic calls.
for f in "$fx"/vcf/base.vcf "$fx"/vcf/*.vcf.gz "$fx"/vcf/*.bcf; do
  for opts in '\000\377' '\005\125' '\012\003'; do
    { printf "$opts"; cat "$f"; } > "$seeds/fuzz_vcf/$((i++))"
  done
done
hdr='##fileformat=VCFv4.3\n##FORMAT=<ID=GT,Number=1,Type=String,Description="g">\n##FORMAT=<ID=GP,Number=G,Type=Float,Description="p">\n##FORMAT=<ID=DS,Number=A,Type=Float,Description="d">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB\tC\n'
printf "\004\377$hdr"'X\t5\t.\tA\tG\t.\t.\t.\tGT:GP:DS\t1:0.2,0.8:0.8\t0/1:0.1,0.8,0.1:1\t./.:.:.\nX\t9\trs2\tC\tT,G\t.\t.\t.\tGT\t0/2\t1\t.\n' > "$seeds/fuzz_vcf/$((i++))"
printf "\002\006$hdr"'1\t5\trs1\tA\tG\t.\t.\t.\tGT:DS\t1:0.5\t1/1:1.5\t0|1\n1\t7\trs3\tA\tG\t.\t.\t.\tGT\t0\t0/0\t1/1\n' > "$seeds/fuzz_vcf/$((i++))"
for f in "$fx"/bgen/*.bgen; do
  for mask in '\377' '\125'; do
    { printf "$mask"; cat "$f"; } > "$seeds/fuzz_bgen/$((i++))"
  done
done

mkdir -p "$out/logs"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$corpus/$t" "$out/artifacts/$t"
  LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0 "$out/fuzz/$t" "${limit[@]}" -max_len=16384 -timeout=20 -rss_limit_mb=2048 -close_fd_mask=3 \
      -print_final_stats=1 -artifact_prefix="$out/artifacts/$t/" \
      "$corpus/$t" "$seeds/$t" > "$out/logs/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for k in "${!targets[@]}"; do
  t=${targets[$k]}
  if wait "${pids[$k]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/logs/$t.log" | grep -o '[0-9]*$' || true)
    echo "fuzz $t: ok, ${runs:-?} runs"
  else
    echo "fuzz $t: FAILED (see $out/logs/$t.log and $out/artifacts/$t/)" >&2
    tail -n 40 "$out/logs/$t.log" >&2
    status=1
  fi
done
exit $status
