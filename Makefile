# Entry points: `make demo` runs the example application, `make test` builds and runs every test.
# Debian's interpreter is pinned: the PATH may hold another Python without pytest.
PYTHON ?= $(shell [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || command -v python3)
# SAN=address,undefined builds and tests with sanitizers in a separate tree (build-san/, each
# file compiled alone); SAN=thread with the race detector in its own (build-tsan/).
SAN ?=
# COV=1: the coverage build in its own tree (build-cov/, `make coverage`).
COV ?= 0
ifeq ($(COV),1)
BUILD ?= build-cov
else ifeq ($(SAN),)
BUILD ?= build
else ifeq ($(SAN),thread)
BUILD ?= build-tsan
else
BUILD ?= build-san
endif
PKG := $(BUILD)/pkg
JOBS ?= $(shell nproc)
# PGO=1 (opt-in; `make release` sets it): the libraries are laid out from a profile taken by
# a training run of an instrumented tree ($(BUILD)-pgo, tools/pgo_train.py). The first build
# trains once; `make profile` trains again (after changes on the hot paths, before measuring)
# and rebuilds. The default build, the tests and CI go without: the profile doubles a clean
# build for a gain only the task row shows.
PGO ?= 0
# LTO=0 leaves the core library's link-time optimisation out (the edit loop: the whole-library
# link costs a minute of every core after each change to a core file).
LTO ?= 1
PGO_TREE := $(BUILD)-pgo
PGO_DIR := $(abspath $(PGO_TREE))/profile
PGO_STAMP := $(PGO_DIR)/trained
PYTEST_ARGS ?=
# The set-up step (the Debian packages); empty leaves it out (the wheel's build, setup.py).
SETUP ?= tools/setup.sh
# More settings for CMake's configure step (the wheel's build names pybind11's CMake files).
CMAKE_ARGS ?=

# Every process of a sanitizer run (children too, whose output a test may swallow) writes
# its reports to a file in $(SAN_REPORTS); the suite's end (tests/conftest.py) fails the run
# when any is there. Objects go through malloc, so that the sanitizer sees each one's free.
SAN_REPORTS ?= $(abspath $(BUILD))/san-reports
ifneq ($(SAN),)
ifeq ($(SAN),thread)
SAN_ENV := LD_PRELOAD="$(shell $(CXX) -print-file-name=libtsan.so)" \
           TSAN_OPTIONS=detect_deadlocks=0:die_after_fork=0:ignore_noninstrumented_modules=1:log_path=$(SAN_REPORTS)/tsan:suppressions=$(abspath tools/tsan.supp)
else
SAN_ENV := LD_PRELOAD="$(shell $(CXX) -print-file-name=libasan.so) $(shell $(CXX) -print-file-name=libubsan.so)" \
           ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:log_path=$(SAN_REPORTS)/asan:suppressions=$(abspath tools/asan.supp) \
           UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$(SAN_REPORTS)/ubsan:suppressions=$(abspath tools/ubsan.supp)
endif
SAN_ENV += PYTHONMALLOC=malloc QYR_SAN_REPORTS=$(SAN_REPORTS)
# A sanitizer report goes to file descriptor 2 and then aborts: captured there by pytest it
# would be lost with the process, so only Python's own streams are captured.
SAN_PYTEST := --capture=sys
endif
# `make test-dev`: the folders that run the framework in the host's development mode, every
# warning an error.
DEV_TESTS ?= tests/e2e tests/messages tests/relay tests/lifecycle tests/tasks tests/childproc tests/gate tests/app
# `make test SAN=thread` (and .ci/run's race detector pass, which asks `make print-TSAN_TESTS`):
# the folders that test locks, waits and threads, which are all but those below (no thread in
# them; the wheel's test needs the plain tree).
NO_THREAD_TESTS := tests/checks tests/errcodes tests/interfaces tests/package tests/taskconfig
TSAN_TESTS ?= $(sort $(filter-out $(NO_THREAD_TESTS) tests/__pycache__,$(patsubst %/,%,$(wildcard tests/*/))))
TESTS ?= $(if $(filter thread,$(SAN)),$(TSAN_TESTS),tests)

.PHONY: all setup configure build build-tests check-layers test test-built test-dev test-dev-built memcheck coverage demo bench clean profile train release wheel FORCE
all: build

setup:
	@$(if $(SETUP),$(SETUP))

# The settings a tree is configured with: a change of PGO, LTO, SAN or COV configures it again.
BUILD_FLAGS := SAN=$(SAN) PGO=$(PGO) LTO=$(LTO) COV=$(COV)
$(BUILD)/make.flags: FORCE
	@mkdir -p $(BUILD)
	@[ "$$(cat $@ 2>/dev/null)" = "$(BUILD_FLAGS)" ] || echo "$(BUILD_FLAGS)" > $@

$(BUILD)/build.ninja: CMakeLists.txt $(BUILD)/make.flags | setup
	cmake -S . -B $(BUILD) -G Ninja -DPython_EXECUTABLE=$(PYTHON) -DQYR_SANITIZE=$(SAN) \
	      -DCMAKE_BUILD_TYPE=$(if $(SAN),Debug,RelWithDebInfo) \
	      -DQYR_PGO=$(if $(filter 1,$(PGO)),use) -DQYR_PGO_DIR=$(PGO_DIR) \
	      -DQYR_LTO=$(if $(filter 0,$(LTO)),OFF,ON) -DQYR_COVERAGE=$(if $(filter 1,$(COV)),ON,OFF) $(CMAKE_ARGS)

configure: $(BUILD)/build.ninja

# The training: the instrumented tree built (its own modules only) and run; its counters
# replace the last training's. Trained once per tree, before the first build.
$(PGO_STAMP): | setup
	cmake -S . -B $(PGO_TREE) -G Ninja -DPython_EXECUTABLE=$(PYTHON) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DQYR_PGO=generate -DQYR_PGO_DIR=$(PGO_DIR) $(CMAKE_ARGS)
	cmake --build $(PGO_TREE) -j $(JOBS)
	@tools/prune_stale.sh $(PGO_TREE)/pkg
	rm -rf $(PGO_DIR)
	PYTHONPATH=$(PGO_TREE)/pkg PYTHONDONTWRITEBYTECODE=1 PYTHONSAFEPATH=1 $(PYTHON) tools/pgo_train.py
	touch $@

train: $(if $(filter 1,$(PGO)),$(PGO_STAMP))

# Trains again and rebuilds everything from the new counters (the build cannot see that
# they changed).
profile:
	rm -f $(PGO_STAMP)
	$(MAKE) train PGO=1
	[ ! -f $(BUILD)/build.ninja ] || cmake --build $(BUILD) --target clean
	$(MAKE) build PGO=1

# The test-only modules (binding files `_*probe_py.cpp`) are left out of a fresh tree's
# build; a tree that has them (built by `build-tests`) keeps them up to date.
HAS_TEST_MODULES = $(shell find $(PKG)/qyrbelrte -name '_*probe.*.so' 2>/dev/null | head -1)

build: setup configure train
	cmake --build $(BUILD) -j $(JOBS) $(if $(HAS_TEST_MODULES),--target all qyr_test_modules)
	@tools/prune_stale.sh $(PKG)

# The tests also need the test-only modules.
build-tests: setup configure train
	cmake --build $(BUILD) -j $(JOBS) --target all qyr_test_modules
	@tools/prune_stale.sh $(PKG)

# Reaches (includes and imports by module name) that run upward between the floors of
# ARCHITECTURE.md's "Layers": a ratchet, lowered as each is replaced by a port
# (tools/check_layers.py --list names them; each has its row of why there).
UPWARD_REACHES_MAX := 14

check-layers:
	@$(PYTHON) tools/check_layers.py --quiet --max $(UPWARD_REACHES_MAX)

# What tests keep to be looked at (the live view's screenshot): $(BUILD)/test-artefacts/.
define RUN_TESTS
	@$(if $(SAN),rm -rf $(SAN_REPORTS) && mkdir -p $(SAN_REPORTS))
	$(SAN_ENV) QYR_TEST_ARTEFACTS=$(abspath $(BUILD))/test-artefacts \
	    PYTHONPATH=$(PKG) PYTHONDONTWRITEBYTECODE=1 PYTHONSAFEPATH=1 $(PYTHON) -m pytest -q -p no:cacheprovider \
	    --timeout=300 $(SAN_PYTEST) $(TESTS) $(PYTEST_ARGS)
endef
define RUN_DEV_TESTS
	PYTHONDEVMODE=1 PYTHONWARNINGS=error PYTHONPATH=$(PKG) PYTHONDONTWRITEBYTECODE=1 PYTHONSAFEPATH=1 \
	    $(PYTHON) -X dev -W error -m pytest -q -p no:cacheprovider --timeout=300 -W error $(DEV_TESTS) $(PYTEST_ARGS)
endef

test: check-layers build-tests
	$(RUN_TESTS)
# The same on a tree already built (.ci/run runs several at once on one tree).
test-built:
	$(RUN_TESTS)

# The host's development mode (its debug allocator and checks) in the suite's process and in
# every process it starts, every warning an error.
test-dev: build-tests
	$(RUN_DEV_TESTS)
test-dev-built:
	$(RUN_DEV_TESTS)

# The demo, 1,000 tasks, 10,000 messages, child processes and a failed run under valgrind's
# memcheck: any invalid read or write or block lost, in any of their processes, fails it
# (tools/memcheck.py).
memcheck: build
	PYTHONPATH=$(PKG) PYTHONDONTWRITEBYTECODE=1 PYTHONSAFEPATH=1 $(PYTHON) tools/memcheck.py

# The lines of the runtime's sources that the suite runs, per file: the suite on the coverage
# build (build-cov/), then gcovr's table (build-cov/coverage.txt). On demand, no threshold: it
# answers the suite's result.
COV_REPORT := build-cov/coverage.txt
coverage:
	$(MAKE) build-tests COV=1 LTO=0
	find build-cov -name '*.gcda' -delete
	rc=0; $(MAKE) test-built COV=1 || rc=$$?; \
	cd build-cov && gcovr --root .. --filter '../qyrbelrte/' --gcov-ignore-parse-errors -j $(JOBS) \
	      --sort-percentage --txt coverage.txt --print-summary .; \
	echo "coverage: the table per file in $(COV_REPORT) (the suite answered $$rc)"; exit $$rc

# A setting as make sees it (`make -s print-TSAN_TESTS`), for .ci/run.
print-%:
	@echo $($*)

# The profile-guided build, as a package is built for users.
release:
	$(MAKE) build PGO=1

# The wheel (dist/), from the profile-guided build in build-release/ (setup.py); `pip install .`
# builds the same.
wheel: | setup
	$(PYTHON) -m build --wheel --no-isolation --outdir dist .

demo: build
	PYTHONPATH=$(PKG) PYTHONSAFEPATH=1 $(PYTHON) examples/demo.py

# One table, a process per row (bench/run.py); the other bench/*.py print details when run alone
# (PYTHONPATH=build/pkg:bench).
bench: build
	@echo "bench: the build in $(BUILD)/ ($$(cat $(BUILD)/make.flags)); load: $$(cut -d' ' -f1-3 /proc/loadavg)"
	PYTHONPATH=$(PKG) PYTHONSAFEPATH=1 $(PYTHON) bench/run.py

clean:
	rm -rf build build-san build-tsan build-cov build-pgo build-release build-release-pgo dist
