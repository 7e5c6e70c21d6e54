# A thin layer over the CMake presets.
#   make run [SEED=42]   build the optimised binary and start it on ./input.json
#   make test            build and run every test: the suite, the sanitizer suite, the fuzzers
SEED ?=
FUZZ_SECONDS ?= 60

.PHONY: run test test-release test-asan test-fuzz bench clean

run:
	cmake --preset release >/dev/null
	cmake --build --preset release --target turtles
	./build/release/turtles $(SEED)

test: test-release test-asan test-fuzz

test-release:
	cmake --preset release
	cmake --build --preset release
	ctest --preset release

test-asan:
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

test-fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run.sh build/fuzz

bench:
	cmake --preset release >/dev/null
	cmake --build --preset release
	bash bench/whole_run.sh

clean:
	rm -rf build
