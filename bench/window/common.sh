# Sourced by the window benchmarks: the build, a work folder with its own data, runtime and
# home folders, the 300 MB (SIZE_MB) `zandoric-bench corpus` project "Корпус" registered in a
# fresh catalogue, and the helpers that time the window. Sets bin, work, db, w (the workspace)
# and f (its project folder); the caller's EXIT trap removes what it made.
build=$(cd "${1:-build}" && pwd)
bin=$build/bin
work=${2:-$build/window-bench}
mkdir -p "$work"
work=$(cd "$work" && pwd)
export LOCALAPPDATA=$work/data XDG_RUNTIME_DIR=$work/run HOME=$work/home
rm -rf "$LOCALAPPDATA" "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
db=$LOCALAPPDATA/Zandoric/zandoric.db
w=$work/ws/Корпус
f=$w/DATA_V01
if [ ! -d "$f" ]; then
  mkdir -p "$w"
  "$build/bench/fsops/zandoric-bench" corpus "$f" --size-mb "${SIZE_MB:-300}" > /dev/null
fi
"$bin/zandoric-cli" -db "$db" add "$w" > /dev/null 2>&1
mkdir -p "$w/0_bk_arch"

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
# Asks the window's socket until it has said "1" and then "0"; prints the seconds since t0.
# With t0 "-" and a command after it, the clock starts when the poller is up, just before it
# runs the command (the user's action): the poller's own start is then outside the time.
wait_idle() {
  python3 - "$@" <<'PY'
import socket, subprocess, sys, time
path, seen = sys.argv[1], False
if sys.argv[2] == "-":
    t0 = time.time()
    subprocess.run(sys.argv[3:], check=True)
else:
    t0 = float(sys.argv[2])
while True:
    try:
        s = socket.socket(socket.AF_UNIX)
        s.connect(path); s.sendall(b"busy\n"); a = s.recv(8).strip(); s.close()
    except OSError:
        a = b""
    if a == b"1": seen = True
    elif a == b"0" and seen: break
    time.sleep(0.005)
print(time.time() - t0)
PY
}
