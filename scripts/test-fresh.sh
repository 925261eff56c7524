#!/usr/bin/env bash
# The README's first two commands on a fresh Debian machine: builds a Debian
# root with debootstrap, copies a clean clone of the current commit into it
# and runs `make demo` then `make test` there as root (chroot), checking
# that both exit 0, and prints how long each took.
#
#   scripts/test-fresh.sh [--rebuild] [--keep]
#
#   --rebuild  build the cached base root again (a cold run)
#   --keep     leave the run's root in place afterwards (for a look inside)
#
# The base root (minbase, with g++, cmake and make added, as a fresh machine
# has them) is cached outside the clone in FRESH_CACHE (default
# /var/cache/korvaline-fresh) and is never changed by a run: each run works in
# a copy. It is built again when its suite, mirror, packages or the host's apt
# sources change. The root fetches its packages through the host's own apt
# configuration (its sources lists and any proxy or Acquire settings), and
# debootstrap through the host's Debian mirror (FRESH_MIRROR overrides it).
# The logs of the two commands go to FRESH_LOGS (default build-fresh/).
# JOBS, when set, is passed into the root: the parallel jobs of the two
# commands there (by default every core of the machine).
# Needs root; scripts/install-deps.sh --for fresh installs debootstrap and git.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
suite=bookworm
base_packages=g++,cmake,make
cache="${FRESH_CACHE:-/var/cache/korvaline-fresh}"
logs="$(realpath -m "${FRESH_LOGS:-$root/build-fresh}")"
rebuild=false
keep=false
for a in "$@"; do
  case "$a" in
    --rebuild) rebuild=true ;;
    --keep) keep=true ;;
    *) echo "usage: $0 [--rebuild] [--keep]" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "the fresh-machine test runs as root (debootstrap, mount, chroot)" >&2; exit 2; }
for c in debootstrap git chroot mount umount flock setsid; do
  command -v "$c" >/dev/null || { echo "$c is missing: scripts/install-deps.sh --for fresh" >&2; exit 2; }
done

# The host's sources: one-line .list files and deb822 .sources files.
host_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && echo "$f"
  done
  return 0
}
# The host's apt settings that a root needs to reach the same mirror: proxies,
# and whatever else is said about fetching (Acquire::...).
host_apt_conf() {
  local f
  for f in /etc/apt/apt.conf /etc/apt/apt.conf.d/*; do
    [ -f "$f" ] && grep -qiE '^[[:space:]]*Acquire' "$f" && echo "$f"
  done
  return 0
}
# The host's mirror of the Debian archive for $suite: the first source whose
# suites include it.
host_mirror() {
  local f
  while read -r f; do
    case "$f" in
      *.sources)
        awk -v s="$suite" '
          /^[[:space:]]*$/ { if (uri != "" && hit) exit; uri = ""; hit = 0; next }
          tolower($1) == "uris:" { uri = $2 }
          tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == s) hit = 1 }
          END { if (uri != "" && hit) print uri }' "$f"
        ;;
      *)
        awk -v s="$suite" '$1 == "deb" {
            i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
            if ($(i + 1) == s) { print $i; exit } }' "$f"
        ;;
    esac
  done < <(host_sources) | head -n 1
}

mirror="${FRESH_MIRROR:-$(host_mirror)}"
[ -n "$mirror" ] || { echo "no Debian $suite source in the host's apt sources: set FRESH_MIRROR" >&2; exit 2; }

mkdir -p "$cache" "$logs"
base="$cache/base-$suite"
# What the base was built from: built again when any of it changes.
want_stamp="$( { echo "$suite $base_packages $mirror"; host_sources | xargs cat; } | sha256sum | cut -d' ' -f1)"

# The base is built once, under a lock, and replaced whole.
exec 9>"$cache/lock"
flock 9
start=$(date +%s)
if $rebuild || [ "$(cat "$base.stamp" 2>/dev/null)" != "$want_stamp" ] || [ ! -x "$base/usr/bin/g++" ]; then
  echo "building the base root in $base (debootstrap --variant=minbase $suite, with $base_packages)"
  rm -rf --one-file-system "$base.new" "$base" "$base.stamp"
  if ! debootstrap --variant=minbase --include="$base_packages" "$suite" "$base.new" "$mirror" \
      >"$logs/debootstrap.log" 2>&1; then
    echo "debootstrap failed: $logs/debootstrap.log" >&2
    tail -n 20 "$logs/debootstrap.log" >&2
    exit 1
  fi
  # Its downloaded packages are not part of a fresh machine.
  rm -rf "$base.new"/var/cache/apt/archives/*.deb
  mv "$base.new" "$base"
  echo "$want_stamp" >"$base.stamp"
  base_state=cold
else
  base_state=warm
fi
base_time=$(( $(date +%s) - start ))

# Every process whose root is the root DIR, whatever its process group: apt
# runs dpkg in a session of its own (on a terminal it makes), and a daemon
# leaves its parent's group.
root_pids() {  # root_pids DIR
  local p r
  for p in /proc/[0-9]*; do
    r="$(readlink "$p/root" 2>/dev/null)" || continue
    [ "$r" = "$1" ] && echo "${p#/proc/}"
  done
  return 0
}
stop_root_pids() {  # stop_root_pids DIR
  local sig i pids
  for sig in TERM KILL; do
    pids="$(root_pids "$1")"
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086  # one word per process
    kill -"$sig" $pids 2>/dev/null || true
    for i in $(seq 50); do [ -n "$(root_pids "$1")" ] || return 0; sleep 0.2; done
  done
}

# The roots of earlier runs that were killed before they could remove
# theirs (runs hold the lock to the end, so none is in use now): what still
# runs or is mounted in them is ended first.
for d in "$cache"/run.*; do
  [ -d "$d" ] || continue
  d="$(realpath "$d")"
  stop_root_pids "$d"
  awk -v d="$d/" 'index($5, d) == 1 { print $5 }' /proc/self/mountinfo | sort -r |
    while read -r m; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
  grep -q " $d/" /proc/self/mountinfo || rm -rf --one-file-system "$d"
done

# The run's root: a copy of the base (on the same file system as the cache).
run="$(realpath "$(mktemp -d "$cache/run.XXXXXX")")"
mounts=()
child=""
cleanup() {
  local i m
  # A command still running in the root (the run was interrupted) ends
  # first, with everything it started, in its process group or not.
  if [ -n "$child" ] && kill -0 -- "-$child" 2>/dev/null; then
    kill -TERM -- "-$child" 2>/dev/null || true
    for i in $(seq 50); do kill -0 -- "-$child" 2>/dev/null || break; sleep 0.2; done
    kill -KILL -- "-$child" 2>/dev/null || true
    for i in $(seq 50); do kill -0 -- "-$child" 2>/dev/null || break; sleep 0.2; done
    wait "$child" 2>/dev/null || true
  fi
  stop_root_pids "$run"
  for (( i = ${#mounts[@]} - 1; i >= 0; i-- )); do
    m="${mounts[$i]}"
    umount -R "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
  done
  # Never remove a tree that still has anything mounted in it (/dev above all).
  if grep -q " $run/" /proc/self/mountinfo; then
    echo "left $run in place: something is still mounted in it" >&2
  elif $keep; then
    echo "the run's root is kept in $run"
  else
    rm -rf --one-file-system "$run"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
start=$(date +%s)
cp -a "$base/." "$run/"

# apt inside the root as on the host; names resolved as on the host.
rm -f "$run"/etc/apt/sources.list "$run"/etc/apt/sources.list.d/*
while read -r f; do cp "$f" "$run$f"; done < <(host_sources)
while read -r f; do cp "$f" "$run$f"; done < <(host_apt_conf)
cp -L /etc/resolv.conf "$run/etc/resolv.conf"
[ -f /etc/hosts ] && cp /etc/hosts "$run/etc/hosts"

# A clean clone of the current commit: no build trees, no uncommitted files.
commit="$(git -C "$root" rev-parse HEAD)"
git clone -q --no-hardlinks "$root" "$run/root/korvaline"
git -C "$run/root/korvaline" checkout -q --detach "$commit"
copy_time=$(( $(date +%s) - start ))

mount_in() {  # mount_in TARGET MOUNT-ARGS...
  local t="$run$1"
  shift
  mkdir -p "$t"
  mount "$@" "$t"
  mounts+=("$t")
}
mount_in /proc -t proc proc
mount_in /dev --bind /dev
mount_in /dev/pts -t devpts devpts -o newinstance,ptmxmode=0666
mount_in /dev/shm -t tmpfs tmpfs
mount_in /sys -t sysfs sysfs -o ro
# The host's control groups, as every booted machine has them: SLURM's node
# daemon (started by the workflow test of make test) refuses to run without.
if [ -d /sys/fs/cgroup ] && grep -q ' /sys/fs/cgroup' /proc/self/mountinfo; then
  mount_in /sys/fs/cgroup --rbind /sys/fs/cgroup
  mount --make-rslave "$run/sys/fs/cgroup"
fi

# One of the README's commands in the root, as root, with a clean environment,
# in a process group of its own that an interruption ends whole; the shell
# waits for it with `wait`, which a signal interrupts.
in_root() {  # in_root NAME COMMAND
  local s rc left
  s=$(date +%s)
  setsid chroot "$run" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb ${JOBS:+JOBS="$JOBS"} \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/korvaline && $2" </dev/null >"$logs/$1.log" 2>&1 9>&- &
  child=$!
  set +e
  wait "$child"
  rc=$?
  set -e
  child=""
  # A command that ends leaves nothing running (a daemon it started, say).
  left="$(root_pids "$run")"
  if [ -n "$left" ]; then
    echo "$2 left processes running in the root:" >>"$logs/$1.log"
    # shellcheck disable=SC2086  # one word per process
    ps -o pid,args -p $(echo $left | tr ' ' ',') >>"$logs/$1.log" 2>&1 || true
    stop_root_pids "$run"
    [ "$rc" -ne 0 ] || rc=1
  fi
  printf '%s\n' "$rc $(( $(date +%s) - s ))" >"$logs/$1.result"
  return $rc
}

status=0
results=()
for cmd in "make demo" "make test"; do
  name="${cmd// /-}"
  if in_root "$name" "$cmd"; then
    results+=("$cmd: exit 0 in $(cut -d' ' -f2 "$logs/$name.result") s")
  else
    results+=("$cmd: FAILED, exit $(cut -d' ' -f1 "$logs/$name.result") after $(cut -d' ' -f2 "$logs/$name.result") s ($logs/$name.log)")
    tail -n 30 "$logs/$name.log" >&2
    status=1
    break
  fi
done

echo "fresh Debian $suite root (commit ${commit:0:12}, $(nproc) cores):"
echo "  base root: $base_state, $base_time s; copy and clone: $copy_time s"
for r in "${results[@]}"; do echo "  $r"; done
[ $status -eq 0 ] && echo "fresh machine: make demo and make test passed"
exit $status
