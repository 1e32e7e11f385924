/*
 * Derives the program's file locations from the environment and a machine id from the host name.
 * DataDir picks the base folder, DBPath appends to it, and log and config paths are placed beside
 * the database, so a change to the base moves them all. Overloads taking an Env depend only on the
 * lookups passed in; the short forms use ProcessEnv, which reads the real process and the user
 * database.
 */
#include "appenv/appenv.h"

#include <pwd.h>

#include <cstdlib>
#include <vector>

#include "base/unicode.h"
#include "platform/host.h"
#include "platform/sys.h"

namespace zandoric::appenv {
namespace {

namespace fs = std::filesystem;

// An empty variable counts as unset, and so does every name when the Env has no get function.
std::optional<std::string> nonEmpty(const Env& env, std::string_view name) {
  if (!env.get) return std::nullopt;
  auto v = env.get(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// Normalises by text alone, without touching the disk: /a//b/../c/ becomes /a/c.
fs::path clean(const fs::path& p) {
  fs::path n = p.lexically_normal();
  // Separators alone ("//", "///") come back unchanged; they name the root.
  if (!n.empty() && n.native().find_first_not_of('/') == std::string::npos) return "/";
  // "/x/" normalises to "/x/" (an empty last part); the trailing separator goes.
  if (!n.empty() && !n.has_filename() && n.has_parent_path() && n != n.root_path()) {
    n = n.parent_path();
  }
  return n;
}

}  // namespace

Env ProcessEnv() {
  Env env;
  env.get = [](std::string_view name) -> std::optional<std::string> {
    // The copy supplies the terminating zero that a string_view does not promise.
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  env.passwd_home = []() -> std::optional<std::string> {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no limit to report, hence the fixed size.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* out = nullptr;
    // A missing user entry is not an error code: the call returns 0 and leaves out null.
    if (getpwuid_r(platform::sys::UserId(), &pw, buf.data(), buf.size(), &out) != 0 || out == nullptr ||
        out->pw_dir == nullptr || out->pw_dir[0] == '\0') {
      return std::nullopt;
    }
    // pw_dir points into buf, so the text is copied before buf goes away.
    return std::string(out->pw_dir);
  };
  return env;
}

fs::path DataDir(const Env& env) {
  if (auto v = nonEmpty(env, "LOCALAPPDATA")) return clean(*v);
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
  if (auto v = nonEmpty(env, "XDG_DATA_HOME"); v && v->starts_with('/')) return clean(*v);
  std::optional<std::string> home = nonEmpty(env, "HOME");
  // The user database is asked only when HOME is unset or empty.
  if (!home && env.passwd_home) {
    home = env.passwd_home();
    if (home && home->empty()) home.reset();
  }
  if (home) return clean(fs::path(*home) / ".local" / "share");
  return {};
}

fs::path DataDir() { return DataDir(ProcessEnv()); }

fs::path DBPath(const Env& env) {
  fs::path data = DataDir(env);
  // With no base folder the path is relative, so it follows the working directory.
  if (data.empty()) return fs::path("Zandoric") / "zandoric.db";
  return clean(data / "Zandoric" / "zandoric.db");
}

fs::path DBPath() { return DBPath(ProcessEnv()); }

fs::path LogPath(const Env& env, std::string_view file) {
  return DBPath(env).parent_path() / fs::path(std::string(file));
}
fs::path LogPath(std::string_view file) { return LogPath(ProcessEnv(), file); }
fs::path ConfigPath(const Env& env, std::string_view file) { return LogPath(env, file); }
fs::path ConfigPath(std::string_view file) { return ConfigPath(ProcessEnv(), file); }

std::string MachineIDFrom(const std::optional<std::string>& hostname) {
  if (!hostname) return "machine";
  std::string id = TrimSpace(*hostname);
  return id.empty() ? "machine" : id;
}

std::string MachineID() {
  std::string h = platform::HostName();
  return MachineIDFrom(h.empty() ? std::nullopt : std::optional<std::string>(h));
}

}  // namespace zandoric::appenv
