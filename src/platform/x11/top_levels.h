#pragma once

// The managed top-level windows with their class, title and state in one round of requests,
// for a window that lists them every second (the project window's chips). Over XCB on a
// connection of its own: every property request is sent before the first reply is awaited,
// where Xlib would wait for each. Properties are written by any X client: a value of the
// wrong type, format or length reads as missing.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/x11/x11.h"

namespace zandoric::platform::x11 {

// At most this many characters of a title and of a class are kept.
inline constexpr size_t kTitleMaxChars = 511;
inline constexpr size_t kClassMaxChars = 255;

struct TopLevel {
  WindowID id = 0;
  std::string className;  // the class part of WM_CLASS; empty when missing
  std::string title;      // _NET_WM_NAME, else WM_NAME (Latin-1, made UTF-8); empty when missing
  bool shown = false;     // WM_STATE Normal or Iconic
};

class TopLevelReader {
 public:
  // Connects to $DISPLAY; "x11: cannot open display %q" when there is none.
  static Result<std::unique_ptr<TopLevelReader>> Open();
  ~TopLevelReader();
  TopLevelReader(const TopLevelReader&) = delete;
  TopLevelReader& operator=(const TopLevelReader&) = delete;

  // _NET_CLIENT_LIST_STACKING read top first, each window with its properties; a window
  // that vanished between the two requests is left out. Empty without a window manager.
  std::vector<TopLevel> TopFirst();

 private:
  struct Conn;
  explicit TopLevelReader(std::unique_ptr<Conn> c);
  std::mutex mu_;
  std::unique_ptr<Conn> c_;
};

// The Latin-1 text of a STRING property as UTF-8.
std::string Latin1ToUTF8(std::string_view text);

}  // namespace zandoric::platform::x11
