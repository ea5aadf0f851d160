#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test: all tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded core tests under
# ThreadSanitizer, the benchmarks once briefly, and each fuzz target for a
# bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

echo "== ASan+UBSan: build and run all tests"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DZNT_SANITIZE=asan
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== TSan: build and run the threaded tests (core and service; Qt is not TSan-clean)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DZNT_SANITIZE=tsan \
  -DZNT_BUILD_QT=OFF
cmake --build build/tsan -j "$jobs"
ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L threads --no-tests=ignore

echo "== Benchmarks: build them all and make one short run of the relay, idle desk and idle program benchmarks"
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZNT_BUILD_BENCH=ON -DBUILD_TESTING=OFF \
  -DZNT_BUILD_QT=OFF
cmake --build build/bench -j "$jobs"
build/bench/bench/relay_bench --rounds=50 --idle-seconds=2
build/bench/bench/desk_idle_bench --seconds=2 --placements=5
# The whole desk program needs Qt, which the tree above leaves out: a Release
# tree with Qt that builds only the benchmarks that need it (Porvan, its
# stand-ins, the floor; the window's answers while the history's work waits).
cmake -S . -B build/bench-qt -G Ninja -DCMAKE_BUILD_TYPE=Release -DZNT_BUILD_BENCH=ON -DBUILD_TESTING=OFF
cmake --build build/bench-qt -j "$jobs" --target desk_program_idle_bench desk_window_answer_bench
build/bench-qt/bench/desk_program_idle_bench --seconds=3 --warmup=1
build/bench-qt/bench/desk_window_answer_bench --idle-seconds=1 --lock-seconds=1 --hostile-rows=20

echo "== libFuzzer: build and run each target for ${fuzz_seconds}s"
CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
  -DZNT_SANITIZE=asan -DZNT_BUILD_FUZZ=ON -DBUILD_TESTING=OFF -DZNT_BUILD_PROGRAMS=OFF -DZNT_BUILD_QT=OFF
cmake --build build/fuzz -j "$jobs"
bash scripts/fuzz.sh build/fuzz "$fuzz_seconds"
echo "== all tests passed"
