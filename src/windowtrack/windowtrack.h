#pragma once

// The title of the window the user activated last, shared by the desktop program and every
// project window of the user through one small file, so each window knows where the user
// came from. Nothing here fails visibly: a file that cannot be written keeps the old title,
// one that cannot be read reads as empty.

#include <filesystem>
#include <string>
#include <string_view>

namespace zandoric::windowtrack {

// The windows that take part: every project window registers this class, and the desktop
// program's main window is its class (GTK's from the program name) with a title that begins
// with the product name.
inline constexpr char kProjectWindowClass[] = "ZandoricProjectWindow";
inline constexpr char kMainWindowClass[] = "Zandoric";
inline constexpr char kMainTitlePrefix[] = "Zandoric";

// Writes the trimmed title into the shared file; a blank title is never stored.
void Remember(std::string_view title);
// The trimmed title last stored; empty when the file cannot be read.
std::string Last();

// $XDG_CACHE_HOME/Zandoric/last_window.txt ($HOME/.cache when the variable is unset or not
// absolute); without a cache folder, Zandoric/last_window.txt in the user's lock folder, so
// every process of the user agrees whatever its temporary folder.
std::filesystem::path statePath();

// Remember and Last on a given path. The title is written under a temporary name beside the
// file and renamed over it, so a reader sees the old title or the new one, never a part.
void rememberAt(const std::filesystem::path& path, std::string_view title);
std::string lastAt(const std::filesystem::path& path);

}  // namespace zandoric::windowtrack
