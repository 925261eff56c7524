#!/usr/bin/env bash
# Interrupts runs with --copy and --sumstats on long rows at random moments
# and checks what they leave: every results, copy and summary statistics
# file ends on a complete row, every row equals the same row of an
# uninterrupted run, the copy and summary statistics files hold the lines of
# the same markers, the status is 128 + the signal number and standard error
# names the signal and the number of rows kept. A tabix index is never left
# half-written, and is there only beside a complete file.
#   bench/interrupt.sh            (from the repository root)
# Sizes: N individuals (20000), M markers (300), RUNS interruptions per signal
# (50), signals SIGNALS ("TERM INT"); SUFFIX=.gz writes compressed outputs;
# THREADS threads (default: every core). FORMAT=bgen reads the data as a BGEN
# file of chromosome 22 (PLINK 2's export), whose compressed summary
# statistics get a tabix index at the end of the run; FORMAT=gen (the
# default) reads the .gen file, which names no chromosome (no index).
#
# Then runs that wait for their input: the genotype data come through a FIFO
# whose writer stops for PAUSE seconds (3) after PAUSE_AFTER lines (700), on
# FIFO_THREADS threads (8), each run sent SIGTERM at a random moment of its
# first PAUSE seconds; FIFO_RUNS (50) runs for each pair of outputs (results
# and copy, plain or .gz). The copy must hold the lines of exactly the markers
# whose rows the results file holds. FIFO_RUNS=0 leaves this part out.
# BIN=path checks another binary than the build's.
set -euo pipefail
set -m  # background runs get SIGINT like a foreground program would
N=${N:-20000}
M=${M:-300}
RUNS=${RUNS:-50}
SIGNALS=${SIGNALS:-"TERM INT"}
SUFFIX=${SUFFIX:-}
FORMAT=${FORMAT:-gen}
BUILD=${BUILD:-build}
CHECK_BIN=${BIN:-}
source bench/common.sh
BIN=${CHECK_BIN:-$BIN}
bench_build korvaline bench_gen
DIR=$DATA/interrupt
mkdir -p "$DIR"
if [ ! -s "$DIR/bench.gen" ] || [ "$(cat "$DIR/size" 2>/dev/null)" != "$N $M" ]; then
  rm -f "$DIR"/bench.*
  "$BUILD/bench/bench_gen" "$DIR" "$N" "$M"
  echo "$N $M" >"$DIR/size"
fi
case "$FORMAT" in
  gen) geno=(--geno "$DIR/bench.gen") ;;
  bgen)
    if [ ! -s "$DIR/bench22.bgen" ] || [ "$DIR/bench22.bgen" -ot "$DIR/bench.gen" ]; then
      awk 'NR == 1 { print "ID_1 ID_2 missing"; print "0 0 0"; next } { print $1, $2, 0 }' \
        "$DIR/bench.pheno" >"$DIR/bench.sample"
      plink2 --silent --threads 4 --gen "$DIR/bench.gen" ref-first --sample "$DIR/bench.sample" \
        --oxford-single-chr 22 --export bgen-1.2 bits=8 ref-first --out "$DIR/bench22"
    fi
    geno=(--geno "$DIR/bench22.bgen" --sample "$DIR/bench22.sample")
    ;;
  *) echo "FORMAT is gen or bgen" >&2; exit 2 ;;
esac
args=(--pheno "$DIR/bench.pheno" --npheno 1 "${geno[@]}" --method-mean --compute-MAF --no-progress)
[ -z "${THREADS:-}" ] || args+=(--threads "$THREADS")

"$BIN" "${args[@]}" --out "$DIR/ref.out" --copy "$DIR/ref.copy" --sumstats "$DIR/ref.ss" >/dev/null
start=$(date +%s%N)
rm -f "$DIR/ref.ss$SUFFIX.tbi"
"$BIN" "${args[@]}" --out "$DIR/ref.out$SUFFIX" --copy "$DIR/ref.copy$SUFFIX" --sumstats "$DIR/ref.ss$SUFFIX" \
  >/dev/null
ms=$((($(date +%s%N) - start) / 1000000))
ref_index=false
[ ! -e "$DIR/ref.ss$SUFFIX.tbi" ] || ref_index=true
echo "uninterrupted run: ${ms} ms, copy rows of $(head -1 "$DIR/ref.copy" | wc -c) bytes, tabix index: $ref_index"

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
    rm -f "$DIR/out$SUFFIX" "$DIR/copy$SUFFIX" "$DIR/ss$SUFFIX" "$DIR/ss$SUFFIX.tbi"
    "$BIN" "${args[@]}" --out "$DIR/out$SUFFIX" --copy "$DIR/copy$SUFFIX" --sumstats "$DIR/ss$SUFFIX" \
      >/dev/null 2>"$DIR/err" &
    pid=$!
    # A moment anywhere in the run, start-up included.
    sleep "$(awk -v s="$RANDOM" -v ms="$ms" 'BEGIN { srand(s); printf "%.3f", rand() * ms / 1000 }')"
    kill -s "$sig" "$pid" 2>/dev/null || true
    status=0
    wait "$pid" || status=$?
    if [ -n "$SUFFIX" ]; then
      # The decompressed texts are checked.
      rm -f "$DIR/out" "$DIR/copy" "$DIR/ss"
    fi
    # The index: never one cut short, and only beside a complete file.
    index_why=""
    if [ -n "$SUFFIX" ]; then
      for f in out copy ss; do
        [ -e "$DIR/$f$SUFFIX" ] || continue
        if ! gzip -dc "$DIR/$f$SUFFIX" >"$DIR/$f" 2>"$DIR/gzip.err"; then
          index_why="$index_why; $f$SUFFIX ($(stat -c %s "$DIR/$f$SUFFIX") bytes) does not decompress: $(cat "$DIR/gzip.err")"
          cp "$DIR/$f$SUFFIX" "$DIR/damaged-$sig-$i-$f$SUFFIX"
        fi
      done
    fi
    ! ls "$DIR"/ss*.part >/dev/null 2>&1 || index_why="; an index part was left"
    if [ -e "$DIR/ss$SUFFIX.tbi" ]; then
      cmp -s "$DIR/ss$SUFFIX.tbi" "$DIR/ref.ss$SUFFIX.tbi" && cmp -s "$DIR/ss" "$DIR/ref.ss" ||
        index_why="$index_why; an index beside other summary statistics"
    elif [ "$status" -eq 0 ] && $ref_index; then
      index_why="$index_why; no index"
    fi
    if [ "$status" -eq 0 ]; then
      finished=$((finished + 1))
      cmp -s "$DIR/out" "$DIR/ref.out" && cmp -s "$DIR/copy" "$DIR/ref.copy" && cmp -s "$DIR/ss" "$DIR/ref.ss" &&
        [ -z "$index_why" ] || {
        echo "SIG$sig run $i: finished with other results$index_why"
        bad=$((bad + 1))
      }
      continue
    fi
    why="$index_why"
    [ "$status" -eq $((128 + num)) ] || why="$why; status $status"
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
      if [ -s "$DIR/ss" ]; then
        prefix_of "$DIR/ss" "$DIR/ref.ss" $((rows + 1)) || why="$why; summary statistics file"
      fi
    else
      # No results file: the signal came before the outputs were started,
      # and no copy or summary statistics file may be left either.
      rows=0
      want="!
! fatal error : run interrupted by signal [ SIG$sig ]
!               no results were written; any earlier output file was left as it was
!"
      [ "$(cat "$DIR/err")" = "$want" ] || why="$why; message: $(cat "$DIR/err")"
      [ ! -e "$DIR/copy" ] || why="$why; a copy file without a results file"
      [ ! -e "$DIR/ss$SUFFIX" ] || why="$why; a summary statistics file without a results file"
    fi
    if [ -n "$why" ]; then
      echo "SIG$sig run $i: $why"
      bad=$((bad + 1))
    else
      echo "SIG$sig run $i: status $status, $( (wc -l <"$DIR/out" || echo 1) 2>/dev/null | awk '{ print $1 - 1 }') rows"
    fi
  done
done
echo "runs with faults: $bad; runs that finished before the signal: $finished"

FIFO_RUNS=${FIFO_RUNS:-50}
PAUSE=${PAUSE:-3}
PAUSE_AFTER=${PAUSE_AFTER:-700}
FIFO_THREADS=${FIFO_THREADS:-8}
if [ "$FIFO_RUNS" -gt 0 ]; then
  FDIR=$DATA/interrupt_fifo
  mkdir -p "$FDIR"
  if [ ! -s "$FDIR/bench.gen" ] || [ "$(cat "$FDIR/size" 2>/dev/null)" != "2000 1500" ]; then
    rm -f "$FDIR"/bench.*
    "$BUILD/bench/bench_gen" "$FDIR" 2000 1500
    echo "2000 1500" >"$FDIR/size"
  fi
  fargs=(--pheno "$FDIR/bench.pheno" --npheno 1 --method-mean --compute-MAF --no-progress --threads "$FIFO_THREADS")
  "$BIN" "${fargs[@]}" --geno "$FDIR/bench.gen" --out "$FDIR/ref.out" --copy "$FDIR/ref.copy" >/dev/null
  echo "runs waiting on a FIFO that stops for ${PAUSE} s after ${PAUSE_AFTER} lines, SIGTERM, ${FIFO_THREADS} threads:"
  printf '%-12s %-12s %6s %8s %8s %8s\n' results copy runs "0 rows" "some" faults
  for pair in ".gz:" ".gz:.gz" ":.gz" ":"; do
    osuf=${pair%%:*}
    csuf=${pair#*:}
    fbad=0
    zero=0
    some=0
    for ((i = 1; i <= FIFO_RUNS; i++)); do
      rm -f "$FDIR/out$osuf" "$FDIR/copy$csuf"
      # A FIFO of its own for each run: what a stopped writer still sends
      # reaches no later run.
      fifo="$FDIR/fifo.$i"
      rm -f "$fifo"
      mkfifo "$fifo"
      # (A write after the run ended fails quietly instead of raising SIGPIPE.)
      (trap '' PIPE; head -n "$PAUSE_AFTER" "$FDIR/bench.gen"; sleep "$PAUSE"
       tail -n +"$((PAUSE_AFTER + 1))" "$FDIR/bench.gen") >"$fifo" 2>/dev/null &
      feeder=$!
      "$BIN" "${fargs[@]}" --geno "$fifo" --out "$FDIR/out$osuf" --copy "$FDIR/copy$csuf" \
        >/dev/null 2>"$FDIR/err" &
      pid=$!
      sleep "$(awk -v s="$RANDOM" -v p="$PAUSE" 'BEGIN { srand(s); printf "%.3f", rand() * p }')"
      kill -s TERM "$pid" 2>/dev/null || true
      status=0
      wait "$pid" || status=$?
      # The writer and what it started (its own process group, set -m).
      kill -- "-$feeder" 2>/dev/null || true
      wait "$feeder" 2>/dev/null || true
      rm -f "$fifo"
      # The texts, decompressed when compressed.
      gzip -dcf "$FDIR/out$osuf" >"$FDIR/out.text" 2>/dev/null || true
      gzip -dcf "$FDIR/copy$csuf" >"$FDIR/copy.text" 2>/dev/null || true
      why=""
      [ "$status" -eq 143 ] || why="status $status"
      rows=$(($(wc -l <"$FDIR/out.text") - 1))
      [ "$rows" -ge 0 ] || rows=0
      copied=$(wc -l <"$FDIR/copy.text")
      [ "$rows" -eq "$copied" ] || why="$why; $rows rows, $copied copy lines"
      want="!
! fatal error : run interrupted by signal [ SIGTERM ]
!               the results file holds the rows of [ $rows ] markers
!"
      # (No results file: the signal came before the outputs were started.)
      [ -e "$FDIR/out$osuf" ] || want="!
! fatal error : run interrupted by signal [ SIGTERM ]
!               no results were written; any earlier output file was left as it was
!"
      [ "$(cat "$FDIR/err")" = "$want" ] || why="$why; message: $(cat "$FDIR/err")"
      prefix_of "$FDIR/out.text" "$FDIR/ref.out" $((rows + 1)) || why="$why; results file"
      prefix_of "$FDIR/copy.text" "$FDIR/ref.copy" "$copied" || why="$why; copy file"
      if [ -n "$why" ]; then
        echo "results out$osuf copy$csuf run $i: $why"
        fbad=$((fbad + 1))
      elif [ "$rows" -eq 0 ]; then
        zero=$((zero + 1))
      else
        some=$((some + 1))
      fi
    done
    printf '%-12s %-12s %6s %8s %8s %8s\n' "out$osuf" "copy$csuf" "$FIFO_RUNS" "$zero" "$some" "$fbad"
    bad=$((bad + fbad))
  done
fi
echo "runs with faults, all parts: $bad"
[ "$bad" -eq 0 ]
