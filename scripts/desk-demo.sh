#!/usr/bin/env bash
# Builds the desk program Porvan and starts it in a temporary program folder
# with our stand-in reader SDK, photo decoder and card renderer. A scenario
# puts a card on the simulated reader (USB port 1001) every few seconds and
# takes it away again: two new cards, the first one again (the earlier-read
# hint) and an expired one (the expiry box).
#
# With a $DISPLAY the program opens there and the cards go round until you
# leave it with its exit button. Without one it runs under Xvfb with the
# first three cards, saves a screenshot of the window after each, then lets
# the SDK fail (InitComm gives -1), saves the box that says so before the
# program closes, and ends by itself.
#
#   bash scripts/desk-demo.sh
#   (PORVAN_DEMO_BUILD: build folder, default build/demo; PORVAN_DEMO_JOBS: build jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${PORVAN_DEMO_BUILD:-build/demo}
jobs=${PORVAN_DEMO_JOBS:-$(nproc)}
caption="第二代居民身份证阅读软件"

bash scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$build" -j "$jobs" --target Porvan cardsdk_standin wltdec_standin DrawCardData

folder=$(mktemp -d /tmp/porvan-demo.XXXXXX)
cp "$build/desk/Porvan" "$folder/"
cp "$build/desk/stand-ins/lib/libcardsdk.so" "$build/desk/stand-ins/lib/libwltdec.so" "$folder/"
cp "$build/desk/libDrawCardData.so" "$folder/"
export PORVAN_HOME=$folder
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
  export XDG_RUNTIME_DIR=$folder/.runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
fi
unset QT_QPA_PLATFORM

cat >"$folder/cards.txt" <<'EOF'
card.A.name = 张三丰
card.A.sex = 男
card.A.nation = 汉
card.A.birth = 19800102
card.A.address = 北京市东城区景山前街4号
card.A.idnumber = 11010119800102001X
card.A.authority = 北京市公安局东城分局
card.A.validfrom = 20150714
card.A.validto = 20350714
card.A.newaddress = 北京市西城区德胜门外大街1号
card.A.photo = 7
card.B.name = 李秀英
card.B.sex = 女
card.B.nation = 汉
card.B.birth = 19920315
card.B.address = 上海市黄浦区中山东一路18号
card.B.idnumber = 310101199203150027
card.B.authority = 上海市公安局黄浦分局
card.B.validfrom = 20180601
card.B.validto = 20380601
card.B.photo = 12
card.C.name = 马建国
card.C.sex = 男
card.C.nation = 回
card.C.birth = 19651120
card.C.address = 宁夏银川市兴庆区解放东街9号
card.C.idnumber = 640104196511200019
card.C.authority = 银川市公安局兴庆区分局
card.C.validfrom = 20050101
card.C.validto = 20250101
card.C.photo = 21
sam = 05.01-20240101-0001234567-1234567890
cardnumber = 20240101000123456789
EOF

# What the reader gives from now on: a card lying on it, or none. Written
# aside and renamed, so the stand-in never reads half a file.
place() {
  { echo "port.1001 = 1"; echo "after = $1"; cat "$folder/cards.txt"; } >"$folder/cardsdk.scenario.new"
  mv "$folder/cardsdk.scenario.new" "$folder/cardsdk.scenario"
}
place none

started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# The first window in the tree that matches; awk reads the whole tree, since a
# reader that quits early leaves xwininfo to die of SIGPIPE (a failure under
# pipefail).
first_window() { xwininfo -root -tree 2>/dev/null | awk -v pattern="$1" '!found && $0 ~ pattern { print $1; found = 1 }'; }
window_id() { first_window "\"$caption\"|800x600[+]"; }

shot() { # file [window id]
  local id=${2:-}
  [ -n "$id" ] || id=$(window_id)
  [ -n "$id" ] || { echo "no window to capture"; return 0; }
  xwd -silent -id "$id" -out "$folder/$1.xwd" && /usr/bin/python3 scripts/xwd2png.py "$folder/$1.xwd" "$folder/$1.png" &&
    rm -f "$folder/$1.xwd" && echo "screenshot: $folder/$1.png"
}

headless=0
if [ -z "${DISPLAY:-}" ]; then
  headless=1
  source scripts/xvfb-session.sh
  start_xvfb "$folder/Xvfb.log" || exit 1
fi

echo "program folder: $folder"
(cd "$folder" && exec ./Porvan) &
porvan=$!
started+=("$porvan")

order=(A B A C)
if [ "$headless" = 1 ]; then
  # Without a window manager Xvfb shows a box as a black square: the
  # expired card, whose box would hold the reader, is left to the desktop.
  order=(A B A)
  sleep 3
  shot porvan-start
  for i in "${!order[@]}"; do
    card=${order[$i]}
    place "$card"
    sleep 2
    shot "porvan-card-$((i + 1))-$card"
    sleep 1
    place none
    sleep 1.5
  done
  # The SDK can no longer work: a box says why before the program closes.
  { echo "port.1001 = -1"; echo "port.other = -1"; } >"$folder/cardsdk.scenario.new"
  mv "$folder/cardsdk.scenario.new" "$folder/cardsdk.scenario"
  box=""
  for _ in $(seq 50); do
    box=$(first_window " 200x135[+]" || true)
    [ -n "$box" ] && break
    sleep 0.1
  done
  if [ -n "$box" ]; then sleep 0.5; shot porvan-sdk-failed-box "$box"; else echo "no box came up when the SDK failed" >&2; fi
  # On SIGTERM the program closes an open box, ends its polling thread and
  # quits.
  kill -TERM "$porvan"
  for _ in $(seq 200); do kill -0 "$porvan" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$porvan" 2>/dev/null; then
    echo "Porvan did not end in time" >&2
    exit 1
  fi
  wait "$porvan" || true
else
  echo "Porvan runs on $DISPLAY; a card comes every few seconds. Leave it with its exit button."
  i=0
  while kill -0 "$porvan" 2>/dev/null; do
    place "${order[$((i % ${#order[@]}))]}"
    for _ in $(seq 40); do kill -0 "$porvan" 2>/dev/null || break; sleep 0.1; done
    place none
    for _ in $(seq 20); do kill -0 "$porvan" 2>/dev/null || break; sleep 0.1; done
    i=$((i + 1))
  done
  wait "$porvan" || true
fi

echo "files of the run in $folder:"
ls -1 "$folder"
echo "log: $folder/Porvan.log"
