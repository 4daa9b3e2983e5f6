# `make` builds, `make test` builds and runs every test, `make run` starts Quendle.
JOBS ?= $(shell nproc)
PRESET ?= debug
BUILD_DIR := $(if $(filter debug,$(PRESET)),build,build-$(PRESET))

.PHONY: all build deps run test bench asan clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake --preset $(PRESET) > /dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

asan:
	@$(MAKE) test PRESET=asan

# run.sh checks first that no other make run is running, then checks the
# packages and builds.
run:
	@scripts/run.sh --make "PRESET=$(PRESET) JOBS=$(JOBS)" $(BUILD_DIR)/bin/quendle

bench:
	@$(MAKE) build PRESET=release
	@scripts/bench.sh build-release

clean:
	rm -rf build build-release build-asan build-devopt
