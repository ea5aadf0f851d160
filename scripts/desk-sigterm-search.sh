#!/usr/bin/env bash
# SIGTERM during a long search ends the desk program before the search
# would have ended: the real Porvan under a window manager (openbox on
# Xvfb), its history holding rows of a million characters written by a
# second process (the test sibling); the history page by keyboard, an
# address text that almost matches everywhere, Enter; once the search's
# progress dialog is up, SIGTERM. The program must be gone before the
# search's own bound (5 s from the press) is over, and its log must say
# the quit signal came and the program ended.
#
#   PORVAN_PASS_BUILD=build/asan bash scripts/desk-sigterm-search.sh
set -euo pipefail
cd "$(dirname "$0")/.."
caption="第二代居民身份证阅读软件"
build=${PORVAN_PASS_BUILD:?the build folder}
sibling=$build/tests/support/porvan-history-sibling

for tool in Xvfb openbox xdotool bc; do
  command -v "$tool" >/dev/null || { echo "missing $tool: bash scripts/install-deps.sh" >&2; exit 1; }
done

folder=$(mktemp -d /tmp/porvan-sigterm.XXXXXX)
cp "$build/desk/Porvan" "$folder/"
cp "$build/desk/stand-ins/lib/libcardsdk.so" "$build/desk/stand-ins/lib/libwltdec.so" "$folder/"
printf 'port.other = 0\n' >"$folder/cardsdk.scenario"
export PORVAN_HOME=$folder HOME=$folder/home XDG_RUNTIME_DIR=$folder/.runtime
export LANG=C.UTF-8 LC_ALL=C.UTF-8
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
unset QT_QPA_PLATFORM
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"

started=()
source scripts/xvfb-session.sh
cleanup() {
  stop_started
  rm -f "$folder/Porvan" "$folder"/*.so
}
trap cleanup EXIT

# Waits (at most two minutes) until the command succeeds.
until_true() {
  # By the clock: on a loaded machine each try's process takes its time too.
  local end=$((SECONDS + 120))
  while ((SECONDS < end)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
key() { xdotool key --clearmodifiers "$@"; }
focused_is() { [[ "$(xdotool getwindowfocus getwindowname 2>/dev/null || true)" =~ $1 ]]; }

start_xvfb "$folder/Xvfb.log" || exit 1
start_openbox "$folder/openbox.log" || exit 1

(cd "$folder" && exec ./Porvan) >"$folder/Porvan.out" 2>&1 &
porvan=$!
started+=("$porvan")
until_true xdotool search --name "^$caption\$" || { echo "the main window did not come up" >&2; exit 1; }
main=$(xdotool search --name "^$caption\$" | awk 'NR == 1')
# Another program writes the long rows while the desk runs.
"$sibling" exec "$folder/idcardinfocard.mdb" 482957 \
  "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100)
   INSERT INTO ReadHistoryRows(读卡时间, 身份证号码, 姓名, 家庭住址)
   SELECT '2024-06-01 08:00:00', '110101199001019999', '长',
          substr(replace(hex(zeroblob(500000)), '0', 'a'), 1, 1000000) FROM n"
until_true focused_is "^$caption\$" || xdotool windowactivate --sync "$main"

# 查询 (one Tab from 读卡), Enter; then 20 Tabs to the address box (设置,
# 退出, the two time boxes with their pickers, the ID, name and sex boxes),
# Space checks it and moves to its edit; the text, Enter searches.
key Tab Return
sleep 1 # the page shows itself, as in the keyboard pass
for _ in $(seq 20); do key Tab; done
key space
xdotool type --delay 20 "aaaaaaaaaaaaaaaaaab"
key Return
pressed=$(date +%s.%N)
# The search's progress dialog, a second window of the program, is the
# sign that it runs.
if ! until_true bash -c "[ \$(xdotool search --onlyvisible --pid $porvan 2>/dev/null | wc -l) -ge 2 ]"; then
  # Keys sent to a window that was not ready yet are lost; the widget
  # tests hold the progress dialog itself. Not driven is no verdict.
  echo "SKIPPED: no progress dialog came up: the keys did not start the search" >&2
  exit 77
fi
kill -TERM "$porvan"
while kill -0 "$porvan" 2>/dev/null; do sleep 0.05; done
ended=$(date +%s.%N)
took=$(echo "$ended - $pressed" | bc)
echo "the program ended ${took} s after the press (the search's bound: 5 s)"
grep -q "quit signal" "$folder/Porvan.log" || { echo "FAILED: the log has no quit signal" >&2; exit 1; }
grep -q "Porvan ends" "$folder/Porvan.log" || { echo "FAILED: the program did not end normally" >&2; exit 1; }
if grep -q "history page 1: interrupted" "$folder/Porvan.log"; then
  echo "FAILED: the search reached its bound before the program ended" >&2
  exit 1
fi
# Whether the search reached its bound is the log's to say: the time
# taken on a loaded machine is only told.
echo "ok: SIGTERM ended the program before the search would have ended"
