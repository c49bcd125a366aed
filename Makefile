# Kelvor: one-command setup, build, test and demo.
#   make test       install what is missing, build, run every test
#   make test-asan  the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   make demo       build and run the main job on the shipped sample

PACKAGES := build-essential cmake ninja-build pkg-config \
            libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev \
            libavcodec-dev libavformat-dev libavutil-dev libswscale-dev ffmpeg libpng-dev \
            dpkg-dev file man-db \
            libfreetype-dev libfontconfig-dev fonts-dejavu-core \
            libfltk1.3-dev libx11-dev xvfb xauth xdotool

BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
SUDO       := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: setup configure build test test-asan test-tsan test-faults demo bench clean register-runtime fuzz \
        install uninstall package test-package

# Installs the Debian packages named in $(1) that are missing.
define install_missing
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y --no-install-recommends $$missing; \
	fi
endef

setup:
	$(call install_missing,$(PACKAGES))

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: setup $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The sanitized build is also the fault build: its injection points stay
# idle unless a fault test arms them (test-faults reuses the same tree).
ASAN_CONFIGURE = cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVOR_SANITIZE=ON \
                   -DKELVOR_FAULT_INJECTION=ON

test-asan: setup
	$(ASAN_CONFIGURE)
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

# Every allocation and file call of each scenario failing in turn, under
# AddressSanitizer and LeakSanitizer; ends with "fault points: N tried, N survived".
# Its files and registry live in memory where the machine has /dev/shm: the
# registry syncs each change, and thousands of runs would wait on the disk.
FAULT_TMP := $(shell [ -d /dev/shm ] && [ -w /dev/shm ] && echo /dev/shm || echo /tmp)/kelvor-faults-$(shell id -u)

# FAULT_STRIDE=K fails only every Kth point (a sample; 1, every point, by default).
FAULT_STRIDE ?= 1

test-faults: setup
	$(ASAN_CONFIGURE)
	cmake --build $(BUILD_ASAN) -j $(JOBS) --target fault_tests
	@rm -rf $(FAULT_TMP) && mkdir -p $(FAULT_TMP)
	cd $(BUILD_ASAN) && KELVOR_TEST_TMP=$(FAULT_TMP) KELVOR_FAULT_JOBS=$(JOBS) KELVOR_FAULT_STRIDE=$(FAULT_STRIDE) \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ./bin/fault_tests; \
	  rc=$$?; rm -rf $(FAULT_TMP); exit $$rc

# The shared layers' tests and many controls in one process under
# ThreadSanitizer. Only those tests (and what they load) are built; the
# other tests' placeholders (*_NOT_BUILT) are left out of the run.
test-tsan: setup
	cmake -S . -B $(BUILD_TSAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVOR_TSAN=ON
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target tsan_tests
	cd $(BUILD_TSAN) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/sanitizers/tsan.supp \
	  ctest --output-on-failure -j $(JOBS) --timeout 600 -E '_NOT_BUILT$$'

# The control's identity and its properties before any file is loaded, from
# a registry store of its own in the build tree.
# The runtime's own registration (the AVI reader as the AVI file handler)
# needs the kelvor program, so it follows the build; it is idempotent.
register-runtime: build
	$(BUILD)/bin/kelvor register-runtime

# The demo script (from the project's root: it names samples/sample.avi
# relatively), then a 160x120 thumbnail of the sample as demo.png.
demo: build
	@mkdir -p $(BUILD)/demo-registry
	KELVOR_REGISTRY_DIR=$(CURDIR)/$(BUILD)/demo-registry $(BUILD)/bin/kelvor register-runtime
	KELVOR_REGISTRY_DIR=$(CURDIR)/$(BUILD)/demo-registry $(BUILD)/bin/kelvor run tools/kelvor/demo.kvs
	KELVOR_REGISTRY_DIR=$(CURDIR)/$(BUILD)/demo-registry $(BUILD)/bin/kelvor thumb samples/sample.avi demo.png

bench: build
	@set -e; for b in $(BUILD)/bin/bench_*; do if [ -x "$$b" ]; then "$$b"; fi; done

# libFuzzer targets, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer. Each folder fuzz/<name>/ with a CMakeLists.txt
# makes a target fuzz_<name> (its binaries and seed corpora) and lists its
# binaries in fuzz/<name>/targets, one line each: the binary, then its
# corpus and dictionary arguments relative to $(FUZZ_BUILD). Every line runs
# FUZZ_SECONDS in parallel on a corpus of its own kept in the build folder;
# the rule reports the executions of each and fails when any finds a crash,
# leak or time-out (the input lands in fuzz-artifacts/).
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_MAX_LEN ?= 1048576

# libFuzzer comes with clang's run-time libraries.
FUZZ_PACKAGES := clang libclang-rt-14-dev

fuzz: setup
	$(call install_missing,$(FUZZ_PACKAGES))
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKELVOR_SANITIZE=ON
	@targets=""; for d in fuzz/*/; do \
	  [ -f "$$d/CMakeLists.txt" ] && targets="$$targets fuzz_$$(basename $$d)"; \
	done; \
	if [ -z "$$targets" ]; then echo "no fuzz targets under fuzz/"; exit 1; fi; \
	echo "building:$$targets"; cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $$targets
	@cd $(FUZZ_BUILD) && mkdir -p fuzz-artifacts fuzz-corpus && pids=""; names=""; \
	for list in $(CURDIR)/fuzz/*/targets; do \
	  [ -f "$$list" ] || continue; \
	  while read -r bin args; do \
	    case "$$bin" in ''|'#'*) continue;; esac; \
	    if [ ! -x "bin/$$bin" ]; then echo "$$list: no binary bin/$$bin"; exit 1; fi; \
	    mkdir -p fuzz-corpus/$$bin; \
	    echo "$$bin: $(FUZZ_SECONDS) s, log in $(FUZZ_BUILD)/fuzz-$$bin.log"; \
	    ./bin/$$bin -max_total_time=$(FUZZ_SECONDS) -max_len=$(FUZZ_MAX_LEN) -timeout=10 \
	      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=fuzz-artifacts/$$bin- \
	      fuzz-corpus/$$bin $$args < /dev/null > fuzz-$$bin.log 2>&1 & \
	    pids="$$pids $$!:$$bin"; names="$$names $$bin"; \
	  done < "$$list"; \
	done; \
	if [ -z "$$names" ]; then echo "no lines in fuzz/*/targets"; exit 1; fi; \
	failed=""; for p in $$pids; do wait $${p%%:*} || failed="$$failed $${p#*:}"; done; \
	for n in $$names; do \
	  runs=$$(sed -n 's/^stat::number_of_executed_units: *//p' fuzz-$$n.log | tail -n 1); \
	  echo "$$n: $${runs:-?} executions"; \
	done; \
	if [ -n "$$failed" ]; then echo "fuzzing failed:$$failed (see $(FUZZ_BUILD)/fuzz-*.log, fuzz-artifacts/)"; exit 1; fi; \
	echo "fuzzing: no crash, leak or time-out"

# make install [PREFIX=/usr/local] [DESTDIR=...]: the program, the module,
# its language and platform libraries (relocatable: RUNPATH $$ORIGIN), the
# headers and kelvor.pc for hosts, kelvor(1), bash completion and the
# thumbnailer entry. make uninstall (same PREFIX and DESTDIR) removes them.
PREFIX ?= /usr/local

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	DESTDIR="$(DESTDIR)" cmake -DPREFIX="$(PREFIX)" -P cmake/Uninstall.cmake

# make package: build/kelvor_VERSION_amd64.deb (prefix /usr) through CPack.
package: build
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/kelvor_*.deb

# The package built and looked into: its fields, dependencies and contents.
test-package: package
	tests/install/package_test.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN)
