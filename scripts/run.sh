#!/usr/bin/env bash
# Installs what is needed, builds both agent programs, the desk program with
# the stand-in card renderer, and the two headless demos (with the test
# doubles, without running the tests),
# and runs the demos one after the other:
#   - the agent: one card read from the reader simulator on a
#     pseudo-terminal, relayed by the agent to the test cloud peer on
#     127.0.0.1;
#   - the desk program: the stand-in reader's card read through the polling
#     thread and stored in a fresh encrypted history.
# Prints both outcomes; exits 0 only when both demos succeeded.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
cmake --build build/release -j "$(nproc)" --target Velcaro VelcaroSvr Porvan DrawCardData velcaro-demo porvan-demo
cd build/release

agent=0
./tests/support/velcaro-demo || agent=$?

# A fresh program folder every run: the history is created anew.
desk_folder=$PWD/porvan-demo
rm -rf "$desk_folder"
desk=0
./tests/support/porvan-demo "$desk_folder" || desk=$?

outcome() { [ "$1" -eq 0 ] && echo "succeeded" || echo "FAILED (exit status $1)"; }
echo
echo "agent demo: $(outcome "$agent"); log: build/release/logs/velcaro-demo.log"
echo "desk demo:  $(outcome "$desk"); program folder: build/release/porvan-demo (Porvan.log, idcardinfocard.mdb,"
echo "            the stand-in libcardsdk.so, libwltdec.so and libDrawCardData.so beside them)"
echo "the desk program's windows: bash scripts/desk-demo.sh"
[ "$agent" -eq 0 ] && [ "$desk" -eq 0 ]
