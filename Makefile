# KOVA: the two commands a newcomer needs are `make run` and `make test`.
# Both install what a fresh Debian machine lacks (scripts/install-deps.sh).

BUILD ?= build
JOBS ?= $(shell nproc)
DEMO ?= demo
CMAKE_FLAGS ?=

PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps configure test run bench stress clean install deb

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

# Installs the programs, help, manual and manual pages under $(PREFIX)
# (staged under $(DESTDIR) when it is set).
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, built with Debian's hardening flags in a build tree of
# its own, then checked with lintian (packaging/lintian.sh).
deb: deps
	@bash packaging/make-deb.sh $(BUILD)-deb $(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD)-deb
