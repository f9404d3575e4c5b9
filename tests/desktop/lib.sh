# Helpers the desktop tests share; sourced by each (bash). They drive the real program on the test
# display with xdotool and read what it shows with xwininfo and ImageMagick.

ok() { echo "ok: $1"; }
bad() { echo "FAILED: $1"; fail=1; }

# home NAME [PREFERENCES-JSON]: a fresh HOME under $T with its own XDG folders and private runtime folder
home() {
  H=$T/$1
  mkdir -p "$H/.config/VeltoFTP" "$H/.local/share" "$H/.cache"
  mkdir -m 700 "$H/run"
  [ -n "${2:-}" ] && printf '%s' "$2" > "$H/.config/VeltoFTP/preferences.json"
  export HOME=$H XDG_CONFIG_HOME=$H/.config XDG_DATA_HOME=$H/.local/share XDG_CACHE_HOME=$H/.cache \
    XDG_RUNTIME_DIR=$H/run
}
start() { "$APP" >> "$H/log" 2>&1 & PID=$!; pids+=("$PID"); }
alive() { kill -0 "$1" 2>/dev/null; }

# window NAME WIDTH: the first visible window of $PID so named and at least WIDTH wide (20 s)
window() {
  local c
  for _ in $(seq 1 200); do
    for c in $(xdotool search --onlyvisible --pid "$PID" --name "$1" 2>/dev/null); do
      [ "$(xwininfo -id "$c" 2>/dev/null | awk '/Width:/ {print $2}')" -ge "$2" ] 2>/dev/null && { echo "$c"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
# main_window PID: the id of that process's visible main window now, if any (Qt also maps a 1x1 helper
# window of the same name: the main window is the one at least 960 wide)
main_window() {
  local c
  for c in $(xdotool search --onlyvisible --pid "$1" --name "^VeltoFTP\$" 2>/dev/null); do
    [ "$(xwininfo -id "$c" 2>/dev/null | awk '/Width:/ {print $2}')" -ge 960 ] 2>/dev/null && { echo "$c"; return 0; }
  done
  return 1
}
# await_main_window PID: its main window, waiting up to 20 s for it
await_main_window() {
  for _ in $(seq 1 200); do
    main_window "$1" && return 0
    sleep 0.1
  done
  return 1
}
# no_main_window PID: its main window is gone within 10 s
no_main_window() {
  for _ in $(seq 1 100); do
    ! main_window "$1" >/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# ends PID: the process ends within 10 s, with exit code 0
ends() {
  for _ in $(seq 1 100); do
    alive "$1" || { wait "$1"; return $?; }
    sleep 0.1
  done
  return 1
}
# kill_started: the EXIT trap of tests that start several processes (`start` keeps them in pids)
pids=()
kill_started() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$T"
}

origin() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}'; }
size() { xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}'; }
# click WINDOW X Y [BUTTON]: a real click at a point of the window
click() {
  local ox oy
  read -r ox oy < <(origin "$1")
  xdotool mousemove $((ox + $2)) $((oy + $3)) click "${4:-1}"
  sleep 0.4
}
# card W H: the origin CX CY of a sheet's card of W x H, which shows centred in the main window (MW x MH)
card() { CX=$(((MW - $1) / 2)); CY=$(((MH - $2) / 2)); }
# dimmed FILE: a screenshot of the main window shows a sheet: the window's bottom right corner, outside any
# card, is dimmed
dimmed() {
  [ "$(convert "$1" -crop 16x16+$((MW - 24))+$((MH - 24)) +repage -format '%[fx:mean < 0.5 ? 1 : 0]' info: 2>/dev/null)" = 1 ]
}
# sheet_closes WINDOW: the sheet over the window goes within 5 s (its corner is bright again)
sheet_closes() {
  for _ in $(seq 1 25); do
    import -window "$1" "$T/closing.png" 2>/dev/null
    dimmed "$T/closing.png" || return 0
    sleep 0.2
  done
  return 1
}
# not_blank FILE: more than a handful of colours
not_blank() { [ "$(convert "$1" -format '%k' info: 2>/dev/null || echo 0)" -gt 20 ]; }

# needs_display: the test display as DISPLAY, else the test is skipped (exit 77)
needs_display() {
  export DISPLAY=${VELTO_DISPLAY:-}
  if [ -z "$DISPLAY" ] || ! xdpyinfo >/dev/null 2>&1; then
    echo "SKIP: no test display (VELTO_DISPLAY; tests/servers/servers.sh start provides one)"
    exit 77
  fi
}
# needs_session VAR...: the session bus (keyring) and the named test-server variables, else a failure
needs_session() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { echo "FAILED: run inside tests/servers/desktop-session.sh"; exit 1; }
  local v
  for v in "$@"; do
    [ -n "${!v:-}" ] || { echo "FAILED: $v is not set (eval \"\$(bash tests/servers/servers.sh env)\")"; exit 1; }
  done
}
# scratch NAME: SHOTS for the screenshots and T, a fresh folder of this run
scratch() {
  BASE=${VELTO_TEST_DIR:-/tmp}
  SHOTS=$BASE/screenshots
  mkdir -p "$SHOTS"
  T=$(mktemp -d "$BASE/$1.XXXXXX") || exit 1
}
