# Set-up and everyday entry points. Every target installs missing Debian packages first, so
# `make run` and `make test` work on a fresh Debian machine.
BUILD ?= build
RELEASE_BUILD ?= build-release
JOBS ?= $(shell nproc)
ARGS ?=

CMAKE_CONFIGURE = cmake -S . -G Ninja -Wno-dev

.PHONY: deps build release run test bench fuzz ci clean

deps:
	@./scripts/install-deps

build: deps
	@$(CMAKE_CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

release: deps
	@$(CMAKE_CONFIGURE) -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(RELEASE_BUILD) -j $(JOBS)

# Builds cert in release mode and runs it in the directory make was started from:
# make run ARGS='--domain=my-webhook.my-ns.svc --tlsExpireHours=720'.
run: deps
	@$(CMAKE_CONFIGURE) -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(RELEASE_BUILD) --target cert -j $(JOBS)
	@cd "$(CURDIR)" && "$(abspath $(RELEASE_BUILD))/cmd/cert/cert" $(ARGS)

test: build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# Google Benchmark binaries land in $(RELEASE_BUILD)/bench; see README.
bench: release
	@cmake --build $(RELEASE_BUILD) --target benchmarks -j $(JOBS)

# libFuzzer targets, built with clang and sanitizers, land in build-fuzz/fuzzers.
fuzz: deps
	@$(CMAKE_CONFIGURE) -B build-fuzz -DCERT_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-19 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-fuzz --target fuzzers -j $(JOBS)

ci:
	@.ci/run

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD) build-asan build-tsan build-fuzz
