# Set-up and everyday entry points. Every target installs the Debian packages it needs first
# (only those missing), so `make run` and `make test` work on a fresh Debian machine.
BUILD ?= build
RELEASE_BUILD ?= build-release
JOBS ?= $(shell nproc)
ARGS ?=
PREFIX ?= /usr/local

CMAKE_CONFIGURE = cmake -S . -G Ninja -Wno-dev
# What a developer's and CI's build adds to a user's: the tests, the benchmarks and -Werror.
DEV_SETTINGS = -DCERT_BUILD_TESTS=ON -DCERT_BUILD_BENCHMARKS=ON -DCERT_WERROR=ON

.PHONY: deps deps-run deps-test deps-bench deps-fuzz deps-package build release run test bench \
        fuzz install deb crd ci clean

deps:
	@./scripts/install-deps
deps-run deps-test deps-bench deps-fuzz deps-package:
	@./scripts/install-deps $(patsubst deps-%,%,$@)

build: deps-test
	@$(CMAKE_CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(DEV_SETTINGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

release: deps-run
	@$(CMAKE_CONFIGURE) -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(RELEASE_BUILD) -j $(JOBS)

# Builds cert in release mode and runs it in the directory make was started from:
# make run ARGS='--domain=my-webhook.my-ns.svc --tlsExpireHours=720'.
run: deps-run
	@$(CMAKE_CONFIGURE) -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(RELEASE_BUILD) --target cert -j $(JOBS)
	@cd "$(CURDIR)" && "$(abspath $(RELEASE_BUILD))/cmd/cert/cert" $(ARGS)

test: build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# Google Benchmark binaries land in $(RELEASE_BUILD)/bench; see README.
bench: deps-bench
	@$(CMAKE_CONFIGURE) -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DCERT_BUILD_BENCHMARKS=ON >/dev/null
	@cmake --build $(RELEASE_BUILD) --target benchmarks -j $(JOBS)

# libFuzzer targets, built with clang and sanitizers, land in build-fuzz/fuzzers.
fuzz: deps-fuzz
	@$(CMAKE_CONFIGURE) -B build-fuzz -DCERT_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-19 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCERT_WERROR=ON >/dev/null
	@cmake --build build-fuzz --target fuzzers -j $(JOBS)

# The release build under PREFIX: make install PREFIX=/opt/cert.
install: release
	@cmake --install $(RELEASE_BUILD) --prefix "$(abspath $(PREFIX))"

# The Debian packages cert and cert-dev, in $(RELEASE_BUILD)/packages, checked by lintian.
deb: deps-package release
	@cd $(RELEASE_BUILD) && cpack -G DEB -B packages >/dev/null
	@packaging/lintian.sh $(RELEASE_BUILD)/packages
	@ls $(RELEASE_BUILD)/packages/*.deb

# The VadiDoda CustomResourceDefinition anew from the resource's types, after a change to them.
CRD = examples/kubernetes/vadidoda-crd.yaml
crd: build
	@$(BUILD)/pkg/api/v1alpha1/vadidoda/vadidoda_crd_gen >$(CRD).new && mv $(CRD).new $(CRD)
	@echo "wrote $(CRD)"

ci:
	@.ci/run

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD) build-asan build-tsan build-fuzz
