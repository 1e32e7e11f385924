# The stages that scripts/run and scripts/test share, sourced by both. Each stage says what
# it does on standard error as it starts and holds the tools' own output back; a stage with
# nothing to do says nothing. A tool that fails ends the script with its exit code, after its
# last lines.

# One stage line on standard error.
say() { printf '%s\n' "$*" >&2; }

# The last lines of a failed tool's output (from ninja's first "FAILED:" on, when there is one).
show_failure() {
  local log=$1 from
  from=$(grep -n -m1 '^FAILED: ' "$log" | cut -d: -f1 || true)
  if [ -n "$from" ]; then
    tail -n "+$from" "$log" | tail -n 60 >&2
  else
    tail -n 30 "$log" >&2
  fi
}

# run_quietly CMD...: the command with its output held back; when it fails, its last lines
# and its exit code.
run_quietly() {
  local log rc=0
  log=$(mktemp "${TMPDIR:-/tmp}/zandoric-step.XXXXXX")
  "$@" >"$log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    say "failed ($rc): $*"
    show_failure "$log"
  fi
  rm -f "$log"
  return "$rc"
}

# configure_build SOURCE BUILD CMAKE-ARGS...: a folder without a build.ninja is configured
# ("configuring"); one that has it is brought up to the arguments without a word.
configure_build() {
  local source=$1 build=$2
  shift 2
  if [ ! -f "$build/build.ninja" ]; then say "configuring $build"; fi
  run_quietly cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

# build_targets BUILD WHAT JOBS [TARGET...]: ninja on the targets (all when none). Nothing is said
# while ninja only checks that everything is up to date; at its first real step the stage
# line "building WHAT" (or "configuring" when the build files are regenerated) and, when
# standard error is a terminal, ninja's progress line in place. A failure ends with its last
# lines.
build_targets() {
  local build=$1 what=$2 jobs=$3
  shift 3
  local log rc cols=0
  [ -t 2 ] && cols=$(tput cols 2>/dev/null || echo 80)
  log=$(mktemp "${TMPDIR:-/tmp}/zandoric-build.XXXXXX")
  local args=(-C "$build")
  [ -n "$jobs" ] && args+=(-j "$jobs")
  # ninja writes one status line per step when its output is not a terminal; they are read
  # here as they come. Its exit code goes beside the log, out of the pipe.
  { rc=0; NINJA_STATUS='[%f/%t] ' ninja "${args[@]}" "$@" 2>&1 || rc=$?; echo "$rc" >"$log.rc"; } | {
    said= configured= shown=0
    while IFS= read -r line; do
      printf '%s\n' "$line" >>"$log"
      case "$line" in
        "ninja: Entering directory"* | "ninja: no work to do." | *"] Re-checking globbed directories...") continue ;;
        *"] Re-running CMake...")
          [ -z "$configured" ] && say "configuring $build"
          configured=1
          continue ;;
        "["[0-9]*"/"[0-9]*"] "*)
          if [ -z "$said" ]; then say "building $what"; said=1; fi
          if [ "$cols" -gt 1 ]; then
            printf '\r\033[K%s' "${line:0:$((cols - 1))}" >&2
            shown=1
          fi ;;
      esac
    done
    if [ "$shown" = 1 ]; then printf '\r\033[K' >&2; fi
  }
  rc=$(cat "$log.rc" 2>/dev/null || echo 1)
  if [ "$rc" -ne 0 ]; then
    say "failed ($rc): ninja ${args[*]} $*"
    show_failure "$log"
  fi
  rm -f "$log" "$log.rc"
  return "$rc"
}
