# Quick start:  make demo   (the program on loopback, nothing leaves the machine)
#               make test   (installs what is missing, builds, runs every test)
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo run bench screenshot clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	scripts/run-tests $(BUILD_DIR)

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
	rm -rf $(BUILD_DIR) $(BENCH_DIR)
