#!/usr/bin/env bash
# Interrupts runs with --copy on long rows at random moments and checks what
# they leave: every results and copy file ends on a complete row, every row
# equals the same row of an uninterrupted run, the copy file holds the lines
# of the same markers, the status is 128 + the signal number and standard
# error names the signal and the number of rows kept.
#   bench/interrupt.sh            (from the repository root)
# Sizes: N individuals (20000), M markers (300), RUNS interruptions per signal
# (50), signals SIGNALS ("TERM INT"); SUFFIX=.gz writes compressed outputs.
set -euo pipefail
set -m  # background runs get SIGINT like a foreground program would
N=${N:-20000}
M=${M:-300}
RUNS=${RUNS:-50}
SIGNALS=${SIGNALS:-"TERM INT"}
SUFFIX=${SUFFIX:-}
BUILD=${BUILD:-build}
BIN=$BUILD/korvaline
source bench/common.sh
bench_build korvaline bench_gen
DIR=$DATA/interrupt
mkdir -p "$DIR"
if [ ! -s "$DIR/bench.gen" ] || [ "$(cat "$DIR/size" 2>/dev/null)" != "$N $M" ]; then
  rm -f "$DIR"/bench.*
  "$BUILD/bench/bench_gen" "$DIR" "$N" "$M"
  echo "$N $M" >"$DIR/size"
fi
args=(--pheno "$DIR/bench.pheno" --npheno 1 --geno "$DIR/bench.gen" --method-mean --compute-MAF --no-progress)

"$BIN" "${args[@]}" --out "$DIR/ref.out" --copy "$DIR/ref.copy" >/dev/null
start=$(date +%s%N)
"$BIN" "${args[@]}" --out "$DIR/ref.out$SUFFIX" --copy "$DIR/ref.copy$SUFFIX" >/dev/null
ms=$((($(date +%s%N) - start) / 1000000))
echo "uninterrupted run: ${ms} ms, copy rows of $(head -1 "$DIR/ref.copy" | wc -c) bytes"

# True when file $1 is the first lines of file $2, ending on a complete line,
# and holds $3 lines.
prefix_of() {
  local size
  size=$(stat -c %s "$1")
  [ "$(wc -l <"$1")" -eq "$3" ] || return 1
  [ "$size" -eq 0 ] || [ "$(tail -c 1 "$1" | od -An -c | tr -d ' ')" = '\n' ] || return 1
  cmp -s -n "$size" "$1" "$2"
}

bad=0
finished=0
for sig in $SIGNALS; do
  num=$(kill -l "$sig")
  for ((i = 1; i <= RUNS; i++)); do
    rm -f "$DIR/out$SUFFIX" "$DIR/copy$SUFFIX"
    "$BIN" "${args[@]}" --out "$DIR/out$SUFFIX" --copy "$DIR/copy$SUFFIX" >/dev/null 2>"$DIR/err" &
    pid=$!
    # A moment anywhere in the run, start-up included.
    sleep "$(awk -v s="$RANDOM" -v ms="$ms" 'BEGIN { srand(s); printf "%.3f", rand() * ms / 1000 }')"
    kill -s "$sig" "$pid" 2>/dev/null || true
    status=0
    wait "$pid" || status=$?
    if [ -n "$SUFFIX" ]; then
      # The decompressed texts are checked.
      rm -f "$DIR/out" "$DIR/copy"
      [ ! -e "$DIR/out$SUFFIX" ] || gzip -dc "$DIR/out$SUFFIX" >"$DIR/out"
      [ ! -e "$DIR/copy$SUFFIX" ] || gzip -dc "$DIR/copy$SUFFIX" >"$DIR/copy"
    fi
    if [ "$status" -eq 0 ]; then
      finished=$((finished + 1))
      cmp -s "$DIR/out" "$DIR/ref.out" && cmp -s "$DIR/copy" "$DIR/ref.copy" || {
        echo "SIG$sig run $i: finished with other results"
        bad=$((bad + 1))
      }
      continue
    fi
    why=""
    [ "$status" -eq $((128 + num)) ] || why="status $status"
    if [ -e "$DIR/out" ]; then
      rows=$(($(wc -l <"$DIR/out") - 1))
      [ "$rows" -ge 0 ] || rows=0
      want="!
! fatal error : run interrupted by signal [ SIG$sig ]
!               the results file holds the rows of [ $rows ] markers
!"
      [ "$(cat "$DIR/err")" = "$want" ] || why="$why; message: $(cat "$DIR/err")"
      if [ -s "$DIR/out" ]; then
        prefix_of "$DIR/out" "$DIR/ref.out" $((rows + 1)) || why="$why; results file"
      fi
      if [ -e "$DIR/copy" ]; then
        prefix_of "$DIR/copy" "$DIR/ref.copy" "$rows" || why="$why; copy file"
      fi
    fi
    # (No results file: the signal came before the outputs were opened.)
    if [ -n "$why" ]; then
      echo "SIG$sig run $i: $why"
      bad=$((bad + 1))
    else
      echo "SIG$sig run $i: status $status, $(($(wc -l <"$DIR/out" 2>/dev/null || echo 1) - 1)) rows"
    fi
  done
done
echo "runs with faults: $bad; runs that finished before the signal: $finished"
[ "$bad" -eq 0 ]
