# Quick start:  make demo   (the program on loopback, nothing leaves the machine)
#               make test   (installs what is missing, builds, runs every test)
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build test test-asan test-tsan fuzz demo run bench screenshot install package format format-check clean

all: build

deps:
	@scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	scripts/run-tests $(BUILD_DIR)

# The suite under AddressSanitizer + UndefinedBehaviorSanitizer, and under
# ThreadSanitizer. Qt itself is not instrumented: ThreadSanitizer ignores the
# memory accesses that uninstrumented libraries make through its interceptors,
# and the suppression files name only Qt's and the system libraries' internals.
# Tests start programs with QProcess, whose fork in a threaded process
# ThreadSanitizer would otherwise refuse. Instrumented tests compute far more
# than they wait, so they run one a core rather than two.
SANITIZED_TEST_JOBS = TEST_JOBS=$${TEST_JOBS:-$$(nproc)}
test-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DROOSTWICK_ASAN=ON $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	$(SANITIZED_TEST_JOBS) scripts/run-tests build-asan

test-tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DROOSTWICK_TSAN=ON $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=suppressions=$(CURDIR)/scripts/tsan.supp:ignore_noninstrumented_modules=1:die_after_fork=0:halt_on_error=1:second_deadlock_stack=1 \
	$(SANITIZED_TEST_JOBS) scripts/run-tests build-tsan

# Each libFuzzer target (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# for FUZZ_SECONDS: make fuzz FUZZ_SECONDS=10. The working corpus and any crash
# inputs stay in build-fuzz/; fuzz/corpus/ only seeds it. Fails when a target
# finds a crash, a leak, undefined behaviour or a broken property. QSettings
# takes its time over a large file, so the settings reader gets inputs of at
# most 4 KiB, larger than any settings file written by hand; and since QSettings
# keeps every file it parsed in a cache for the process, each input would look
# like a leak and cost a full leak scan: its leaks are looked for at the end.
# QSettings decodes a value written as @Variant(...) with QDataStream, which
# reserves a list for as many items as the file says, up to 100 GB asked for
# at once and never touched: on a machine the allocation fails, or stays
# address space, and QSettings reads on; AddressSanitizer would make the
# memory real when it is released. For the settings targets an allocation
# above 1 GiB fails, as it does where there is not that much memory.
FUZZ_TARGETS = reply_parser event_records credentials_file settings_reader settings_writer \
    registry_sequence
fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DROOSTWICK_FUZZ=ON \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@failed=""; \
	for t in $(FUZZ_TARGETS); do \
	    mkdir -p build-fuzz/corpus/$$t build-fuzz/artifacts; \
	    cp fuzz/corpus/$$t/* build-fuzz/corpus/$$t/; \
	    dict=""; [ ! -f fuzz/$$t.dict ] || dict="-dict=fuzz/$$t.dict"; \
	    limit=""; asan=detect_leaks=1; \
	    case $$t in settings_*) limit="-max_len=4096 -detect_leaks=0"; \
	        asan="$$asan:allocator_may_return_null=1:max_allocation_size_mb=1024";; esac; \
	    echo "fuzz_$$t: $(FUZZ_SECONDS) s"; \
	    ASAN_OPTIONS=$$asan \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	    build-fuzz/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
	        -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/$$t- $$dict $$limit \
	        build-fuzz/corpus/$$t || failed="$$failed fuzz_$$t"; \
	done; \
	if [ -n "$$failed" ]; then echo "fuzz: failed:$$failed (inputs in build-fuzz/artifacts/)"; exit 1; fi

# What the window loads on first use: the History window, the Farm window,
# the network check, the settings dialog, the position source and the web view.
WINDOW_TARGETS = roostwick roostwick_history_window roostwick_farm_window \
    roostwick_network_check roostwick_settings_dialog roostwick_location roostwick_webview

# The quiet form of configure and build for demo and run: one line per step,
# the build's own output in $(BUILD_DIR)/logs/.
STEP = @scripts/step
QUIET_CONFIGURE = $(STEP) "configure: $(BUILD_DIR)/" $(BUILD_DIR)/logs/configure.log \
    cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

# The program with loopback-only settings in a temporary home. Builds only
# what it starts (no tests, benchmarks or fuzz targets).
demo: deps
	$(QUIET_CONFIGURE)
	$(STEP) "build: the program, its modules and the simulator" $(BUILD_DIR)/logs/build-demo.log \
	    cmake --build $(BUILD_DIR) -j $(JOBS) --target $(WINDOW_TARGETS) roostwick-sim \
	    roostwick-seed-history
	@scripts/demo $(BUILD_DIR)

# The program with your own settings, for real controllers. Extra arguments:
# make run ARGS="--config my.conf"
run: deps
	$(QUIET_CONFIGURE)
	$(STEP) "build: the program and its modules" $(BUILD_DIR)/logs/build-run.log \
	    cmake --build $(BUILD_DIR) -j $(JOBS) --target $(WINDOW_TARGETS)
	@$(BUILD_DIR)/app/roostwick $(ARGS)

bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS) --target run-bench

# Installs the programs, the launcher, the icons and the AppStream metadata
# under PREFIX: make install PREFIX=~/.local (DESTDIR is honoured too).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# The Debian package, in $(BUILD_DIR)/: roostwick_<version>_<arch>.deb. The
# launcher and the metadata are validated first.
package: build
	desktop-file-validate packaging/org.roostwick.Roostwick.desktop
	appstreamcli validate --no-net packaging/org.roostwick.Roostwick.metainfo.xml
	cd $(BUILD_DIR) && cpack -G DEB

# Renders the main window's tabs to docs/*.png under the offscreen platform.
screenshot: build
	scripts/screenshot $(BUILD_DIR) docs

# Every C++ file under version control, laid out by the one .clang-format at
# the root. format-check changes nothing and fails when a file would change.
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h')
format: deps
	@echo "clang-format -i: $(words $(FORMAT_FILES)) files"
	@clang-format -i $(FORMAT_FILES)

format-check: deps
	@echo "clang-format --dry-run --Werror: $(words $(FORMAT_FILES)) files"
	@clang-format --dry-run --Werror $(FORMAT_FILES)

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) build-asan build-tsan build-fuzz
