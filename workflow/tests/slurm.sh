#!/usr/bin/env bash
# The workflow on a real SLURM cluster of one machine (workflow/tests/local_slurm.sh):
#
#   workflow/tests/slurm.sh BUILD_DIR        (make test-workflow runs it)
#
# Two genotype files in three chunks each go through workflow/profiles/slurm,
# every split and scan step a batch job of its own, each scan on two CPUs and
# two threads. Checked:
#   1. the merged results equal, byte for byte, one plain korvaline run over
#      both files, although the first attempt at one chunk is cancelled with
#      scancel while it runs, after leaving half of its results behind:
#      Snakemake must see the cancelled job, remove its output and submit it
#      again;
#   2. a second run with nothing changed submits no job.
# Every daemon and job it started is stopped on the way out, whatever the way.
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
korvaline=$build/korvaline
for tool in "$korvaline" "$build/korvaline-plot"; do
  [ -x "$tool" ] || { echo "missing $tool: build first (make build)" >&2; exit 1; }
done
for tool in snakemake munged mungekey slurmctld slurmd sbatch scancel squeue scontrol; do
  command -v "$tool" >/dev/null ||
    { echo "missing $tool: run scripts/install-deps.sh --for workflow" >&2; exit 1; }
done
# Snakemake's SLURM executor reads USER, which a CI job need not set.
export USER=${USER:-$(id -un)}

# shellcheck source=workflow/tests/local_slurm.sh
source "$source_dir/workflow/tests/local_slurm.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/korvaline-slurm.XXXXXX")
snakemake_pid=
passed=0
failed=0
stop_workflow() {
  if [ -n "$snakemake_pid" ] && kill -0 "$snakemake_pid" 2>/dev/null; then
    # Stopped, Snakemake submits nothing more but waits for its running jobs.
    kill "$snakemake_pid" 2>/dev/null || true
    slurm_cancel_jobs
    slurm_wait 30 slurm_gone "$snakemake_pid" || kill -KILL "$snakemake_pid" 2>/dev/null || true
    wait "$snakemake_pid" 2>/dev/null || true
  fi
  snakemake_pid=
}
finish() {
  local status=$?
  stop_workflow
  slurm_stop
  # kept after a failure, not after an interruption
  if [ "$failed" -eq 0 ] && { [ "$status" -eq 0 ] || [ "$status" -gt 128 ]; }; then
    rm -rf "$tmp"
  else
    echo "# kept $tmp for a look (cluster logs in $tmp/cluster/log)"
  fi
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    echo "slurm-workflow: stopped early (status $status)"
  else
    echo "slurm-workflow: $passed passed, $failed failed"
  fi
}
trap finish EXIT
trap 'echo "slurm.sh: line $LINENO: status $?" >&2' ERR
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

ok() { echo "ok - $*"; passed=$((passed + 1)); }
not_ok() { echo "not ok - $*"; failed=$((failed + 1)); }
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then ok "$what"; else not_ok "$what"; fi
}

slurm_start "$tmp/cluster"

# The inputs: the example's 100 markers as two files, one gzip-compressed.
work=$tmp/work
mkdir -p "$work"
zcat "$source_dir/example/example.gen.gz" >"$tmp/all.gen"
head -n 50 "$tmp/all.gen" | gzip -c >"$work/a.gen.gz"
tail -n +51 "$tmp/all.gen" >"$work/b.gen"
options="--npheno bmi --ncovar age --method-mean --method-score --compute-MAF --no-progress"
chunks=3
scan_threads=2

# korvaline as the jobs see it: the first attempt at chunk b.2 writes half
# of its results, then waits to be cancelled.
stall_mark=$tmp/stalled-job
cat >"$tmp/korvaline-stalling" <<SH
#!/usr/bin/env bash
out=
prev=
for a in "\$@"; do [ "\$prev" = --out ] && out=\$a; prev=\$a; done
case "\$out" in
  */chunks/b.2.out)
    if [ ! -e '$stall_mark' ]; then
      '$korvaline' "\$@" || exit
      head -c "\$((\$(wc -c <"\$out") / 2))" "\$out" >"\$out.half" && mv "\$out.half" "\$out"
      echo "\$SLURM_JOB_ID" >'$stall_mark.new' && mv '$stall_mark.new' '$stall_mark'
      exec sleep 600
    fi
    ;;
esac
exec '$korvaline' "\$@"
SH
chmod +x "$tmp/korvaline-stalling"

cat >"$work/config.yaml" <<YAML
pheno: $source_dir/example/example.pheno
options: "$options"
geno:
  - $work/a.gen.gz
  - $work/b.gen
chunks: $chunks
scan_threads: $scan_threads
outdir: out
name: scan
chr_column: id1
build_dir: no-build
korvaline: $tmp/korvaline-stalling
korvaline_plot: $build/korvaline-plot
YAML

# shellcheck disable=SC2086
"$korvaline" --pheno "$source_dir/example/example.pheno" $options \
  --geno "$work/a.gen.gz" --geno "$work/b.gen" --out "$tmp/one-run.out" >"$tmp/one-run.log" 2>&1

run_workflow() {  # run_workflow LOG: the workflow through the profile, in the background
  snakemake --snakefile "$source_dir/workflow/Snakefile" --directory "$work" \
    --configfile "$work/config.yaml" --profile "$source_dir/workflow/profiles/slurm" \
    </dev/null >"$1" 2>&1 &
  snakemake_pid=$!
}
wait_workflow() {  # wait_workflow SECONDS: its exit status, 124 when it takes longer
  local deadline=$((SECONDS + $1)) status=0
  while kill -0 "$snakemake_pid" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || { stop_workflow; return 124; }
    sleep 0.2
  done
  wait "$snakemake_pid" || status=$?
  snakemake_pid=
  return "$status"
}
finished_jobs() {
  [ -e "$tmp/cluster/log/jobcomp.txt" ] || { echo 0; return; }
  grep -c '^JobId=' "$tmp/cluster/log/jobcomp.txt" || true
}
submitted() { grep -c 'has been submitted with SLURM jobid' "$1" || true; }

# Run 1, with the stalled chunk cancelled while it runs.
start=$SECONDS
run_workflow "$tmp/run1.log"
stalled_or_ended() { [ -e "$stall_mark" ] || ! kill -0 "$snakemake_pid" 2>/dev/null; }
if slurm_wait 300 stalled_or_ended && [ -e "$stall_mark" ]; then
  stalled=$(cat "$stall_mark")
  check "the stalled chunk runs as SLURM job $stalled" \
    test "$(squeue -h -j "$stalled" -o %T 2>/dev/null)" = RUNNING
  scancel "$stalled"
else
  stalled=
  not_ok "the chunk meant to stall did not start (in 300 s, or before Snakemake ended)"
fi
status=0
wait_workflow 600 || status=$?
check "the first run ends well (status $status, $((SECONDS - start)) s)" test "$status" -eq 0
check "merged results equal one korvaline run" cmp "$work/out/scan.out" "$tmp/one-run.out"
for picture in qq manhattan; do
  check "the $picture plot was drawn" test -s "$work/out/scan.$picture.png"
done
# 2 split jobs, 2 x 3 scan jobs and the second attempt at the cancelled one
expected=$((2 + 2 * chunks + 1))
check "the first run submitted $expected jobs" test "$(submitted "$tmp/run1.log")" -eq "$expected"
check "the scheduler finished $expected jobs" test "$(finished_jobs)" -eq "$expected"
if [ -n "$stalled" ]; then
  check "job $stalled ended cancelled, every other one completed" \
    test "$(grep -c 'JobState=CANCELLED' "$tmp/cluster/log/jobcomp.txt")" -eq 1 -a \
    "$(grep -c 'JobState=COMPLETED' "$tmp/cluster/log/jobcomp.txt")" -eq $((expected - 1)) -a \
    "$(grep "^JobId=$stalled " "$tmp/cluster/log/jobcomp.txt" | grep -c 'JobState=CANCELLED')" -eq 1
  check "Snakemake saw job $stalled cancelled and submitted its chunk again" \
    test "$(grep -c "SLURM-job '$stalled' failed, SLURM status is: 'CANCELLED'" "$tmp/run1.log")" -eq 1 -a \
    "$(grep -c '^Trying to restart job' "$tmp/run1.log")" -eq 1
fi
scan_jobs=$(grep -c 'Name=snakejob_scan_' "$tmp/cluster/log/jobcomp.txt" || true)
check "every scan job had $scan_threads CPUs" test "$scan_jobs" -eq $((2 * chunks + 1)) -a \
  "$(grep 'Name=snakejob_scan_' "$tmp/cluster/log/jobcomp.txt" | grep -c " ProcCnt=$scan_threads ")" -eq "$scan_jobs"
check "every chunk was scanned on $scan_threads threads" \
  test "$(grep -l -- "--threads $scan_threads\$" "$work"/out/logs/[ab].*.log | wc -l)" -eq $((2 * chunks))
check "no job is left in the queue" slurm_no_jobs

# Run 2: nothing changed, nothing to submit.
before=$(finished_jobs)
start=$SECONDS
run_workflow "$tmp/run2.log"
status=0
wait_workflow 300 || status=$?
check "the second run ends well (status $status, $((SECONDS - start)) s)" test "$status" -eq 0
check "the second run has nothing to do" grep -q "Nothing to be done" "$tmp/run2.log"
check "the second run submitted no job" test "$(submitted "$tmp/run2.log")" -eq 0 -a "$(finished_jobs)" -eq "$before"
check "merged results unchanged" cmp "$work/out/scan.out" "$tmp/one-run.out"

if [ "$failed" -gt 0 ]; then
  for log in run1 run2; do
    [ -e "$tmp/$log.log" ] && { echo "----- $log.log (last lines)"; tail -n 40 "$tmp/$log.log"; }
  done
  slurm_show_logs
  exit 1
fi
