# Two entry points: `make run` plays the demo library in the player window; `make test` builds and passes every test.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: run test deps dev asan tsan fuzz release bench demo clean

test: deps dev asan tsan fuzz

# The player window against lumitune-service's demo library on a free port of 127.0.0.1.
run: release
	@bash scripts/run build/release

deps:
	@bash scripts/install-deps

dev: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS)
	ctest --preset dev -j $(JOBS)

# The address and undefined-behaviour sanitizers run every test, the app's included (the suppressions
# for what Qt and the system's libraries keep are in tests/sanitizers). The thread sanitizer covers the
# Qt-free libraries: Qt is not built for it, so tests labelled nosan are left out there.
asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS) -LE nosan

# A short, fixed-length fuzzing run of each fuzz target.
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	@bash scripts/run-fuzzers build/fuzz

# The engine alone against the local service's demo library (the player window comes later).
demo: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS)
	@bash scripts/demo build/dev

release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

bench: release
	@bash scripts/install-deps --bench
	@bash bench/run-all build/release

clean:
	rm -rf build
