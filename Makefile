# The only entry points a newcomer needs: make run, make test, make bench.
BUILD_DIR ?= build
# `make test` builds apart, with the endpoints pointed at the local stand-ins;
# `make run` keeps the real ones. CI runs only `make test`, so it builds once.
TEST_BUILD_DIR ?= build-test
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all bootstrap configure build configure-test build-test run test bench fuzz clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD_DIR) -DSNIPDOCK_STANDIN_ENDPOINTS=OFF $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

configure-test: bootstrap
	@cmake -S . -B $(TEST_BUILD_DIR) -DSNIPDOCK_STANDIN_ENDPOINTS=ON $(CMAKE_FLAGS) >/dev/null

build-test: configure-test
	@cmake --build $(TEST_BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/snipdock

test: build-test
	@cd $(TEST_BUILD_DIR) && ctest --output-on-failure --timeout 1800

# The benches drive the test executable, and the Smart Paste road needs the
# stand-ins, so they run from the test build; the idle figures are also taken
# of the release executable, which is what users run.
bench: build build-test
	@cmake --build $(TEST_BUILD_DIR) --target bench

# The fuzz targets for a longer, timed run each (FUZZ_SECONDS, default 120).
FUZZ_SECONDS ?= 120
fuzz: build-test
	@cmake -S . -B $(TEST_BUILD_DIR) -DSNIPDOCK_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	@cmake --build $(TEST_BUILD_DIR) --target fuzz

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) client/dist
