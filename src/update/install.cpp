/*
 * Hands a downloaded setup to a shell script that outlives the desktop program. LaunchInstaller
 * collects the process's id and start time, the setup with its digest, and the paths for the log
 * and the old program; launchHandOff checks them, writes the script beside the setup and spawns
 * /bin/sh on it. The script waits for the program to end, compares the digest again, runs the
 * setup and starts the new version, or the old one if that fails. The caller has to exit soon
 * after a successful launch, because the script gives up when its wait runs out.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "appenv/appenv.h"
#include "base/unicode.h"
#include "platform/fs.h"
#include "update/internal/update_internal.h"

// POSIX leaves this declaration to the program. The script inherits the environment and needs HOME
// from it to find the new executable.
extern char** environ;

namespace zandoric::update {

namespace {

namespace fs = std::filesystem;

// A single-quoted shell word: nothing inside is expanded.
std::string shQuote(std::string_view s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped
      // quote added and the word opened again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out += "'";
  return out;
}

// An empty path is a valid answer: the script tests that old is set before it tries to start it.
fs::path selfExe() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

// The script's body: the values are set above it.
constexpr const char* kScriptBody = R"sh(
set -f
# The desktop program is the process with that id and that start time: an id taken over by
# another process after it ended does not count, nor does a zombie.
alive() {
  s=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
  s=${s##*) }
  set -- $s
  [ "$1" != Z ] && [ "$1" != X ] && [ "${20}" = "$start" ]
}

fail() {
  detail=$1
  if [ -n "$log" ]; then
    { mkdir -p "${log%/*}" &&
      printf '%s update %s failed: %s\n' "$(date +%Y-%m-%dT%H:%M:%S.%N%:z)" "$version" "$detail" >>"$log"; } 2>/dev/null
  fi
  msg="Zandoric update $version failed: $detail. The current version will be started."
  if command -v zenity >/dev/null 2>&1; then
    zenity --error --title=Zandoric --no-markup --text="$msg" </dev/null >/dev/null 2>&1
  elif command -v notify-send >/dev/null 2>&1; then
    notify-send -u critical Zandoric "$msg" </dev/null >/dev/null 2>&1
  fi
  # The old program comes back, unless it never went away.
  if [ "$2" = restart ] && [ -n "$old" ] && [ -f "$old" ] && [ -x "$old" ]; then
    setsid -f "$old" </dev/null >/dev/null 2>&1
  fi
  exit 1
}

# Never run the setup beside the live program: it holds the catalogue and its lock.
n=0
while [ -n "$start" ] && alive; do
  if [ "$n" -ge "$steps" ]; then
    fail "desktop program still running" keep
  fi
  sleep 0.2
  n=$((n + 1))
done

# The folder may have changed hands since the download: run only what was checked. (Read
# from standard input: sha256sum escapes a name with a backslash or a line break in it.)
sum=$(sha256sum <"$setup" 2>/dev/null) || sum=""
sum=${sum%% *}
if [ "$sum" != "$digest" ]; then
  fail "setup changed after download" restart
fi

err=$(mktemp 2>/dev/null) || err=/dev/null
rc=0
"$setup" /S /MODE=KEEP </dev/null >/dev/null 2>"$err" || rc=$?
if [ "$rc" -ne 0 ]; then
  why=""
  if [ "$rc" -eq 126 ] || [ "$rc" -eq 127 ]; then
    why=$(tail -n 1 "$err" 2>/dev/null)
  fi
  [ "$err" != /dev/null ] && rm -f "$err"
  [ -n "$why" ] || why="exit code $rc"
  fail "$why" restart
fi
[ "$err" != /dev/null ] && rm -f "$err"

new="$HOME/.local/opt/Zandoric/$version/zandoric-ui"
if [ -f "$new" ] && [ -x "$new" ]; then
  if setsid -f "$new" </dev/null >/dev/null 2>&1; then
    exit 0
  fi
  fail "cannot start $new" restart
fi
fail "new executable not found" restart
)sh";

}  // namespace

std::string processStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string s = ss.str();
  // The command stands in brackets and may itself hold spaces or brackets, so the last one is the
  // mark: in "7 (a) b) S 1" the fields start at S.
  const size_t close = s.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream fields(s.substr(close + 1));
  std::string field;
  // After the command come the state (field 3) and the rest; the start time is field 22.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return "";
  }
  // Twenty words have been read, fields 3 to 22, and the last is kept as text. The script's
  // alive() counts the same way, with ${20} as the twentieth word after the bracket, so change
  // both together.
  return field;
}

// The variable names written here are the ones the body reads. Each value goes through shQuote, so
// a path with spaces, quotes or $ arrives unchanged.
std::string installScript(const HandOff& h) {
  std::string s =
      "#!/bin/sh\n# Zandoric update hand-off: waits for the desktop program to end, runs the checked\n"
      "# setup and starts the new version, or the old one again.\n";
  s += "pid=" + shQuote(std::to_string(h.pid)) + "\n";
  s += "start=" + shQuote(h.start_time) + "\n";
  s += "setup=" + shQuote(h.setup.string()) + "\n";
  // sha256sum prints lower case and the script compares the texts exactly.
  s += "digest=" + shQuote(lowerASCII(h.setup_sha256)) + "\n";
  s += "version=" + shQuote(h.version) + "\n";
  s += "old=" + shQuote(h.old_exe.string()) + "\n";
  s += "log=" + shQuote(h.log.string()) + "\n";
  // The script sleeps 0.2 s a step, so a second is five steps: 30 seconds give 150.
  s += "steps=" + shQuote(std::to_string(h.wait_seconds * 5)) + "\n";
  s += kScriptBody;
  return s;
}

// Success means that the shell was started, not that the setup worked; later failures are reported
// by the script itself, in the log and in a desktop message.
Result<pid_t> launchHandOff(const HandOff& h) {
  if (!safeName(h.setup.filename().string())) {
    return std::unexpected(Error("update: недопустимый путь установщика"));
  }
  const std::string version = TrimSpace(h.version);
  // The script uses the version as a folder name under HOME, so a slash or a letter is refused.
  if (!digitsAndDots(version)) return std::unexpected(Error("update: недопустимая версия"));
  HandOff hand = h;
  hand.version = version;
  // With no digest from the caller the file is hashed as it is now, and the script's comparison
  // covers changes from here on.
  if (hand.setup_sha256.empty()) {
    auto digest = fileSHA256(h.setup);
    if (!digest) return std::unexpected(Wrap("update: хеш установщика: ", digest.error()));
    hand.setup_sha256 = *digest;
  }

  const fs::path dir = h.setup.parent_path();
  const fs::path script = dir / "install-update.sh";
  {
    const auto fail = [](const Error& e) { return std::unexpected(Wrap("update: скрипт установки: ", e)); };
    // No execute bit is needed, since the script is passed to /bin/sh as an argument. Renaming a
    // finished file over the old one also leaves a shell that is still reading an earlier script
    // with its own contents.
    auto tmp = platform::TempFile::Create(dir, ".install-update-", ".sh", 0644);
    if (!tmp) return fail(tmp.error());
    if (auto st = tmp->Write(installScript(hand)); !st) return fail(st.error());
    if (auto st = tmp->Close(); !st) return fail(st.error());
    if (auto st = platform::RenameOver(tmp->path(), script); !st) return fail(st.error());
    tmp->Release();
  }

  // A session of its own with nothing of ours: no terminal, no descriptor, no blocked or
  // caught signal, so it outlives the program that it waits for.
  const auto fail = [](int err) {
    return std::unexpected(Wrap("update: запуск установки: ", platform::ErrnoError("spawn", "/bin/sh", err)));
  };
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  // The posix_spawn family returns the error number and does not promise to set errno, so e is
  // what gets passed on.
  if (int e = posix_spawnattr_init(&attr); e != 0) return fail(e);
  if (int e = posix_spawn_file_actions_init(&actions); e != 0) {
    posix_spawnattr_destroy(&attr);
    return fail(e);
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // From here the first error stays in e and skips the remaining calls, so both objects are
  // destroyed in one place below.
  int e = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (e == 0) e = posix_spawnattr_setsigmask(&attr, &none);
  if (e == 0) e = posix_spawnattr_setsigdefault(&attr, &all);
  // File actions run in the order they were added: 0 to 2 are put on /dev/null, then the rest from
  // 3 up are closed.
  for (int fd = 0; e == 0 && fd < 3; ++fd) {
    e = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = 0;
  std::string sh = "/bin/sh";
  std::string path = script.string();
  char* argv[] = {sh.data(), path.data(), nullptr};
  if (e == 0) e = posix_spawn(&child, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (e != 0) return fail(e);
  return child;
}

Status LaunchInstaller(const SetupFile& setup, std::string_view version) {
  HandOff h;
  h.pid = ::getpid();
  // The id alone could pass to another process after this one ends; with the start time the script
  // can tell them apart.
  h.start_time = processStartTime(h.pid);
  h.setup = setup.path;
  // The digest found at download time goes along, so the script compares against that and
  // launchHandOff does not hash the file anew.
  h.setup_sha256 = setup.sha256;
  h.version = std::string(version);
  h.old_exe = selfExe();
  // With no data folder the log path stays empty, and the script skips the log but still shows its
  // message.
  if (const fs::path data = appenv::DataDir(); !data.empty()) h.log = data / "Zandoric" / "update-install.log";
  auto pid = launchHandOff(h);
  if (!pid) return std::unexpected(pid.error());
  return Ok();
}

}  // namespace zandoric::update
