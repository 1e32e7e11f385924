#pragma once

// What the shell object needs of the native window that hosts the page: events to the page,
// the window's geometry, the menu, dialogs, the clipboard, opening a document, quitting. The
// GTK host in host/ implements it; the shell's tests use a fake. Unless said otherwise a
// call may come from any thread; the host moves it to its main loop.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"

namespace zandoric::ui {

struct WindowRect {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;
  bool operator==(const WindowRect&) const = default;
};

struct MenuItem {
  std::string label;
  std::string accel;  // "o", "," or "q" with Ctrl; empty for none
  bool separator = false;
  std::function<void()> on_click;  // run on a thread of the host's pool, never the main loop
};

struct Menu {
  std::string label;
  std::vector<MenuItem> items;
};

// One page the program carries.
struct EmbeddedFile {
  std::string name;  // the base name
  std::string bytes;
};

// file:// URI of an absolute path, every byte outside the unreserved set and "/" escaped.
std::string FileURI(const std::filesystem::path& p);

struct FileFilter {
  std::string name;
  std::string pattern;  // "*.zip"; matched without letter case
};

enum class DialogKind { kOpenFile, kSaveFile, kPickFolder };

struct DialogRequest {
  DialogKind kind = DialogKind::kOpenFile;
  std::string title;
  std::string folder;        // starting folder, may be empty
  std::string default_name;  // proposed file name (save)
  std::vector<FileFilter> filters;
};

class Host {
 public:
  virtual ~Host() = default;
  // Sends a named event with one JSON argument to the page; dropped once the window is gone.
  virtual void Emit(std::string_view name, const Json& payload) = 0;
  // Asks the window to close, through the close hook.
  virtual void Quit() = 0;
  virtual void SetMenu(std::vector<Menu> menus) = 0;
  // The bounds of the last configure event, in window units.
  virtual WindowRect Bounds() = 0;
  virtual bool Maximised() = 0;
  virtual bool Minimised() = 0;
  // Run on the main loop; they return once done.
  virtual void SetSize(int64_t width, int64_t height) = 0;
  virtual void SetPosition(int64_t x, int64_t y) = 0;
  // Physical pixels per window unit of the monitor the window is on (1 without one).
  virtual double ScreenScale() = 0;
  // Opens a file:// (or other) URI with the user's default program; an opener that fails
  // gives its reason. It does not wait for the program.
  virtual Status OpenURI(const std::string& uri) = 0;
  // Shows the dialog on the main loop and waits for it: the chosen path, "" when cancelled.
  virtual std::string RunDialog(const DialogRequest& req) = 0;
  virtual Status SetClipboard(const std::string& text) = 0;
  // The guide pages the program carries, each by its base name.
  virtual Result<std::vector<EmbeddedFile>> EmbeddedDocs() = 0;
};

}  // namespace zandoric::ui
