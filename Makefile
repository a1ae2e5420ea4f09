# KOVA: the two commands a newcomer needs are `make run` and `make test`.
# Both install what a fresh Debian machine lacks (scripts/install-deps.sh).

BUILD ?= build
JOBS ?= $(shell nproc)
DEMO ?= demo
CMAKE_FLAGS ?=

.PHONY: all deps configure test run bench stress clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@bash scripts/install-deps.sh

configure: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Builds, makes the demo data directory if missing, and starts the suite there.
run: all
	@bash scripts/run-demo.sh $(BUILD) $(DEMO)

bench: deps
	@bash bench/run.sh

stress: deps
	@bash tests/stress/run.sh

clean:
	rm -rf $(BUILD)
