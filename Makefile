# Ostrel Inkory — set-up, build, run and test on Debian 12.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
CMAKE_FLAGS ?=

.PHONY: all deps build run test bench fuzz screenshot clean

all: build

# Installs whatever the build, the tests and the benchmarks need and is missing.
deps:
	@tools/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/src/app/OstrelInkory

test: build
	tools/run-tests.sh $(BUILD)

bench: build
	tools/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-*
