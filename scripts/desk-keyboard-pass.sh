#!/usr/bin/env bash
# The desk program by keyboard alone, under a window manager (openbox on
# Xvfb), keys sent with xdotool as an operator would press them:
#   1. a card lies on the stand-in reader; Tab to 打 印 and Enter prints it
#      through the card renderer beside the program (into a PDF);
#   2. the history page by its button, Tab to 打印, Enter: the print preview;
#      Ctrl+P and Enter in the print dialog print the history (into a PDF);
#   3. Alt+F4 asks "  是否确定退出?": Escape keeps the program running;
#      Alt+F4 again, Tab to OK and Enter ends it.
# Checks each outcome, saves screenshots, and exits 0 only when all held.
#
#   bash scripts/desk-keyboard-pass.sh
#   PORVAN_PASS_BUILD=build/asan bash scripts/desk-keyboard-pass.sh   # an existing build, not rebuilt
#   (PORVAN_PASS_SHOTS: where the screenshots go, default the program folder)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
caption="第二代居民身份证阅读软件"

if [ -n "${PORVAN_PASS_BUILD:-}" ]; then
  build=$PORVAN_PASS_BUILD
else
  build=build/demo
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
  cmake --build "$build" -j "$(nproc)" --target Porvan cardsdk_standin wltdec_standin DrawCardData
fi
for tool in Xvfb openbox xprop xdotool xwd pdftotext sqlcipher; do
  command -v "$tool" >/dev/null || { echo "missing $tool: bash scripts/install-deps.sh" >&2; exit 1; }
done

folder=$(mktemp -d /tmp/porvan-keys.XXXXXX)
shots=${PORVAN_PASS_SHOTS:-$folder}
mkdir -p "$shots"
cp "$build/desk/Porvan" "$folder/"
cp "$build/desk/stand-ins/lib/libcardsdk.so" "$build/desk/stand-ins/lib/libwltdec.so" "$folder/"
cp "$build/desk/libDrawCardData.so" "$folder/"
cat >"$folder/cardsdk.scenario" <<'EOF'
port.1001 = 1
after = A
card.A.name = 张三丰
card.A.sex = 男
card.A.nation = 汉
card.A.birth = 19800102
card.A.address = 北京市东城区景山前街4号
card.A.idnumber = 11010119800102001X
card.A.authority = 北京市公安局东城分局
card.A.validfrom = 20150714
card.A.validto = 20350714
card.A.photo = 7
sam = 05.01-20240101-0001234567-1234567890
cardnumber = 20240101000123456789
EOF
export PORVAN_HOME=$folder HOME=$folder/home XDG_RUNTIME_DIR=$folder/.runtime
export DRAWCARD_PRINTER=pdf:$folder/card.pdf
# A session that is not Chinese: the program is all the same.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
unset QT_QPA_PLATFORM
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"

started=()
source scripts/xvfb-session.sh
cleanup() {
  stop_started
  # The folder stays for its logs and prints, without the program's copies.
  rm -f "$folder/Porvan" "$folder"/*.so
}
trap cleanup EXIT

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# Waits (at most a minute) until the command succeeds.
until_true() {
  local _
  for _ in $(seq 600); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

start_xvfb "$folder/Xvfb.log" || exit 1
start_openbox "$folder/openbox.log" || exit 1

shot() { # name [window id]: the window, or the screen
  local where=(-root)
  [ -n "${2:-}" ] && where=(-id "$2")
  xwd -silent "${where[@]}" -out "$folder/$1.xwd" &&
    /usr/bin/python3 scripts/xwd2png.py "$folder/$1.xwd" "$shots/$1.png" && rm -f "$folder/$1.xwd" &&
    echo "screenshot: $shots/$1.png"
}
key() { xdotool key --clearmodifiers "$@"; }
# The window that has the keyboard focus, by its name.
focused_name() { xdotool getwindowfocus getwindowname 2>/dev/null || true; }
focused_is() { [[ "$(focused_name)" =~ $1 ]]; }
alive() { kill -0 "$porvan" 2>/dev/null; }

(cd "$folder" && exec ./Porvan) >"$folder/Porvan.out" 2>&1 &
porvan=$!
started+=("$porvan")
until_true xdotool search --name "^$caption\$" || { echo "the main window did not come up" >&2; exit 1; }
main=$(xdotool search --name "^$caption\$" | awk 'NR == 1')
until_true focused_is "^$caption\$" || xdotool windowactivate --sync "$main"

# 1. The card on the reader is read and shown; Tab goes down the page
# buttons to 打 印 (读卡, 查询, 设置, 退出, 打 印), Enter prints the card.
# The read is stored once the page shows it: its row in the history says so.
card_stored() {
  [[ $(sqlcipher -batch "$folder/idcardinfocard.mdb" "PRAGMA key = '482957';" \
    "SELECT count(*) FROM ReadHistory WHERE 身份证号码 = '11010119800102001X';" 2>/dev/null) == *1 ]]
}
until_true card_stored || fail "the card on the reader was not read and stored"
key Tab Tab Tab Tab
shot keys-1-read-page-print-focused "$main"
key Return
# The card is a picture on the page.
if until_true test -s "$folder/card.pdf" && until_true bash -c "pdfinfo '$folder/card.pdf' | grep -Eq '^Pages: +1$'"; then
  ok "打 印 printed the card through libDrawCardData.so"
else
  fail "no card was printed (card.pdf)"
fi

# 2. Back to 查询 (Shift+Tab thrice from 打 印), Enter; then down the page's
# controls to 打印, 29 steps: 设置 and 退出, the two time boxes with their
# pickers (Tab goes through year, month, day, and hour, minute, second),
# the other four boxes, 查询, 全部记录, the grid, the paging and 删除, 全部删除.
key shift+Tab shift+Tab shift+Tab Return
sleep 1
for _ in $(seq 29); do key Tab; done
shot keys-2-history-print-focused "$main"
key Return
preview_names='打印预览|Print Preview'
if until_true focused_is "$preview_names"; then
  preview=$(xdotool getwindowfocus)
  sleep 1
  shot keys-3-print-preview "$preview"
  key ctrl+p
  if until_true bash -c "xdotool getwindowfocus getwindowname | grep -Eqv '$preview_names'"; then
    dialog=$(xdotool getwindowfocus)
    sleep 1
    shot keys-4-print-dialog "$dialog"
    # No printer here: the dialog prints to a PDF file in the home folder.
    key Return
  fi
  history_pdf_name() { find "$HOME" "$folder" -maxdepth 1 -name '*.pdf' ! -name card.pdf -size +0 -print -quit; }
  pdf_made() { [ -n "$(history_pdf_name)" ]; }
  if until_true pdf_made; then
    history_pdf=$(history_pdf_name)
    until_true bash -c "pdftotext '$history_pdf' - | grep -q 11010119800102001X" || true
    history_text=$(pdftotext "$history_pdf" - || true)
    if [[ $history_text == *第二代身份证读卡数据* && $history_text == *11010119800102001X* ]]; then
      ok "the preview printed the history by keyboard: $history_pdf"
    else
      fail "the printed history lacks its title or the card's row ($history_pdf)"
    fi
  else
    fail "the preview printed nothing"
  fi
  until_true focused_is "^$caption\$" || fail "the main window did not get the focus back"
else
  fail "no print preview came up"
  shot keys-2-no-preview
fi

# 3. Alt+F4: the question; Escape keeps the program; Alt+F4, Tab, Enter ends it.
# The question box's id in the window tree, empty while none is up. awk reads
# the whole tree: a grep that quits at its match leaves xwininfo to die of
# SIGPIPE, which pipefail reports as no box.
box_id() { xwininfo -root -tree | awk '!found && / 200x135\+/ { print $1; found = 1 }'; }
box_up() { [ -n "$(box_id)" ]; }
box_gone() { ! box_up; }
key alt+F4
if until_true box_up; then
  sleep 0.5
  shot keys-5-exit-question "$(box_id)"
  key Escape
  until_true box_gone || fail "Escape did not close the question"
  sleep 1
  if alive && xdotool search --name "^$caption\$" >/dev/null; then ok "Alt+F4, then Escape: the program runs on"; else fail "Cancel ended the program"; fi
else
  fail "Alt+F4 asked nothing"
fi
until_true focused_is "^$caption\$" || true
key alt+F4
if until_true box_up; then
  sleep 0.5
  key Tab Return
  if until_true bash -c "! kill -0 $porvan"; then ok "Alt+F4, then OK: the program ended"; else fail "OK did not end the program"; fi
else
  fail "the second Alt+F4 asked nothing"
fi

echo "program folder: $folder (Porvan.log, Porvan.out)"
if [ "$failures" -eq 0 ]; then echo "keyboard pass: all held"; else echo "keyboard pass: $failures failed"; fi
[ "$failures" -eq 0 ]
