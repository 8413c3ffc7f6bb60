# Entry points: `make test`, `make run`, `make bench`, `make fuzz`.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 10

.PHONY: setup test run bench fuzz fuzz-smoke clean

setup:
	@bash scripts/setup.sh

# Sanitized debug build, every test through CTest, then a short fuzzing pass.
# A failed test fails the run: nothing is tried twice.
test: setup
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLEDGRA_SANITIZE=ON -DLEDGRA_WERROR=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)
	$(MAKE) fuzz-smoke

run: setup
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS)
	@if [ -x build/release/app/ledgra ]; then build/release/app/ledgra $(ARGS); \
	else echo "ledgra: the application is not built yet; all libraries were built and tested components are ready."; fi

bench: setup
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLEDGRA_BENCH=ON
	cmake --build build/release -j $(JOBS)
	@for b in build/release/bench/bench_*; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done

# libFuzzer build with clang; each fuzzer runs over its seed corpus for a short time.
fuzz: setup
	CC=clang-19 CXX=clang++-19 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLEDGRA_FUZZ=ON -DLEDGRA_TESTS=OFF "-DLEDGRA_ONLY=sheet-model;formula;pyengine;xlsx-core;app"
	cmake --build build/fuzz -j $(JOBS)

fuzz-smoke: fuzz
	@for f in build/fuzz/fuzz/fuzz_*; do \
	  [ -x "$$f" ] || continue; name=$$(basename $$f); \
	  mkdir -p build/fuzz/corpus/$$name; \
	  seeds=$$(cat $$f.corpus 2>/dev/null || true); \
	  echo "== $$name ($(FUZZ_SECONDS)s)"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
	      build/fuzz/corpus/$$name $$seeds >build/fuzz/$$name.log 2>&1 || { tail -60 build/fuzz/$$name.log; exit 1; }; \
	  grep -E 'stat::number_of_executed_units' build/fuzz/$$name.log || true; \
	done

clean:
	rm -rf build
