# quorl: the newcomer's entry points.
#   make demo   build quorl and run it on the sample data in examples/
#   make test   build and run every test, normal and sanitizer builds
#   make build  build the program and tools (build/)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
SANBUILD ?= build-sanitize
DEMO_OUT ?= out/demo

.PHONY: all build test test-normal test-sanitize demo deps clean

all: build

deps:
	@sh tools/ensure-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test-normal: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: | deps
	CXX=clang++ cmake -S . -B $(SANBUILD) -DCMAKE_BUILD_TYPE=Release -DQUORL_SANITIZE=ON >/dev/null
	cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

test: test-normal test-sanitize

demo: build
	@sh examples/demo.sh $(BUILD) $(DEMO_OUT)

clean:
	rm -rf $(BUILD) $(SANBUILD) out
