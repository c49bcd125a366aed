# Kelvor: one-command setup, build, test and demo.
#   make test       install what is missing, build, run every test
#   make test-asan  the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   make demo       build and run the main job on the shipped sample

PACKAGES := build-essential cmake ninja-build pkg-config \
            libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev \
            libavcodec-dev libavformat-dev libavutil-dev libswscale-dev ffmpeg

BUILD      ?= build
BUILD_ASAN ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
SUDO       := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: setup configure build test test-asan demo bench clean register-runtime

setup:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y --no-install-recommends $$missing; \
	fi

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: setup $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

test-asan: setup
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVOR_SANITIZE=ON
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

# The control's identity and its properties before any file is loaded, from
# a registry store of its own in the build tree.
# The runtime's own registration (the AVI reader as the AVI file handler)
# needs the kelvor program, so it follows the build; it is idempotent.
register-runtime: build
	$(BUILD)/bin/kelvor register-runtime

demo: build
	@mkdir -p $(BUILD)/demo-registry
	KELVOR_REGISTRY_DIR=$(CURDIR)/$(BUILD)/demo-registry $(BUILD)/bin/kelvor register-runtime
	KELVOR_REGISTRY_DIR=$(CURDIR)/$(BUILD)/demo-registry $(BUILD)/bin/kelvor run tools/kelvor/demo.kvs

bench: build
	@set -e; for b in $(BUILD)/bin/bench_*; do if [ -x "$$b" ]; then "$$b"; fi; done

clean:
	rm -rf $(BUILD) $(BUILD_ASAN)
