# Entry points; see README.md. Every target installs what it needs first.
JOBS ?= $(shell nproc)
BUILD ?= build

.PHONY: setup build play test clean

setup:
	./scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

play: build
	./scripts/play.sh $(BUILD)

test: setup
	./scripts/test.sh

clean:
	rm -rf build build-*
