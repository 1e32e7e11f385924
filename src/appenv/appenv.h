#pragma once

// Where the programs keep their data by default.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zandoric::appenv {

// What the data folder is chosen from: environment variables, and the home folder of the
// user database for when HOME is not set.
struct Env {
  std::function<std::optional<std::string>(std::string_view name)> get;
  std::function<std::optional<std::string>()> passwd_home;
};
// The process's environment and getpwuid_r.
Env ProcessEnv();

// The data folder: LOCALAPPDATA when set and not empty, else $XDG_DATA_HOME (when absolute),
// else <home>/.local/share, where home is $HOME or the user database's. Empty when none of
// these is known. Cleaned: no "." parts, no doubled or trailing separators.
std::filesystem::path DataDir(const Env& env);
std::filesystem::path DataDir();

// <data>/Zandoric/zandoric.db; the relative Zandoric/zandoric.db when no data folder is
// known. Only forms the path: creates and touches nothing.
std::filesystem::path DBPath(const Env& env);
std::filesystem::path DBPath();

// A file beside the default catalogue: the worker's log ("worker.log") and its policy
// ("worker.json"). The two differ only in their role.
std::filesystem::path LogPath(const Env& env, std::string_view file);
std::filesystem::path LogPath(std::string_view file);
std::filesystem::path ConfigPath(const Env& env, std::string_view file);
std::filesystem::path ConfigPath(std::string_view file);

// The machine id a program requests by default: the host name without surrounding blanks,
// "machine" when it is blank or cannot be read (nullopt).
std::string MachineIDFrom(const std::optional<std::string>& hostname);
std::string MachineID();

}  // namespace zandoric::appenv
