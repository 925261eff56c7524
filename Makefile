# Thin wrapper over CMake: the README's two commands are `make demo` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_RUNS ?= 2000

CONFIGS_DIR ?= build-configs

.PHONY: deps build demo test test-suite test-asan test-tsan test-workflow test-configs test-fresh fuzz-smoke clean

# Each target installs only the packages it needs (scripts/install-deps.sh
# --for TASK); `make deps` installs everything.
deps:
	bash scripts/install-deps.sh --for test

build:
	bash scripts/install-deps.sh --for build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKORVALINE_TESTS=ON -DKORVALINE_PLOT=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The program alone: no test programs, no plot tool, no packages for them.
demo:
	bash scripts/install-deps.sh --for demo
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKORVALINE_TESTS=OFF -DKORVALINE_PLOT=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target korvaline
	bash example/run.sh $(BUILD)/korvaline

# The suite, then the same suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, the scans on several threads built with
# ThreadSanitizer, a short run of every fuzz target, and the workflow on a
# one-machine SLURM cluster (about half a minute on 2 cores).
test: test-suite
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-tsan
	$(MAKE) --no-print-directory fuzz-smoke
	bash workflow/tests/slurm.sh $(BUILD)

test-suite:
	bash scripts/install-deps.sh --for test
	$(MAKE) --no-print-directory build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# Every other configuration a packager or user may meet: zlib alone, clang,
# a release tarball without the test programs (installed into a DESTDIR),
# each giving the default build's results (scripts/test-configs.sh).
test-configs:
	bash scripts/install-deps.sh --for test
	$(MAKE) --no-print-directory build
	JOBS=$(JOBS) CONFIGS_DIR=$(abspath $(CONFIGS_DIR)) bash scripts/test-configs.sh $(BUILD)

# The README's two commands, make demo then make test, in a new Debian root
# (debootstrap, chroot) holding a clean clone of the current commit; needs
# root (scripts/test-fresh.sh; docs/development.md gives the times).
test-fresh:
	bash scripts/install-deps.sh --for fresh
	JOBS=$(JOBS) bash scripts/test-fresh.sh $(FRESH_ARGS)

# The Snakemake workflow's own tests, with Snakemake, munge and SLURM
# installed when missing: its CTest cases on local cores, then the whole
# workflow through its SLURM profile on a one-machine cluster that
# workflow/tests/slurm.sh starts and stops.
test-workflow:
	bash scripts/install-deps.sh --for workflow
	$(MAKE) --no-print-directory build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -R Workflow
	bash workflow/tests/slurm.sh $(BUILD)

# Unoptimised: the sanitizers find the same faults, and it builds in half the time.
test-asan:
	bash scripts/install-deps.sh --for test
	cmake -S . -B $(ASAN_BUILD) -DKORVALINE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
	      "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O0 -g1" >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && LSAN_OPTIONS=suppressions=$(abspath tests/lsan.supp):print_suppressions=0 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --output-on-failure --no-tests=error -j $(JOBS)

# ThreadSanitizer: the program alone, optimised, and the tests that run its
# scans on several threads (the run table on 1, 2 and 7 threads, the
# end-to-end scan, output, summary statistics, mixture, binary-fallback and
# genotype-source tests, which use every core, the VCF reader with its
# decompression threads, and the several-trait tests).
TSAN_TESTS ?= Threads|Scan|Outputs|Sumstats|Mixture|Perm|Log10p|Logistic|BinaryFallbacks|GzStream|Sources|VcfSource|MultiTrait
test-tsan:
	bash scripts/install-deps.sh --for test
	cmake -S . -B $(TSAN_BUILD) -DKORVALINE_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALINE_PLOT=OFF >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 exitcode=66" \
	    ctest --output-on-failure --no-tests=error -j $(JOBS) -R '$(TSAN_TESTS)'

fuzz-smoke:
	bash scripts/install-deps.sh --for test
	JOBS=$(JOBS) FUZZ_BUILD=$(abspath $(FUZZ_BUILD)) bash fuzz/run.sh --runs $(FUZZ_RUNS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(CONFIGS_DIR)
