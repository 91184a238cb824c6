# Ostrel Inkory — set-up, build, run and test on Debian 12.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
CMAKE_FLAGS ?=

.PHONY: all deps build run test bench fuzz screenshot format format-check clean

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

test: build format-check
	tools/run-tests.sh $(BUILD)

# Every C++ source as .clang-format says; format-check fails on the first difference.
FORMAT_FILES = $$(git ls-files '*.cpp' '*.h')
format: deps
	clang-format -i $(FORMAT_FILES)

format-check: deps
	clang-format --dry-run --Werror $(FORMAT_FILES)

# libFuzzer targets, built with clang in the sanitizer tree the tests also use, then run.
ASAN_BUILD ?= build-asan
fuzz: deps
	tools/configure-asan.sh $(ASAN_BUILD)
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target inkory_fuzzers
	tools/run-fuzz.sh $(ASAN_BUILD)

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target inkory_benches
	tools/run-bench.sh $(BUILD)

# The real program under Xvfb at 96 and 144 ppi, driven with xdotool; writes docs/*.png.
screenshot: build
	tools/screenshot.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-*
