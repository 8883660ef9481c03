# Quick start:  make demo   (the program on loopback, nothing leaves the machine)
#               make test   (installs what is missing, builds, runs every test)
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test test-asan test-tsan demo run bench screenshot clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	scripts/run-tests $(BUILD_DIR)

# The suite under AddressSanitizer + UndefinedBehaviorSanitizer, and under
# ThreadSanitizer. Qt itself is not instrumented; the suppression files name
# only Qt's and the system libraries' own internals.
test-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DROOSTWICK_ASAN=ON $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	    scripts/run-tests build-asan

test-tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DROOSTWICK_TSAN=ON $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=suppressions=$(CURDIR)/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1 \
	    scripts/run-tests build-tsan

# The program with loopback-only settings in a temporary home.
demo: build
	scripts/demo $(BUILD_DIR)

# The program with your own settings, for real controllers. Extra arguments:
# make run ARGS="--config my.conf"
run: build
	$(BUILD_DIR)/app/roostwick $(ARGS)

bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS) --target run-bench

# Renders the main window's tabs to docs/*.png under the offscreen platform.
screenshot: build
	scripts/screenshot $(BUILD_DIR) docs

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) build-asan build-tsan
