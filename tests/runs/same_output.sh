#!/usr/bin/env bash
# Runs every line of tests/runs/runs.txt with a reference binary and with a
# binary under test (each variant's extra arguments and environment added to
# the second), and compares the results file, the copy file, standard output,
# standard error and the exit status byte for byte, timing figures masked.
#
# usage: tests/runs/same_output.sh REF_BIN NEW_BIN ["ENV=v ... --opt ..." ...]
# REF_EXTRA: arguments added to the reference runs (e.g. "--threads 1").
# A variant is a list of words: NAME=VALUE words set the environment, the
# rest are added to the command line. Without variants, one empty variant.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
ref="$(realpath "$1")"; new="$(realpath "$2")"; shift 2
variants=("$@"); [ ${#variants[@]} -eq 0 ] && variants=("")
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
table="${RUNS_TABLE:-$root/tests/runs/runs.txt}"
# Arguments FIX/name name the genotype files that end in a failure.
if grep -q 'FIX/' "$table"; then bash "$root/tests/runs/make_failures.sh" "$work/fix" || exit 1; fi

# Timing figures are the only part of the console output that may differ.
mask() { sed -E '/^#           --threads [0-9]+$/d; /^# scanning with [0-9]+ threads? /d; s/^# program .* running$/# program P running/; s/^# compiled at .*/# compiled at C/; s/^# source code last modified on .*/# source code last modified on D/; s/ at [^ ]+ hours\/million SNPs/ at T hours\/million SNPs/g; s/^# average speed .*/# average speed T/; s/about [^ ]+ [a-z]+ left/about T left/g' "$1"; }

run_one() {  # dir bin envwords argwords...
  local dir="$1" bin="$2" envw="$3"; shift 3
  # Every run writes to the same names, which the console echoes.
  local cur="$work/cur" args=() a
  rm -rf "$cur"; mkdir -p "$cur" "$dir"
  for a in "$@"; do
    case "$a" in COPY) args+=("$cur/copy.txt");; FIX/*) args+=("$work/fix/${a#FIX/}");; *) args+=("$a");; esac
  done
  (cd "$root" && env $envw "$bin" "${args[@]}" --out "$cur/out.txt" >"$cur/stdout.raw" 2>"$cur/stderr.raw"; echo $? >"$dir/status")
  mask "$cur/stdout.raw" >"$dir/stdout"; mask "$cur/stderr.raw" >"$dir/stderr"
  for a in out.txt copy.txt; do [ -e "$cur/$a" ] && mv "$cur/$a" "$dir/$a"; done
}

fail=0; count=0
while IFS= read -r line; do
  case "$line" in ''|'#'*) continue;; esac
  name="$(echo "${line%%|*}" | xargs)"; args="${line#*|}"
  # shellcheck disable=SC2086
  run_one "$work/ref/$name" "$ref" "" $args ${REF_EXTRA:-}
  for v in "${variants[@]}"; do
    envw=""; extra=()
    for w in $v; do case "$w" in *=*) envw="$envw $w";; *) extra+=("$w");; esac; done
    d="$work/new/$name/$(echo "x$v" | tr -c 'A-Za-z0-9' _)"
    # shellcheck disable=SC2086
    run_one "$d" "$new" "$envw" $args "${extra[@]}"
    count=$((count + 1))
    for f in out.txt copy.txt stdout stderr status; do
      if [ -e "$work/ref/$name/$f" ] || [ -e "$d/$f" ]; then
        if ! cmp -s "$work/ref/$name/$f" "$d/$f"; then
          echo "DIFFER: $name [$v] $f"; diff "$work/ref/$name/$f" "$d/$f" | head -5; fail=1
        fi
      fi
    done
  done
done <"$table"
if [ -n "${SHOW_STATUS:-}" ]; then for d in "$work"/ref/*; do echo "$(basename "$d") status $(cat "$d/status") rows $(wc -l <"$d/out.txt" 2>/dev/null)"; done; fi
[ $fail -eq 0 ] && echo "same output: $count runs"
exit $fail
