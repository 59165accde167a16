# Entry points for people: `make run` and `make test`. Both install what they
# need first (scripts/setup.sh), then build with CMake.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CART       ?= $(BUILD)/roms/demo.bin
ARGS       ?=
PREFIX     ?= /usr/local

.PHONY: all setup build build-asan run test test-unit test-asan test-tsan bench fuzz install package clean

all: build

setup:
	@./scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZORVIC_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The emulator runs from a working directory that holds the BIOS image. The
# cartridge path is made absolute before that, and quoted, so that it may hold
# spaces: make run CART="/home/me/my games/game.bin"
run: build
	cart="$$(realpath -m -- "$(CART)")" && cd $(BUILD)/roms && ../zorvic "$$cart" $(ARGS)

# Every test: unit and end-to-end on the normal build, then the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, then the close
# button under ThreadSanitizer, then a short run of every fuzz target.
test: build build-asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-tsan
	cmake --build $(BUILD) --target zorvic_bench -j $(JOBS)
	$(BUILD)/bench/zorvic_bench --roms $(BUILD)/roms --hash-only
	./scripts/fuzz_smoke.sh

# The program and the ROMs built with ThreadSanitizer, and the test that runs
# the close button's path across the library's threads.
test-tsan: setup
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZORVIC_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target zorvic roms
	cd $(TSAN_BUILD) && ctest --output-on-failure -R '^tsan_'


test-unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE e2e

# Installs under PREFIX (bin/, share/zorvic/, share/man/, share/doc/zorvic/); DESTDIR, when set,
# is put in front of every path: make install PREFIX=/usr DESTDIR=/tmp/stage
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, built by cpack from the install rules and copied here:
# zorvic_<version>_<arch>.deb, for `sudo apt install ./zorvic_*.deb`.
package: build
	rm -f $(BUILD)/zorvic_*.deb
	cd $(BUILD) && cpack
	cp $(BUILD)/zorvic_*.deb .

bench: build
	./scripts/bench.sh $(BUILD)

fuzz: setup
	./scripts/fuzz.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-fuzz build-stress
