# quorl: the newcomer's entry points.
#   make demo   build quorl and run it on the sample data in examples/
#   make test   build and run every test, normal and sanitizer builds
#   make build  build the program and tools (build/)
#   make bench  throughput benchmark and byte identity with the reference
#               build, then the simulated month through quorl-batch
#               (Release, build/; not part of make test)
#   make bench-month  the month alone
#   make bench-serve  quorl-serve: a day in each format, 64 clients at once
#   make bench-slurm  the month through quorl-batch --slurm on a test cluster
#   make fuzz   fuzz every reader and a whole run for FUZZ_SECONDS in all
#               (build-fuzz/, clang); fails on any finding
#   make soak   the damaged-telemetry soak under the sanitizers (build-fuzz/)
#   make tsan   the product writer's tests and the runs of quorl under
#               ThreadSanitizer (clang++, build-tsan/)
#   make install PREFIX=DIR  the programs, manual pages, documentation,
#               completion and Python package under DIR (default
#               /usr/local; DESTDIR=... stages them, as for a package)
#   make package  a Debian package, build/quorl_VERSION_ARCH.deb
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
SANBUILD ?= build-sanitize
TSANBUILD ?= build-tsan
DEMO_OUT ?= out/demo
FUZZBUILD ?= build-fuzz
FUZZ_SECONDS ?= 180
SOAK_SETS ?= 48
PREFIX ?= /usr/local
# make bench BASE=path/to/quorl: an earlier build of quorl that the
# benchmark compares CPU time and every output with.
BASE ?=

.PHONY: all build test test-normal test-sanitize demo deps deps-test clean \
  fuzz soak fuzz-build install package tsan

all: build

# The Debian packages: those of building and running the programs, and
# those only the tests need (tools/ensure-deps.sh).
deps:
	@sh tools/ensure-deps.sh build

deps-test:
	@sh tools/ensure-deps.sh test

# The tests are built when GoogleTest is there; make test installs it and
# turns them on.
$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DQUORL_TESTS=$(if $(wildcard /usr/include/gtest/gtest.h),ON,OFF) >/dev/null

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test-normal: deps-test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DQUORL_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: | deps-test
	CXX=clang++ cmake -S . -B $(SANBUILD) -DCMAKE_BUILD_TYPE=Release -DQUORL_SANITIZE=ON >/dev/null
	cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# Both builds' tests run even when the first fails, so that one run shows
# every failure; the status is that of the worse.
test:
	@status=0; \
	$(MAKE) --no-print-directory test-normal || status=1; \
	$(MAKE) --no-print-directory test-sanitize || status=1; \
	if [ $$status != 0 ]; then echo "make test: failures above (g++ build, sanitizer build or both)" >&2; fi; \
	exit $$status

# The tests of the product writer, whose writes may run on a thread of
# their own, and the tests that run quorl, with quorl and the tests built
# under ThreadSanitizer; a report fails the test.
TSAN_TESTS = ProductFile|ProductWrite|ProductWriteStop|Driver|ArchiveRun|HkSciRun|CutInput|FuzzRegression|SampleData|SimPhysics
tsan: | deps-test
	CXX=clang++ cmake -S . -B $(TSANBUILD) -DCMAKE_BUILD_TYPE=Release -DQUORL_TSAN=ON \
	  -DQUORL_TESTS=ON >/dev/null
	cmake --build $(TSANBUILD) -j $(JOBS)
	cd $(TSANBUILD) && TSAN_OPTIONS=halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -R '(^|/)($(TSAN_TESTS))\.'

demo: build
	@sh examples/demo.sh $(BUILD) $(DEMO_OUT)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: build
	cmake --build $(BUILD) --target package

fuzz-build: | deps-test
	CXX=clang++ cmake -S fuzz -B $(FUZZBUILD) >/dev/null
	cmake --build $(FUZZBUILD) -j $(JOBS)

# The fuzz targets run side by side, each for FUZZ_SECONDS.
fuzz: fuzz-build
	sh fuzz/run_fuzz.sh $(FUZZBUILD) $(FUZZ_SECONDS)

soak: fuzz-build
	$(FUZZBUILD)/quorl-soak --quorl $(FUZZBUILD)/quorl-san \
	  --sim $(FUZZBUILD)/quorl-sim-san --sets $(SOAK_SETS) --dir $(FUZZBUILD)/soak

clean:
	rm -rf $(BUILD) $(SANBUILD) $(TSANBUILD) out

.PHONY: bench bench-month bench-slurm bench-serve
bench: build
	cmake --build $(BUILD) -j $(JOBS) --target quorl-reference quorl-bench-input quorl-io-floor quorl-no-sync
	@sh bench/run_bench.sh $(BUILD) $(BASE)
	@JOBS=$(JOBS) sh bench/python_open.sh $(BUILD)
	@bash bench/day_chain_bench.sh $(BUILD)
	@JOBS=$(JOBS) sh bench/python_waves.sh $(BUILD)
	@bash bench/month_bench.sh $(BUILD)
	@bash bench/serve_bench.sh $(BUILD)
	cmake --build $(BUILD) -j $(JOBS) --target quorl-test-cluster
	@bash bench/month_slurm_bench.sh $(BUILD)

# The month alone: quorl-batch over 30 simulated days (kept in
# $(BUILD)/bench-month/).
bench-month: build
	cmake --build $(BUILD) -j $(JOBS) --target quorl-no-sync
	@bash bench/month_bench.sh $(BUILD)

# quorl-serve alone: a day in each format against quorl-export, then 64
# clients at once (four days kept in $(BUILD)/bench-serve/).
bench-serve: build
	@bash bench/serve_bench.sh $(BUILD)

# The month through quorl-batch --slurm --wait on a cluster of three nodes
# the benchmark starts, against -j with as many days at once, and the time
# to recover from a node lost whole (needs root).
bench-slurm: build
	cmake --build $(BUILD) -j $(JOBS) --target quorl-test-cluster
	@bash bench/month_slurm_bench.sh $(BUILD)
