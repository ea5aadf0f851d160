# Sourced by the scripts that run the desk program on an X server of their
# own. Both functions add the pids they start to the caller's `started`.

# start_xvfb LOG: Xvfb on a display it chooses itself (-displayfd): a
# display picked by looking for free lock files can be taken by another X
# server before this one starts. Exports DISPLAY once Xvfb takes clients.
start_xvfb() {
  local log=$1 fifo display=""
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/xvfb-display.XXXXXX")
  mkfifo -m 600 "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >"$log" 2>&1 &
  started+=($!)
  # The number comes when it is ready; end of file when it ended first.
  read -r -t 120 display <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$display" ]; then
    echo "Xvfb did not start; its log:" >&2
    cat "$log" >&2
    return 1
  fi
  export DISPLAY=":$display"
}

# start_openbox LOG: openbox on DISPLAY, waited for until it manages the
# screen. One that ends first, or is not up within a minute, is started
# again, three times at most; then its log says why.
start_openbox() {
  local log=$1 try pid status _
  wm_up() { [[ $(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null) == *"window id"* ]]; }
  for try in 1 2 3; do
    echo "--- openbox, start $try" >>"$log"
    openbox --sm-disable >>"$log" 2>&1 &
    pid=$!
    started+=("$pid")
    for _ in $(seq 600); do
      wm_up && return 0
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "--- not up within a minute: started again" >>"$log"
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    else
      status=0
      wait "$pid" 2>/dev/null || status=$?
      echo "--- ended with status $status before it managed the screen" >>"$log"
    fi
  done
  echo "openbox did not start on $DISPLAY; its log:" >&2
  cat "$log" >&2
  return 1
}

# stop_started: ends what the functions and the caller started, the last
# started first.
stop_started() {
  local i
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do kill "${started[$i]}" 2>/dev/null || true; done
}
