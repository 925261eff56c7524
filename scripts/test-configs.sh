#!/usr/bin/env bash
# Builds the configurations a packager or a user may meet besides the default
# one, so that no #ifdef and no build rule can rot unseen, and checks that
# each gives the default build's results byte for byte:
#
#   zlib     -DKORVALINE_ISAL=OFF: gzip files inflated by zlib alone; the
#            suite, and the run table against the default binary
#   clang    clang++ instead of g++, every target; the run table against the
#            default binary
#   tarball  a `git archive` of the tree (no .git) with -DKORVALINE_TESTS=OFF,
#            as a packager builds it: the banner's date is the commit's, and
#            `cmake --install` into a DESTDIR gives korvaline, korvaline-plot
#            and the docs, whose links resolve there
#
# Each runs the bundled example (example/run.sh) and compares its results
# and its console output with the default build's. Last, a configure step
# that finds no library at all must name every Debian package it needs.
#
#   scripts/test-configs.sh [DEFAULT_BUILD_DIR]      (default: build)
#
# JOBS: parallel compile jobs (default: every core). CONFIGS_DIR: where the
# build trees go (default: build-configs/, kept between runs).
set -euo pipefail
# The banner's date is checked against the commit's: no date from outside.
unset SOURCE_DATE_EPOCH
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
ref_build="$(realpath "${1:-build}")"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
dir="$(realpath -m "${CONFIGS_DIR:-build-configs}")"
mkdir -p "$dir"
[ -x "$ref_build/korvaline" ] || { echo "no default build in $ref_build (make build first)" >&2; exit 2; }

fail=0
t0=$(date +%s)
took() { note "$1" "$(( $(date +%s) - t0 )) s"; t0=$(date +%s); }
note() { printf '%-8s %s\n' "$1" "$2"; }
bad() { note "$1" "FAILED: $2"; fail=1; }

# The example's outputs and console output with one binary, in $dir/example-NAME/.
# Only the build's time, the binary's path and the speed may differ.
run_example() {  # NAME BIN
  local out="$dir/example-$1"
  rm -rf "$out" example/out
  mkdir -p "$out"
  bash example/run.sh "$2" >"$out/console.raw" 2>&1
  sed -E '/^# compiled at /d; /^# program .* running$/d; s/ at [^ ]+ hours\/million SNPs/ at T hours\/million SNPs/g
          s/^# average speed .*/# average speed T/; s/about [^ ]+ [a-z]+ left/about T left/g' "$out/console.raw" >"$out/console"
  rm "$out/console.raw"
  mv example/out "$out/files"
}
same_example() {  # NAME BIN
  if ! run_example "$1" "$2"; then bad "$1" "example/run.sh"; return; fi
  if diff -r "$dir/example-default" "$dir/example-$1" >"$dir/example-$1.diff"; then
    note "$1" "example: same results and console output as the default build"
  else
    bad "$1" "example differs from the default build ($dir/example-$1.diff)"
  fi
}
same_runs() {  # NAME BIN
  if tests/runs/same_output.sh "$ref_build/korvaline" "$2" >"$dir/runs-$1.log" 2>&1; then
    note "$1" "run table: $(tail -n 1 "$dir/runs-$1.log")"
  else
    bad "$1" "run table differs from the default build ($dir/runs-$1.log)"
  fi
}
configure_build() {  # NAME BUILD_DIR SOURCE_DIR CMAKE-ARGS...
  local name=$1 b=$2 s=$3
  shift 3
  if ! cmake -S "$s" -B "$b" -DCMAKE_BUILD_TYPE=Release "$@" >"$dir/$name.configure.log" 2>&1; then
    bad "$name" "configure ($dir/$name.configure.log)"
    return 1
  fi
  if ! cmake --build "$b" -j "$jobs" >"$dir/$name.build.log" 2>&1; then
    bad "$name" "build ($dir/$name.build.log)"
    return 1
  fi
}
trap 'rm -rf "$root/example/out"' EXIT

if ! run_example default "$ref_build/korvaline"; then
  echo "the default build cannot run the example" >&2
  exit 1
fi

# zlib alone.
if configure_build zlib "$dir/zlib" "$root" -DKORVALINE_ISAL=OFF -DKORVALINE_TESTS=ON -DKORVALINE_PLOT=OFF; then
  if grep -q 'KORVALINE_HAVE_ISAL' "$dir/zlib/compile_commands.json"; then
    bad zlib "KORVALINE_ISAL=OFF still compiles the ISA-L path"
  fi
  same_example zlib "$dir/zlib/korvaline"
  same_runs zlib "$dir/zlib/korvaline"
  if (cd "$dir/zlib" && ctest --output-on-failure --no-tests=error -j "$jobs") >"$dir/zlib.ctest.log" 2>&1; then
    note zlib "suite: $(grep -E 'tests passed' "$dir/zlib.ctest.log")"
  else
    bad zlib "suite ($dir/zlib.ctest.log)"
  fi
fi
took zlib

# clang.
if ! command -v clang++ >/dev/null; then
  bad clang "clang++ is missing (scripts/install-deps.sh --for test installs it)"
elif configure_build clang "$dir/clang" "$root" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
       -DKORVALINE_TESTS=ON -DKORVALINE_PLOT=ON; then
  same_example clang "$dir/clang/korvaline"
  same_runs clang "$dir/clang/korvaline"
fi
took clang

# A release tarball, built without the test programs and installed.
tarball_ok=true
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  # The commit of the tree as it is, uncommitted changes to tracked files
  # included (git stash create leaves the tree and the stash list alone).
  commit="$(git -C "$root" stash create 2>/dev/null || true)"
  [ -n "$commit" ] || commit="$(git -C "$root" rev-parse HEAD)"
  src="$dir/tarball-src"
  rm -rf "$src"
  mkdir -p "$src"
  git -C "$root" archive "$commit" | tar -x -C "$src"
  expect_date="$(LC_ALL=C date -u -d "@$(git -C "$root" log -1 --format=%ct "$commit")" '+%b %e %Y')"
else
  note tarball "the tree is no git checkout: built from the tree itself"
  src="$root"
  expect_date=""
fi
if configure_build tarball "$dir/tarball" "$src" -DKORVALINE_TESTS=OFF -DKORVALINE_PLOT=ON; then
  # --version prints the version alone; the banner of a run carries the date.
  banner_date="$({ "$dir/tarball/korvaline" --pheno /dev/null 2>/dev/null || true; } | sed -n 's/^# source code last modified on //p')"
  if [ -z "$banner_date" ] || { [ -n "$expect_date" ] && [ "$banner_date" != "$expect_date" ]; }; then
    bad tarball "banner date [ $banner_date ], expected [ ${expect_date:-a date} ]"
  else
    note tarball "banner: source code last modified on $banner_date"
  fi
  dest="$dir/tarball-destdir"
  rm -rf "$dest"
  if DESTDIR="$dest" cmake --install "$dir/tarball" --prefix /usr >"$dir/tarball.install.log" 2>&1; then
    for f in bin/korvaline bin/korvaline-plot share/doc/korvaline/README.md; do
      [ -f "$dest/usr/$f" ] || { bad tarball "cmake --install did not install /usr/$f"; tarball_ok=false; }
    done
    "$dest/usr/bin/korvaline" --version >/dev/null 2>&1 || { bad tarball "installed korvaline does not run"; tarball_ok=false; }
    # The README and the pages link to each other as in the tree.
    if ! bash "$root/scripts/check-doc-links.sh" "$dest/usr/share/doc/korvaline" >"$dir/tarball.links.log" 2>&1; then
      bad tarball "links of the installed docs ($dir/tarball.links.log)"
      tarball_ok=false
    fi
    $tarball_ok && note tarball "cmake --install: $(cd "$dest" && find . -type f | wc -l) files, korvaline, korvaline-plot and the docs"
  else
    bad tarball "cmake --install ($dir/tarball.install.log)"
  fi
  same_example tarball "$dir/tarball/korvaline"
fi
took tarball

# The banner's date follows the files of a tree without .git, or
# SOURCE_DATE_EPOCH when the builder sets it (the configure step says it).
if [ "$src" != "$root" ]; then
  dated="$dir/dated-src"
  while read -r stamp epoch expect; do
    rm -rf "$dated" "$dir/dated"
    cp -a "$src" "$dated"
    find "$dated" -exec touch -h -d "$stamp" {} +
    if [ "$epoch" = - ]; then set_epoch=(env -u SOURCE_DATE_EPOCH); else set_epoch=(env SOURCE_DATE_EPOCH="$epoch"); fi
    "${set_epoch[@]}" cmake -S "$dated" -B "$dir/dated" -DKORVALINE_TESTS=OFF -DKORVALINE_PLOT=OFF \
      >"$dir/dated.log" 2>&1 || true
    got="$(sed -n 's/^-- Sources last changed on //p' "$dir/dated.log")"
    if [ "$got" = "$expect" ]; then
      note date "files of $stamp, SOURCE_DATE_EPOCH [ $epoch ]: $got"
    else
      bad date "files of $stamp, SOURCE_DATE_EPOCH [ $epoch ]: [ $got ], expected [ $expect ]"
    fi
  done <<'CASES'
2011-03-07T12:00:00Z  - Mar  7 2011
2011-03-07T12:00:00Z  1700000000 Nov 14 2023
CASES
  rm -rf "$dated" "$dir/dated"
fi
took date

# No library at all: the configure step names every package.
empty="$dir/empty-root"
mkdir -p "$empty"
rm -rf "$dir/nolibs"
if cmake -S "$root" -B "$dir/nolibs" -DCMAKE_FIND_ROOT_PATH="$empty" -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
     -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY >"$dir/nolibs.log" 2>&1; then
  bad nolibs "the configure step went through without any library"
else
  missing=""
  for p in zlib1g-dev libzstd-dev libhts-dev r-mathlib liblapack-dev libblas-dev libisal-dev libcairo2-dev libgtest-dev; do
    grep -q "apt-get install.* $p\b" "$dir/nolibs.log" || missing="$missing $p"
  done
  if [ -n "$missing" ]; then
    bad nolibs "the configure error does not name:$missing ($dir/nolibs.log)"
  else
    note nolibs "configure stops naming every Debian package"
  fi
fi
rm -rf "$dir/nolibs"
took nolibs

[ $fail -eq 0 ] && echo "configurations: all passed"
exit $fail
