#pragma once

// "ui.json", the desktop settings: the page's choices, the menu language, debug logging and
// the main window's bounds. Every reader loads the file anew; writers replace it whole by a
// rename, so a reader sees either the old or the new document.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/json_fwd.h"
#include "base/log.h"

namespace zandoric::ui {

struct UISettings {
  std::string panel_position = "bottom";
  std::string board_view = "tiles";
  std::string active_binder;
  std::string active_pintable;
  std::string active_pinboard;
  std::map<std::string, std::string> active_pages;
  std::string language = "ru";
  std::string machine_alias;
  std::string default_level = "normal";
  int64_t default_part_size = 0;
  bool auto_backup_enabled = false;
  int64_t auto_backup_keep = 7;
  int64_t journal_days = 30;
  bool check_updates = true;
  bool debug_logs = false;
  std::string skipped_version;
  int64_t window_x = 0;
  int64_t window_y = 0;
  int64_t window_width = 0;
  int64_t window_height = 0;

  // The first rule the record breaks, as its "settings: ..." message.
  Status validate() const;
};

// The written form: keys in the record's order, the omitted-when-empty keys left out.
Json UISettingsToJson(const UISettings& s);
// Over the default record; unknown keys ignored, a known key of the wrong type refused.
Result<UISettings> UISettingsFromJson(const nlohmann::json& j);

// The most a settings file may hold; a bigger one is refused unread.
inline constexpr int64_t kMaxSettingsBytes = int64_t{1} << 20;

// The blank rules shared by loading and saving: Russian, tiles, 30 journal days.
void FillUISettingsBlanks(UISettings& s);

// A missing file is the default record. The file is opened as a regular file only (never a
// link, FIFO or device), read up to kMaxSettingsBytes, parsed, filled and validated; a parse
// or type error is "settings: %w".
Result<UISettings> loadUISettings(const std::filesystem::path& path);
// The language of what the program shows before the page (the box of a failed start): the
// settings' at path when that file is there and loads; else the environment's, the first of
// LANGUAGE's list, then of the locale (LC_ALL, LC_MESSAGES, LANG, the first one set) that is
// English, Chinese or Russian; else Russian. env reads a variable (null or empty: not set).
std::string StartLanguage(const std::filesystem::path& path, const std::function<const char*(const char*)>& env);
// ui.json beside the catalogue `db`; the configuration folder's without one.
std::filesystem::path SettingsPathFor(const std::filesystem::path& db);
// Fills and validates a copy, then writes it through a temporary ".ui-*.json" beside the
// path renamed over it; a failure leaves the old file and no temporary behind.
Status saveUISettings(const std::filesystem::path& path, const UISettings& s);
// Removes the ".ui-*.json" temporaries of dir that no process holds locked (saves that were
// killed); at start and before every save. Failures are ignored.
void sweepSettingsTemps(const std::filesystem::path& dir);

// Held around every read-modify-write of ui.json in this process (the bounds at shutdown,
// the page's save), so that overlapping saves lose nothing.
std::mutex& SettingsWriteMutex();

// The process-wide minimum level of the program log: info, debug while debug logging is on.
std::shared_ptr<std::atomic<LogLevel>> LogLevelVar();
// Switches debug logging; writes "debug logs enabled" / "disabled" only on a change.
void applyDebugLogs(bool on);

}  // namespace zandoric::ui
