#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# the machine does not have yet. Runs `apt-get update` at most once.
set -euo pipefail

need=()
have_header() { [ -e "/usr/include/$1" ] || [ -e "/usr/include/x86_64-linux-gnu/$1" ]; }
have_lib() { ldconfig -p 2>/dev/null | grep -q "lib$1\.so" || ls /usr/lib/*/lib"$1".so >/dev/null 2>&1; }

command -v g++ >/dev/null || need+=(g++)
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
command -v gzip >/dev/null || need+=(gzip)
have_header Rmath.h || need+=(r-mathlib)
have_header zlib.h || need+=(zlib1g-dev)
have_header zstd.h || need+=(libzstd-dev)
have_header isa-l/igzip_lib.h || need+=(libisal-dev)
have_lib lapack || need+=(liblapack-dev)
have_lib blas || need+=(libblas-dev)
have_header gtest/gtest.h || need+=(libgtest-dev)
[ -d /usr/src/googletest ] || [ -e /usr/lib/x86_64-linux-gnu/libgtest.a ] || need+=(googletest)
have_header cairo/cairo.h || need+=(libcairo2-dev)
[ -d /usr/share/fonts/truetype/dejavu ] || need+=(fonts-dejavu-core)
command -v snakemake >/dev/null || need+=(snakemake)
# clang with its libFuzzer runtime, for the fuzz targets (fuzz/run.sh).
if ! command -v clang++ >/dev/null; then
  need+=(clang libclang-rt-dev)
elif [ ! -e "$(clang++ --print-runtime-dir 2>/dev/null)/libclang_rt.fuzzer-$(uname -m).a" ]; then
  need+=("libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev")
fi

if [ "${#need[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${need[*]} (run as root, or install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y "${need[@]}"
fi
