#!/usr/bin/env bash
# Installs what is needed, builds both agent programs and the demo (with the test
# doubles, without running the tests) and runs the demo: one card read from
# the reader simulator on a pseudo-terminal, relayed by the agent to the test
# cloud peer on 127.0.0.1. Exits with the demo's status.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
cmake --build build/release -j "$(nproc)" --target Velcaro VelcaroSvr velcaro-demo
cd build/release
./tests/support/velcaro-demo
echo "log: build/release/logs/velcaro-demo.log"
