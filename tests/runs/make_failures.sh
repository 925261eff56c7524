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
