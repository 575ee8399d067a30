# Entry points; see README.md. Every target installs what it needs first.
JOBS ?= $(shell nproc)
BUILD ?= build

.PHONY: setup build play test bench package clean

setup:
	./scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# make play                              local server and the client joined to it
# make play ARGS=--browser                local server and the server browser (listed under LAN)
# make play ARGS="--mode tc --seed 42"    options for the local server
# make play ARGS=cgf://192.168.1.20:32887 the client alone, joined to that server
play:
	@./scripts/play.sh --display-check
	$(MAKE) build
	BUILD=$(BUILD) ./scripts/play.sh $(ARGS)

test: setup
	./scripts/test.sh

# Release build with the benchmarks, every benchmark run, a table of the figures at the end.
bench: setup
	JOBS=$(JOBS) BUILD=$(BUILD) ./scripts/bench.sh

# Debian packages cragfire and cragfire-server (build/*.deb), for /usr.
package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf build build-*
