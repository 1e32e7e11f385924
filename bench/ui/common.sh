# Sourced by the desktop program's benchmarks and the project window's start: the build, a
# temporary folder with its own data, runtime, home and cache folders (removed on exit,
# together with a program still running, whose pid is ui_pid), and the helpers that fill the
# catalogue and run zandoric-ui with a page script. Sets bench (the caller's name for its
# messages), bin, tmp and db; the program's page report is $tmp/out/report.txt and its log
# $LOCALAPPDATA/Zandoric/zandoric.log.
bench=bench/$(basename "$(dirname "$0")")/$(basename "$0")
build=$(cd "${1:-build}" && pwd)
bin=$build/bin
: "${DISPLAY:?$bench needs an X display}"
tmp=$(mktemp -d)
ui_pid=
cleanup() {
  if [ -n "$ui_pid" ]; then kill "$ui_pid" 2>/dev/null || true; wait "$ui_pid" 2>/dev/null || true; fi
  rm -rf "$tmp" 2>/dev/null || true
}
trap cleanup EXIT
export LOCALAPPDATA=$tmp/data XDG_RUNTIME_DIR=$tmp/run HOME=$tmp/home XDG_CACHE_HOME=$tmp/cache
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" "$tmp/out" && chmod 700 "$XDG_RUNTIME_DIR"
db=$LOCALAPPDATA/Zandoric/zandoric.db

# add_projects N: N projects P1..PN, each with one part folder, registered in the catalogue.
add_projects() {
  for i in $(seq 1 "$1"); do mkdir -p "$tmp/ws/P$i/A_V01"; echo "$tmp/ws/P$i"; done |
    xargs -P 4 -n 25 sh -c 'for w; do "$0" -db "'"$db"'" add "$w" > /dev/null; done' "$bin/zandoric-cli"
}

# start_ui [SCRIPT]: starts zandoric-ui on the catalogue, with the page script SCRIPT when given
# (the test hooks write its checkpoints to the report); sets ui_pid.
start_ui() {
  rm -f "$tmp/out/report.txt"
  if [ -n "${1:-}" ]; then
    # Only the tests' build of the program (testhooks/bin) runs a page script.
    ZANDORIC_UI_TEST_SCRIPT=$1 ZANDORIC_UI_TEST_OUT=$tmp/out "$build/testhooks/bin/zandoric-ui" -db "$db" > "$tmp/ui.out" 2>&1 &
  else
    "$bin/zandoric-ui" -db "$db" > "$tmp/ui.out" 2>&1 &
  fi
  ui_pid=$!
}

# wait_for FILE PATTERN [WHAT]: waits up to 120 s for a line of FILE matching the extended
# regular expression PATTERN while the program runs; fails with WHAT (or the program's output).
wait_for() {
  for _ in $(seq 1 2400); do
    grep -Eq "$2" "$1" 2>/dev/null && return 0
    kill -0 "$ui_pid" 2>/dev/null || { cat "$tmp/ui.out" >&2; echo "$bench: the program ended" >&2; exit 1; }
    sleep 0.05
  done
  echo "$bench: ${3:-no line \"$2\" in $1}" >&2
  exit 1
}

# wait_report NAME: waits for the page's checkpoint NAME in the report.
wait_report() {
  wait_for "$tmp/out/report.txt" "^$1" "no answer from the page (test hooks on?)"
}

# stop_ui: ends the program as the desktop would (SIGTERM) and waits for it.
stop_ui() {
  kill -TERM "$ui_pid"
  wait "$ui_pid" || true
  ui_pid=
}
