#pragma once

// The records between the project window and its program: what the program hands the window
// at start, the callbacks through which the window reaches the services, and the state the
// window hands back to be saved. Member names are the window's own (PascalCase), as the
// program and every part of the window use them.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zandoric::shellwindow {

// A window rectangle in screen coordinates: left, top, right, bottom.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

struct ColumnSetting {
  std::string ID;  // text form of a shell property key, passed through unchanged
  int64_t Width = 0;
  bool operator==(const ColumnSetting&) const = default;
};

struct SortSetting {
  std::string ID;
  bool Descending = false;
  bool operator==(const SortSetting&) const = default;
};

// The view modes by the numbers the window saves them as (ViewSetting::Mode). The numbers
// are in saved states: never renumber them.
namespace view_mode {
inline constexpr int64_t kNone = 0;  // nothing saved
inline constexpr int64_t kIcons = 1;
inline constexpr int64_t kSmallIcons = 2;
inline constexpr int64_t kList = 3;
inline constexpr int64_t kDetails = 4;
inline constexpr int64_t kThumbnails = 5;
inline constexpr int64_t kTiles = 6;
inline constexpr int64_t kThumbStrip = 7;
inline constexpr int64_t kContent = 8;
// Whether a saved mode is one the window shows.
inline constexpr bool Known(int64_t mode) { return mode >= kIcons && mode <= kContent; }
}  // namespace view_mode

// The view of one folder; Mode kNone means nothing is saved.
struct ViewSetting {
  int64_t Mode = view_mode::kNone;
  int64_t IconSize = 0;
  std::vector<ColumnSetting> Columns;
  std::vector<SortSetting> Sort;
  bool operator==(const ViewSetting&) const = default;
};

// The window's archive choice: the settings bar's compression level and part size.
struct ArchiveSettings {
  std::string Level = "normal";
  int64_t PartSize = 0;  // bytes; 0: one archive
  bool operator==(const ArchiveSettings&) const = default;
};

struct ArchiveProgress {
  std::string Text;
  int Percent = 0;  // 0..100
};
using RestoreProgress = ArchiveProgress;

// One restorable run as the restore dialog lists it.
struct ArchiveRunInfo {
  std::string RunID;
  std::string Label;
  std::string Archive;
  std::string Note;
  bool operator==(const ArchiveRunInfo&) const = default;
};

// What the window saves: its normal rectangle, its tabs (absolute folders), the active tab,
// one view per tab and the per-folder views.
struct State {
  Rect Bounds;
  std::vector<std::string> Tabs;
  int64_t ActiveTab = 0;
  std::vector<ViewSetting> Views;
  std::map<std::string, ViewSetting> PathViews;
  bool operator==(const State&) const = default;
};

// An OnRestore error that is (or wraps) it: parts of a set are missing and partial restore
// was not allowed. Text "restore: missing parts".
extern const Error kErrPartialRestore;

using ArchiveProgressFunc = std::function<void(const ArchiveProgress&)>;
using RestoreProgressFunc = std::function<void(const RestoreProgress&)>;

// What the program gives the window. Every callback may be absent: the commands that need a
// missing one say they are unavailable. OnClose and OnStateChange run on the window's
// thread; the four service callbacks on background tasks; Log on either, so it must be safe
// from any thread.
struct Options {
  std::string Title;  // empty after trimming: "Zandoric — окно проекта"
  std::string ProjectTitle;
  std::string Language;           // "ru", "en" or "zh-CN"
  std::string Root;               // the project's workspace folder
  std::vector<std::string> Tabs;  // absolute folders, at least one
  int64_t ActiveTab = 0;          // out of range: 0
  Rect Bounds;                    // the saved rectangle
  // No state of its own on this machine: Bounds is the default rectangle, whose place the
  // window moves one cascade step on from the project window on top, within the work area.
  bool NewWindow = false;
  std::vector<ViewSetting> Views;
  std::map<std::string, ViewSetting> PathViews;

  std::function<void(const State&)> OnClose;
  std::function<void(const State&)> OnStateChange;
  std::function<Result<std::string>(const Context& ctx, const std::string& tab, const ArchiveSettings& settings,
                                    const ArchiveProgressFunc& progress)>
      OnArchive;
  std::function<Result<std::string>(const Context& ctx, const std::string& tab, const ArchiveSettings& settings)>
      OnExcluded;
  std::function<Result<std::string>(const Context& ctx, const std::string& tab, const std::string& target,
                                    const RestoreProgressFunc& progress, bool allow_partial, const std::string& run_id)>
      OnRestore;
  std::function<Result<std::vector<ArchiveRunInfo>>(const Context& ctx, const std::string& tab)> OnArchiveRuns;
  std::function<void(const std::string& line)> Log;
};

}  // namespace zandoric::shellwindow
