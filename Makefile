# make run   installs what is needed, builds in Release and starts the program.
# make test  installs, builds the sanitizer tree and runs every test.
# make install    builds in Release and installs the program with its speech
#                 models, its desktop entry and icon under PREFIX (default
#                 /usr/local);
# make uninstall  removes what the last install wrote.
JOBS ?= $(shell nproc)
RELEASE := build/release
TESTTREE := build/test
FUZZTREE := build/fuzz
# Benchmarks need test-only packages, so only `make bench` builds them.
BENCH ?= OFF
PREFIX ?= /usr/local

.PHONY: run test deps deps-test release test-build fuzz-build bench clean install uninstall

# Opens the main window on the user's workspace (ORVEL_CLIENT_FILE, else the
# per-user data folder).
run: deps release
	$(RELEASE)/program/orvel-desktop

test: deps-test test-build fuzz-build
	cd $(TESTTREE) && ctest --output-on-failure -j $(JOBS)

install: deps release
	cmake --install $(RELEASE) --prefix $(PREFIX)

uninstall:
	cmake -DMANIFEST=$(CURDIR)/$(RELEASE)/install_manifest.txt -P cmake/uninstall.cmake

deps:
	@deps/install.sh run

deps-test:
	@deps/install.sh test

release:
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEL_TESTS=OFF -DORVEL_BENCH=$(BENCH)
	cmake --build $(RELEASE) -j $(JOBS)

test-build:
	cmake -S . -B $(TESTTREE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEL_SANITIZE=ON \
	  -DORVEL_FUZZ_TREE=$(CURDIR)/$(FUZZTREE)
	cmake --build $(TESTTREE) -j $(JOBS)

fuzz-build:
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZTREE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEL_FUZZ=ON
	cmake --build $(FUZZTREE) -j $(JOBS)

bench: deps-test
	$(MAKE) release BENCH=ON
	bench/run.sh $(RELEASE)
	bench/process.sh $(RELEASE)
	bench/requests.sh $(RELEASE)
	bench/server.sh $(RELEASE)
	program/bench/startup.sh $(RELEASE)
	program/bench/reminders.sh 12 $(RELEASE)/program/orvel-desktop $(RELEASE)/runtime/orvel-runtime
	-program/tests/firstday_check.sh $(RELEASE)/program/firstday_walk $(RELEASE)/program/orvel-desktop $(RELEASE)/program/screenshots 1000
	cd $(RELEASE)/runtime && ./runtime_bench
	cd $(RELEASE)/speech && ./speech_bench

clean:
	rm -rf build
