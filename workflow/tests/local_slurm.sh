# A SLURM cluster of one machine for the workflow's tests, made of Debian's
# munge, slurmctld and slurmd: a munge key made here, a slurm.conf written
# into a private folder, both daemons on 127.0.0.1 on free ports, all run as
# the current user (root included). Source this file, then
#
#   slurm_start DIR     starts munged, slurmctld and slurmd with their state,
#                       logs and sockets under DIR and waits for the node;
#                       exports SLURM_CONF, which every client command reads
#   slurm_cancel_jobs   cancels the cluster's jobs and waits for them
#   slurm_stop          the same, then stops the three daemons (by the ids
#                       recorded at their start)
#
# slurm_stop is safe to call at any point, also twice, and does nothing when
# nothing was started: callers run it from an EXIT trap.

slurm_pids=()      # munged slurmctld slurmd, in the order started
slurm_dir=
slurm_node=knode
slurm_partition=korvaline

slurm_log() { echo "# slurm: $*"; }

# Two free TCP ports on the loopback interface.
slurm_free_ports() {
  python3 - <<'PY'
import socket
socks = []
for _ in range(2):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks))
PY
}

# slurm_wait SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds;
# status 1 when SECONDS pass first.
slurm_wait() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

slurm_start() {
  slurm_dir=$1
  local user cpus mem ports ctld_port node_port host
  user=$(id -un)
  host=$(uname -n)
  host=${host%%.*}
  mkdir -p "$slurm_dir"/{munge,state,spool,log}
  chmod 700 "$slurm_dir" "$slurm_dir/munge"

  # munge: a key of our own and a socket in our folder, so that neither the
  # machine's munged nor its key is used or touched.
  mungekey --create --keyfile "$slurm_dir/munge/munge.key" >/dev/null
  chmod 600 "$slurm_dir/munge/munge.key"
  munged --foreground --force --key-file "$slurm_dir/munge/munge.key" \
    --socket "$slurm_dir/munge/munge.socket" --pid-file "$slurm_dir/munge/munged.pid" \
    --log-file "$slurm_dir/log/munged.log" --seed-file "$slurm_dir/munge/munged.seed" \
    </dev/null >>"$slurm_dir/log/munged.out" 2>&1 &
  slurm_pids+=($!)
  slurm_wait 20 test -S "$slurm_dir/munge/munge.socket" || { slurm_log "munged did not start"; return 1; }

  # The node as slurmd sees it; the test needs no more CPUs than this
  # process may run on, and jobs ask for memory up to what the machine has.
  cpus=$(nproc)
  mem=$(slurmd -C | sed -n 's/.*RealMemory=\([0-9]*\).*/\1/p')
  read -r ctld_port node_port < <(slurm_free_ports)
  cat >"$slurm_dir/slurm.conf" <<CONF
ClusterName=korvaline
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$slurm_dir/munge/munge.socket
StateSaveLocation=$slurm_dir/state
SlurmdSpoolDir=$slurm_dir/spool
SlurmctldPidFile=$slurm_dir/slurmctld.pid
SlurmdPidFile=$slurm_dir/slurmd.pid
SlurmctldLogFile=$slurm_dir/log/slurmctld.log
SlurmdLogFile=$slurm_dir/log/slurmd.log
# No cgroups, no accounting database: plain processes and a text file with
# one line per finished job.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$slurm_dir/log/jobcomp.txt
MpiDefault=none
SwitchType=switch/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
ReturnToService=2
# finished jobs stay visible to scontrol for the whole test
MinJobAge=3600
KillWait=5
InactiveLimit=0
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$slurm_node NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$mem State=UNKNOWN
PartitionName=$slurm_partition Nodes=$slurm_node Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$slurm_dir/slurm.conf

  slurmctld -D -i -f "$SLURM_CONF" </dev/null >>"$slurm_dir/log/slurmctld.out" 2>&1 &
  slurm_pids+=($!)
  slurm_wait 30 scontrol ping || { slurm_log "slurmctld did not answer"; slurm_show_logs; return 1; }
  slurmd -D -N "$slurm_node" -f "$SLURM_CONF" </dev/null >>"$slurm_dir/log/slurmd.out" 2>&1 &
  slurm_pids+=($!)
  slurm_wait 60 slurm_node_idle || { slurm_log "node $slurm_node is not idle"; slurm_show_logs; return 1; }
  slurm_log "cluster up: slurmctld on port $ctld_port, node $slurm_node ($cpus CPUs) on port $node_port"
}

slurm_node_idle() { [ "$(sinfo -h -n "$slurm_node" -o %T 2>/dev/null)" = idle ]; }

slurm_show_logs() {
  local f
  for f in "$slurm_dir"/log/*; do
    [ -s "$f" ] || continue
    echo "----- $f (last lines)"
    tail -n 25 "$f"
  done
}

# Cancels every job of the cluster (it has no other users) and waits until
# the controller lists none.
slurm_cancel_jobs() {
  if [ "${#slurm_pids[@]}" -ge 2 ] && kill -0 "${slurm_pids[1]}" 2>/dev/null; then
    scancel --user "$(id -un)" >/dev/null 2>&1 || true
    slurm_wait 30 slurm_no_jobs || slurm_log "jobs still listed after scancel"
  fi
}

slurm_stop() {
  [ "${#slurm_pids[@]}" -gt 0 ] || return 0
  slurm_cancel_jobs
  # slurmd, slurmctld, munged: the reverse order of their start
  local i pid
  for ((i = ${#slurm_pids[@]} - 1; i >= 0; i--)); do
    pid=${slurm_pids[i]}
    kill "$pid" 2>/dev/null || continue
    slurm_wait 15 slurm_gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  slurm_pids=()
}

slurm_no_jobs() { [ -z "$(squeue -h -o %i 2>/dev/null)" ]; }
slurm_gone() { ! kill -0 "$1" 2>/dev/null; }
