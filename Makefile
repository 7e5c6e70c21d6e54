# A thin layer over the CMake presets. Each target first has scripts/install-deps check the
# Debian packages it needs (installing them when run as root).
#   make run [SEED=42]        build the program alone (preset run) and start it on ./input.json
#   make test                 build and run every test: the suite, the sanitizer suite, the fuzzers
#   make test-cluster         the batch-system tests, which start their own munged, slurmctld,
#                             slurmd and sshd (as root), with the daemons' packages (never
#                             started or enabled at boot by the install)
#   make lint                 formatting, clang-tidy, shellcheck and pyflakes (scripts/lint)
#   make bench                the whole-run benchmark on the release build, and the module's steps
#   make install [PREFIX=/usr/local] [LAB=ON] [PYTHON=ON]   install the program (and the
#                             companion; the Python module into PREFIX's site-packages, with the
#                             companion, whose library it is built on)
# TURTLES_WERROR=ON, as CI builds, makes every warning an error in the test and bench builds; one
# setting for make and CI, so that going from one to the other rebuilds nothing.
SEED ?=
FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local
LAB ?= OFF
PYTHON ?= OFF
TURTLES_WERROR ?= ON
DEPS := scripts/install-deps
WERROR := -DTURTLES_WERROR=$(TURTLES_WERROR)

.PHONY: run test test-release test-asan test-fuzz test-cluster lint bench install clean

# The program leaves the terminal's foreground white; tput sgr0 restores it, also after Ctrl-C
# (the trap keeps the shell alive when the program dies of SIGINT).
run:
	@$(DEPS) run
	@cmake --preset run >/dev/null
	@cmake --build --preset run --target turtles
	@trap : INT; ./build/run/turtles $(SEED); status=$$?; tput sgr0 2>/dev/null; exit $$status

test:
	@$(DEPS) test
	@$(MAKE) --no-print-directory test-release test-asan test-fuzz

test-release:
	@$(DEPS) test
	cmake --preset release $(WERROR)
	cmake --build --preset release
	ctest --preset release

test-asan:
	@$(DEPS) test
	cmake --preset asan $(WERROR)
	cmake --build --preset asan
	ctest --preset asan

test-fuzz:
	@$(DEPS) fuzz
	cmake --preset fuzz $(WERROR)
	cmake --build --preset fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run.sh build/fuzz

test-cluster:
	@$(DEPS) test cluster
	cmake --preset release $(WERROR)
	cmake --build --preset release
	ctest --preset cluster

# clang-tidy reads the release preset's compile commands; configuring is enough, no build.
lint:
	@$(DEPS) lint
	@cmake --preset release $(WERROR) >/dev/null
	scripts/lint

bench:
	@$(DEPS) bench
	cmake --preset release $(WERROR) >/dev/null
	cmake --build --preset release
	bash bench/whole_run.sh
	bash bench/peak_memory.sh
	bash bench/diversity_cost.sh
	/usr/bin/python3 bench/python_step.py
	/usr/bin/python3 bench/parameters_cost.py
	build/release/turtles_lab_bench

install:
	@$(DEPS) run $(if $(filter ON,$(LAB)),lab) $(if $(filter ON,$(PYTHON)),python)
	@cmake --preset run -DTURTLES_BUILD_LAB=$(if $(filter ON,$(PYTHON)),ON,$(LAB)) \
	  -DTURTLES_BUILD_PYTHON=$(PYTHON) >/dev/null
	cmake --build --preset run
	cmake --install build/run --prefix $(PREFIX)

clean:
	rm -rf build
