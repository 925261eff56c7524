#!/usr/bin/env bash
# Installs, from Debian's packages, whatever a task needs and the machine does
# not have yet. Runs `apt-get update` at most once.
#
#   scripts/install-deps.sh [--for demo|build|workflow|test|bench|fresh] [--list]
#
#   demo      compiler, CMake and the libraries of the program itself, ISA-L
#             included: enough to build korvaline and run the example (make demo)
#   build     also GoogleTest and cairo: the whole default build,
#             korvaline-plot and the test programs included (make build)
#   workflow  also Snakemake, munge and SLURM (controller, node daemon and
#             client commands), for the workflow and its tests on a
#             one-machine cluster (make test-workflow)
#   test      also clang with its libFuzzer runtime for the fuzz targets,
#             bgzip and bcftools (make test); the default
#   bench     also the peers and tools of the benchmarks and of the fixture
#             generators: PLINK 2, pigz, GNU time, taskset, and R
#             with brglm2 and Rmpfr, which compute the reference numbers of
#             the binary-trait fits (tests/fixtures/r/), and lpSolve for the
#             comparisons with glm (bench/logistic_glm.sh)
#   fresh     debootstrap and git alone, for the fresh-machine test
#             (make test-fresh), which builds a Debian root and lets the
#             root install everything else itself
#
# --list prints the packages the task needs, one per line, installed or not,
# and installs nothing.
set -euo pipefail

task=test
list=false
while [ $# -gt 0 ]; do
  case "$1" in
    --for)
      [ $# -ge 2 ] || { echo "--for needs one of: demo build workflow test bench fresh" >&2; exit 2; }
      task=$2
      shift 2
      ;;
    --list) list=true; shift ;;
    *) echo "usage: $0 [--for demo|build|workflow|test|bench|fresh] [--list]" >&2; exit 2 ;;
  esac
done
case "$task" in
  demo | build | workflow | test | bench | fresh) ;;
  *) echo "unknown task [ $task ]: use demo, build, workflow, test, bench or fresh" >&2; exit 2 ;;
esac
at_least() {  # at_least LEVEL: the task includes what LEVEL needs
  local order="demo build workflow test bench" t
  [ "$task" = fresh ] && return 1  # fresh stands apart from the others
  for t in $order; do
    [ "$t" = "$1" ] && return 0
    [ "$t" = "$task" ] && return 1
  done
  return 1
}

need=()
want() {  # want PACKAGE TEST...: PACKAGE is needed when the test fails
  local pkg=$1
  shift
  if $list; then echo "$pkg"; elif ! "$@"; then need+=("$pkg"); fi
}
have_cmd() { command -v "$1" >/dev/null; }
have_header() { [ -e "/usr/include/$1" ] || [ -e "/usr/include/x86_64-linux-gnu/$1" ]; }
# The linker needs the unversioned name the -dev package installs; a runtime
# library alone (liblapack.so.3, which R brings) is not enough to build.
have_lib() { ldconfig -p 2>/dev/null | grep -q "[[:space:]]lib$1\.so[[:space:]]" || ls /usr/lib/*/lib"$1".so >/dev/null 2>&1; }
have_dir() { [ -d "$1" ]; }
have_file() { [ -x "$1" ]; }
have_gtest_src() { [ -d /usr/src/googletest ] || [ -e /usr/lib/x86_64-linux-gnu/libgtest.a ]; }

if at_least demo; then
  want g++ have_cmd g++
  want cmake have_cmd cmake
  want make have_cmd make
  want gzip have_cmd gzip
  want r-mathlib have_header Rmath.h
  want zlib1g-dev have_header zlib.h
  want liblapack-dev have_lib lapack
  want libblas-dev have_lib blas
  want libhts-dev have_header htslib/vcf.h
  want libzstd-dev have_header zstd.h
  # The BGEN index (FILE.bgi) is an SQLite database.
  want libsqlite3-dev have_header sqlite3.h
  # ISA-L inflates gzip files about three times as fast as zlib: the default
  # build uses it (-DKORVALINE_ISAL=OFF builds with zlib alone).
  want libisal-dev have_header isa-l/igzip_lib.h
fi

if at_least build; then
  want libgtest-dev have_header gtest/gtest.h
  want googletest have_gtest_src
  want libcairo2-dev have_header cairo/cairo.h
  want fonts-dejavu-core have_dir /usr/share/fonts/truetype/dejavu
fi

if at_least workflow; then
  want snakemake have_cmd snakemake
  # A one-machine SLURM cluster for workflow/tests/slurm.sh: munged signs the
  # messages, slurmctld schedules, slurmd runs the jobs, slurm-client brings
  # sbatch, srun, squeue, scontrol and scancel.
  want munge have_cmd munged
  want slurmctld have_cmd slurmctld
  want slurmd have_cmd slurmd
  want slurm-client have_cmd sbatch
fi

if at_least test; then
  # bgzip, for the tests of files in many small gzip members, and bcftools,
  # which cuts BCF files into blocks for the run table of failing inputs.
  want tabix have_cmd bgzip
  want bcftools have_cmd bcftools
  # clang with its libFuzzer runtime, for the fuzz targets (fuzz/run.sh).
  if $list; then
    echo clang
    echo libclang-rt-dev
  elif ! command -v clang++ >/dev/null; then
    need+=(clang libclang-rt-dev)
  elif [ ! -e "$(clang++ --print-runtime-dir 2>/dev/null)/libclang_rt.fuzzer-$(uname -m).a" ]; then
    need+=("libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev")
  fi
fi

if at_least bench; then
  want plink2 have_cmd plink2
  want pigz have_cmd pigz
  want time have_file /usr/bin/time
  want util-linux have_cmd taskset
  # The --range rows of bench/threads.sh read the BGEN index with it.
  want sqlite3 have_cmd sqlite3
  want r-base-core have_cmd Rscript
  want r-cran-brglm2 have_dir /usr/lib/R/site-library/brglm2
  want r-cran-rmpfr have_dir /usr/lib/R/site-library/Rmpfr
  # A linear program for separation, in bench/logistic_glm.sh.
  want r-cran-lpsolve have_dir /usr/lib/R/site-library/lpSolve
fi

if [ "$task" = fresh ]; then
  want debootstrap have_cmd debootstrap
  want git have_cmd git
fi

$list && exit 0
if [ "${#need[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${need[*]} (run as root, or install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  # Recommended packages are not needed by any task: r-mathlib alone would
  # bring the whole of R with them.
  apt-get install -y --no-install-recommends "${need[@]}"
fi
