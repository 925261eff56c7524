#!/usr/bin/env bash
# Genotype files that end in a failure, each as plain text, as one gzip
# member (.gz) and as BGZF blocks (.bgz), made from the example's 100
# records for tests/runs/same_output.sh:
#
#   fields      a blank line after record 20; record 60 lacks its last probability
#   unreadable  record 70 holds the probability 0.5x
#   negative    record 45 holds the probability -0.25
#   long        record 50's second field is 1,100,000 bytes long
#   cut         text: the last line ends after 3 fields;
#               .gz and .bgz: the compressed file loses its last 300 bytes
#   damaged     .gz: the checksum of the one member is wrong;
#               .bgz: the checksum of the fourth block is wrong (no text form)
#   good        .bgz only: the 100 records as bgzip writes them
#   noeof       .bgz only: without the empty block that ends a BGZF file
#   trailing    .bgz only: three bytes after the last block
#   unreadable_damaged  record 70 unreadable in a member whose checksum is
#               wrong: the member is read to its end and the damage reported
#               (no text form)
#
# usage: tests/runs/make_failures.sh DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$1"
mkdir -p "$out"
src="$out/example.gen"
gzip -dc "$root/example/example.gen.gz" >"$src"

# record r's line with awk program text applied to it ($0 and fields).
edit() {  # name record awk-statements
  awk -v r="$2" "NR == r { $3 } { print }" "$src" >"$out/$1.gen"
}
edit fields 60 'NF = NF - 1'
awk 'NR == 21 { print "   " } { print }' "$out/fields.gen" >"$out/fields.tmp" && mv "$out/fields.tmp" "$out/fields.gen"
edit unreadable 70 '$8 = "0.5x"'
edit negative 45 '$6 = "-0.25"'
{
  head -n 49 "$src"
  awk 'NR == 50' "$src" | {
    read -r a b rest
    printf '%s ' "$a"
    head -c 1100000 /dev/zero | tr '\0' a
    printf ' %s\n' "$rest"
  }
  tail -n +51 "$src"
} >"$out/long.gen"
head -n 99 "$src" >"$out/cut.gen"
awk 'NR == 100 { print $1, $2, $3 }' "$src" >>"$out/cut.gen"

for f in fields unreadable negative long; do
  gzip -n -c "$out/$f.gen" >"$out/$f.gen.gz"
  bgzip -c "$out/$f.gen" >"$out/$f.bgz"
done
cut_last() { head -c $(($(stat -c %s "$1") - 300)) "$1" >"$2"; }
gzip -n -c "$src" >"$out/full.gz"
bgzip -c "$src" >"$out/full.bgz"
cut_last "$out/full.gz" "$out/cut.gen.gz"
cut_last "$out/full.bgz" "$out/cut.bgz"
cp "$out/full.bgz" "$out/good.bgz"
head -c $(($(stat -c %s "$out/full.bgz") - 28)) "$out/full.bgz" >"$out/noeof.bgz"
{ cat "$out/full.bgz"; printf 'abc'; } >"$out/trailing.bgz"

# Flips the byte at offset (0-based) of a file in place.
flip() {
  local b
  b=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $((b ^ 0x5a)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# Offset of the checksum of the BGZF block holding uncompressed byte `at`
# (the block's size is in its header at bytes 16 and 17).
bgzf_crc_at() {  # file at
  local off=0 done=0 size bsize isize
  size=$(stat -c %s "$1")
  while [ "$off" -lt "$size" ]; do
    bsize=$(od -An -tu2 -j $((off + 16)) -N2 "$1" | tr -d ' ')
    isize=$(od -An -tu4 -j $((off + bsize + 1 - 4)) -N4 "$1" | tr -d ' ')
    if [ "$2" -lt $((done + isize)) ]; then
      echo $((off + bsize + 1 - 8))
      return
    fi
    done=$((done + isize)); off=$((off + bsize + 1))
  done
  echo "offset $2 beyond the data" >&2
  exit 1
}
cp "$out/full.gz" "$out/damaged.gen.gz"
flip "$out/damaged.gen.gz" $(($(stat -c %s "$out/full.gz") - 8))
cp "$out/full.bgz" "$out/damaged.bgz"
flip "$out/damaged.bgz" "$(bgzf_crc_at "$out/full.bgz" $((3 * 65280 + 10)))"

cp "$out/unreadable.gen.gz" "$out/unreadable_damaged.gen.gz"
flip "$out/unreadable_damaged.gen.gz" $(($(stat -c %s "$out/unreadable.gen.gz") - 8))
cp "$out/unreadable.bgz" "$out/unreadable_damaged.bgz"
at=$(head -n 69 "$out/unreadable.gen" | wc -c)
flip "$out/unreadable_damaged.bgz" "$(bgzf_crc_at "$out/unreadable.bgz" "$at")"
rm -f "$src" "$out/full.gz" "$out/full.bgz"

# The binary and VCF forms of tests/fixtures/sources (40 markers, 20
# individuals), each ending in a failure:
#   bgen_cut      all_v12_8.bgen cut inside marker 27
#   bgen_damaged  a byte of marker 15's compressed probabilities changed
#   bgen_zstd_cut all_v13.bgen (zstd) cut inside its last marker
#   vcf_cut       VCF.gz in blocks of 8 records, cut inside the fourth block
#   vcf_damaged   the same with a byte of the third block's data changed
#   vcf_bad_gp    record 23 holds the GP value 1.5
#   vcf_phred     record 17 holds phred-scaled GP values
#   vcf_columns   record 30 lacks its last sample column
#   bcf_blocks    BCF in blocks of 8 records
#   bcf_cut       the same cut inside the fourth block
#   bcf_damaged   the same with a byte of the third block's data changed
#   bcf_bad_gp    record 23 holds the GP value 1.5
# and at the first marker of chromosome 2 (marker 26), where a scan with
# --pred prepares its traits again:
#   bgen_chr2_damaged  a byte of its compressed probabilities changed
#   vcf_chr2_bad_gp, bcf_chr2_bad_gp  it holds the GP value 1.5
fx="$root/tests/fixtures/sources"
head -c 2500 "$fx/all_v12_8.bgen" >"$out/bgen_cut.bgen"
cp "$fx/all_v12_8.bgen" "$out/bgen_damaged.bgen"
flip "$out/bgen_damaged.bgen" 1400
cp "$fx/all_v12_8.bgen" "$out/bgen_chr2_damaged.bgen"
flip "$out/bgen_chr2_damaged.bgen" 2440
head -c $(($(stat -c %s "$fx/all_v13.bgen") - 40)) "$fx/all_v13.bgen" >"$out/bgen_zstd_cut.bgen"
vcf="$out/all_gp.vcf"
gzip -dc "$fx/all_gp.vcf.gz" >"$vcf"
# BGZF in blocks: header and 8 records, then 8 records a block, each piece
# bgzipped alone and joined without the end-of-file blocks between them.
blocks() {  # text out.vcf.gz
  local t="$1" o="$2" h n i
  h=$(grep -c '^#' "$t")
  n=$(grep -vc '^#' "$t")
  : >"$o"
  for ((i = 0; i < n; i += 8)); do
    # (sed, not a pipe into head, which may end tail with SIGPIPE under pipefail)
    if [ "$i" -eq 0 ]; then sed -n "1,$((h + 8))p" "$t"; else sed -n "$((h + i + 1)),$((h + i + 8))p" "$t"; fi >"$o.piece"
    bgzip -c "$o.piece" >"$o.piece.gz"
    if [ $((i + 8)) -lt "$n" ]; then head -c $(($(stat -c %s "$o.piece.gz") - 28)) "$o.piece.gz" >>"$o"; else cat "$o.piece.gz" >>"$o"; fi
  done
  rm -f "$o.piece" "$o.piece.gz"
}
blocks "$vcf" "$out/vcf_blocks.vcf.gz"
block_start() {  # file k: offset of BGZF block k (0-based)
  local off=0 k=0 bsize
  while [ "$k" -lt "$2" ]; do
    bsize=$(od -An -tu2 -j $((off + 16)) -N2 "$1" | tr -d ' ')
    off=$((off + bsize + 1)); k=$((k + 1))
  done
  echo "$off"
}
head -c $(($(block_start "$out/vcf_blocks.vcf.gz" 3) + 40)) "$out/vcf_blocks.vcf.gz" >"$out/vcf_cut.vcf.gz"
cp "$out/vcf_blocks.vcf.gz" "$out/vcf_damaged.vcf.gz"
flip "$out/vcf_damaged.vcf.gz" $(($(block_start "$out/vcf_blocks.vcf.gz" 2) + 60))
recs() {  # record awk-statement: the VCF with record r's line edited
  awk -F '\t' -v OFS='\t' -v r="$1" '/^#/ { print; next } { n++ } n == r { '"$2"' } { print }' "$vcf"
}
recs 23 '$12 = "0/1:0,1.5,0"' >"$out/bad_gp.vcf"
recs 17 '$14 = "0/1:20,0,30"' >"$out/phred.vcf"
recs 30 'NF = NF - 1' >"$out/columns.vcf"
recs 26 '$12 = "0/1:0,1.5,0"' >"$out/chr2_bad_gp.vcf"
for f in bad_gp phred columns chr2_bad_gp; do blocks "$out/$f.vcf" "$out/vcf_$f.vcf.gz"; done
# BCF in blocks of 8 records: each piece converted alone, then joined block
# by block (bcftools concat --naive).
bcf_blocks() {  # text out.bcf
  local t="$1" o="$2" h n i pieces=()
  h=$(grep -c '^#' "$t")
  n=$(grep -vc '^#' "$t")
  for ((i = 0; i < n; i += 8)); do
    sed -n "1,${h}p; $((h + i + 1)),$((h + i + 8))p" "$t" | bcftools view -Ob -o "$o.$i.bcf" 2>/dev/null
    pieces+=("$o.$i.bcf")
  done
  bcftools concat --naive -Ob -o "$o" "${pieces[@]}" 2>/dev/null
  rm -f "${pieces[@]}"
}
bcf_blocks "$vcf" "$out/bcf_blocks.bcf"
head -c $(($(block_start "$out/bcf_blocks.bcf" 3) + 40)) "$out/bcf_blocks.bcf" >"$out/bcf_cut.bcf"
cp "$out/bcf_blocks.bcf" "$out/bcf_damaged.bcf"
flip "$out/bcf_damaged.bcf" $(($(block_start "$out/bcf_blocks.bcf" 2) + 60))
bcf_blocks "$out/bad_gp.vcf" "$out/bcf_bad_gp.bcf"
bcf_blocks "$out/chr2_bad_gp.vcf" "$out/bcf_chr2_bad_gp.bcf"
rm -f "$vcf" "$out/bad_gp.vcf" "$out/phred.vcf" "$out/columns.vcf" "$out/chr2_bad_gp.vcf"
