/*
 * Loads, checks and saves the desktop settings document, picks the language to start with, and
 * switches the debug log level. Loading goes from a size-capped read through parsing and type
 * checks to filling blanks and the value rules; saving fills and checks a copy, then writes a
 * temporary file and renames it into place. Neither takes SettingsWriteMutex, so code that loads,
 * changes and saves has to hold it across the whole sequence.
 */
#include "cmd/zandoric-ui/shell/settings.h"

#include <cerrno>
#include <cstring>

#include "appenv/appenv.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "platform/fs.h"
#include "platform/regular_file.h"

namespace zandoric::ui {

namespace fs = std::filesystem;

namespace {

bool blank(std::string_view s) { return TrimSpace(s).empty(); }

// The validation messages already carry this prefix, so only size, parse and type errors pass
// through here.
Error settingsError(const Error& cause) { return Wrap("settings: ", cause); }

// The callback builds the error for a file over the limit. Other read errors come back unwrapped,
// and loadUISettings looks among them for the missing file.
Result<std::string> readCapped(const fs::path& path) {
  return platform::ReadRegularCapped(path, kMaxSettingsBytes, [&] {
    return settingsError(Errorf("{}: larger than {} bytes", path.string(), kMaxSettingsBytes));
  });
}

}  // namespace

void FillUISettingsBlanks(UISettings& s) {
  if (blank(s.language)) s.language = "ru";
  if (blank(s.board_view)) s.board_view = "tiles";
  // Only 0 counts as unset. A value such as 5 or -1 is left as it is and refused by validate.
  if (s.journal_days == 0) s.journal_days = 30;
}

Status UISettings::validate() const {
  auto fail = [](std::string text) -> Status { return std::unexpected(Error(std::move(text))); };
  // Panel position and compression level are not filled when blank: an absent key keeps the
  // default, but an empty string in the file is refused.
  if (panel_position != "bottom" && panel_position != "right")
    return fail("settings: неизвестное расположение панели " + Quote(panel_position));
  if (board_view != "tiles" && board_view != "rows")
    return fail("settings: неизвестный вид проектов " + Quote(board_view));
  if (language != "en" && language != "ru" && language != "zh-CN")
    return fail("settings: неизвестный язык интерфейса " + Quote(language));
  if (default_level != "max" && default_level != "fast" && default_level != "store" && default_level != "normal")
    return fail("settings: неизвестный уровень сжатия " + Quote(default_level));
  if (default_part_size < 0) return fail("settings: размер части не может быть отрицательным");
  // Loading and saving turn anything below 1 into 7 beforehand, so through them only a number
  // above 30 is refused here.
  if (auto_backup_keep < 1 || auto_backup_keep > 30) return fail("settings: число автобэкапов должно быть от 1 до 30");
  if (journal_days < 10 || journal_days > 60)
    return fail("settings: срок хранения журнала должен быть от 10 до 60 дней");
  if (window_width < 0 || window_height < 0) return fail("settings: размер окна не может быть отрицательным");
  // Zero for both means that no size is stored; 800 by 0 is refused. The position is not checked,
  // so negative coordinates are accepted.
  if ((window_width == 0) != (window_height == 0))
    return fail("settings: ширина и высота окна должны быть заданы вместе");
  return Ok();
}

Json UISettingsToJson(const UISettings& s) {
  Json j = Json::object();
  j["panel_position"] = s.panel_position;
  j["board_view"] = s.board_view;
  j["active_binder"] = s.active_binder;
  j["active_pintable"] = s.active_pintable;
  // The keys that may be left out are those whose skipped value is also the default in UISettings,
  // so reading the document back gives the same record.
  if (!s.active_pinboard.empty()) j["active_pinboard"] = s.active_pinboard;
  if (!s.active_pages.empty()) {
    Json pages = Json::object();
    for (const auto& [k, v] : s.active_pages) pages[k] = v;
    j["active_pages"] = std::move(pages);
  }
  j["language"] = s.language;
  j["machine_alias"] = s.machine_alias;
  j["default_level"] = s.default_level;
  j["default_part_size"] = s.default_part_size;
  j["auto_backup_enabled"] = s.auto_backup_enabled;
  j["auto_backup_keep"] = s.auto_backup_keep;
  j["journal_days"] = s.journal_days;
  j["check_updates"] = s.check_updates;
  j["debug_logs"] = s.debug_logs;
  if (!s.skipped_version.empty()) j["skipped_version"] = s.skipped_version;
  if (s.window_x != 0) j["window_x"] = s.window_x;
  if (s.window_y != 0) j["window_y"] = s.window_y;
  if (s.window_width != 0) j["window_width"] = s.window_width;
  if (s.window_height != 0) j["window_height"] = s.window_height;
  return j;
}

Result<UISettings> UISettingsFromJson(const nlohmann::json& j) {
  if (!j.is_object()) return std::unexpected(Error("json: settings must be an object"));
  UISettings s;
  // The first element spells out std::pair and so fixes the type for the braced ones after it. A
  // list can therefore hold members of one type only, which is why strings, integers and flags
  // have a loop each.
  for (auto [key, out] : {std::pair{"panel_position", &s.panel_position},
                          {"board_view", &s.board_view},
                          {"active_binder", &s.active_binder},
                          {"active_pintable", &s.active_pintable},
                          {"active_pinboard", &s.active_pinboard},
                          {"language", &s.language},
                          {"machine_alias", &s.machine_alias},
                          {"default_level", &s.default_level},
                          {"skipped_version", &s.skipped_version}}) {
    Z_RETURN_IF_ERROR(JsonGet(j, key, *out));
  }
  for (auto [key, out] : {std::pair{"default_part_size", &s.default_part_size},
                          {"auto_backup_keep", &s.auto_backup_keep},
                          {"journal_days", &s.journal_days},
                          {"window_x", &s.window_x},
                          {"window_y", &s.window_y},
                          {"window_width", &s.window_width},
                          {"window_height", &s.window_height}}) {
    Z_RETURN_IF_ERROR(JsonGet(j, key, *out));
  }
  for (auto [key, out] : {std::pair{"auto_backup_enabled", &s.auto_backup_enabled},
                          {"check_updates", &s.check_updates},
                          {"debug_logs", &s.debug_logs}}) {
    Z_RETURN_IF_ERROR(JsonGet(j, key, *out));
  }
  // An absent key and a null both leave the map empty. A single page that is not a string refuses
  // the whole document.
  if (auto it = j.find("active_pages"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(Error("json: active_pages: expected an object"));
    for (const auto& [k, v] : it->items()) {
      if (!v.is_string()) return std::unexpected(Errorf("json: active_pages: {}: expected a string", Quote(k)));
      s.active_pages[k] = v.get<std::string>();
    }
  }
  return s;
}

namespace {

// "en", "zh-CN" or "ru" for a gettext language or locale name ("en_GB.UTF-8", "zh_TW",
// "ru"); empty for any other.
std::string interfaceLanguageOf(std::string_view name) {
  // Cuts at the first separator: "en_GB.UTF-8" gives "en", and "zh_TW" gives "zh". Without a
  // separator the whole name is kept, and since the comparison is exact, "english" matches
  // nothing.
  const std::string_view lang = name.substr(0, name.find_first_of("_.@-"));
  if (lang == "en") return "en";
  if (lang == "zh") return "zh-CN";
  if (lang == "ru") return "ru";
  return "";
}

}  // namespace

std::string StartLanguage(const fs::path& path, const std::function<const char*(const char*)>& env) {
  std::error_code ec;
  // loadUISettings answers a missing file with the default record, whose language is "ru", so
  // without this check the environment would never be asked. A file that fails to load also falls
  // through to the environment.
  if (fs::exists(path, ec)) {
    if (auto s = loadUISettings(path)) return s->language;
  }
  auto var = [&](const char* name) -> std::string_view {
    const char* v = env(name);
    return v != nullptr ? v : "";
  };
  // The first variable that is set decides, even if its language is not offered: with LC_ALL=de_DE
  // and LANG=en_US, LANG is not looked at, and without LANGUAGE the result is "ru".
  std::string_view locale = var("LC_ALL");
  if (locale.empty()) locale = var("LC_MESSAGES");
  if (locale.empty()) locale = var("LANG");
  // As gettext reads them: LANGUAGE's list first, unless the locale is the plain C one.
  if (locale != "C" && locale != "POSIX") {
    // Entries that are not offered are skipped: "de:en_GB:ru" gives "en".
    for (std::string_view list = var("LANGUAGE"); !list.empty();) {
      const size_t colon = list.find(':');
      if (std::string l = interfaceLanguageOf(list.substr(0, colon)); !l.empty()) return l;
      // The last entry has no colon, and npos + 1 wraps to 0, so without the separate case the
      // same text would be read again for ever.
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
  }
  if (std::string l = interfaceLanguageOf(locale); !l.empty()) return l;
  return "ru";
}

fs::path SettingsPathFor(const fs::path& db) {
  if (db.empty()) return appenv::ConfigPath("ui.json");
  return db.parent_path() / "ui.json";
}

Result<UISettings> loadUISettings(const fs::path& path) {
  auto data = readCapped(path);
  if (!data) {
    // Only a missing file yields the defaults; one that exists but cannot be read is an error, so
    // it is not taken for a fresh start.
    if (IsError(data.error(), platform::kErrNotExist)) return UISettings{};
    return std::unexpected(data.error());
  }
  auto doc = JsonParseDoc(*data);
  if (!doc) return std::unexpected(settingsError(doc.error()));
  auto s = UISettingsFromJson(*doc);
  if (!s) return std::unexpected(settingsError(s.error()));
  // Has to come before validate, which would refuse a blank language or view.
  FillUISettingsBlanks(*s);
  if (s->auto_backup_keep < 1) s->auto_backup_keep = 7;
  Z_RETURN_IF_ERROR(s->validate());
  return s;
}

Status saveUISettings(const fs::path& path, const UISettings& in) {
  // The caller's record stays as it was; the trimmed alias and the filled blanks exist only in
  // this copy and in the file.
  UISettings s = in;
  s.machine_alias = std::string(TrimSpace(s.machine_alias));
  FillUISettingsBlanks(s);
  if (s.auto_backup_keep <= 0) s.auto_backup_keep = 7;
  // Checked before the disk is touched, so a refused record creates neither a folder nor a
  // temporary.
  Z_RETURN_IF_ERROR(s.validate());
  const std::string doc = JsonIndent(UISettingsToJson(s));
  fs::path dir = path.parent_path();
  // A bare file name has an empty parent, which means the current directory.
  if (dir.empty()) dir = ".";
  Z_RETURN_IF_ERROR(platform::MkdirAll(dir, 0700));
  sweepSettingsTemps(dir);
  // Made in the target's own folder, because a rename can replace a file in one step only within
  // one file system.
  auto tmp = platform::TempFile::Create(dir, ".ui-", ".json", 0600);
  if (!tmp) return std::unexpected(tmp.error());
  // Every failure below leaves the temporary to its destructor, which removes it.
  Z_RETURN_IF_ERROR(tmp->Write(doc));
  // The contents are flushed before the rename; in the other order a crash could leave the final
  // name on a file whose data had not reached the disk.
  Z_RETURN_IF_ERROR(tmp->Sync());
  Z_RETURN_IF_ERROR(platform::RenameOver(tmp->path(), path));
  // After the rename nothing is left under the temporary name, so the destructor is told not to
  // remove it.
  tmp->Release();
  return tmp->Close();
}

void sweepSettingsTemps(const fs::path& dir) {
  std::error_code ec;
  // A folder that cannot be opened or read further sets ec, which ends the loop without an error
  // for the caller.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Must match the prefix and suffix that saveUISettings passes to TempFile::Create; otherwise
    // leftovers would stay, or other files would be considered for removal.
    if (!name.starts_with(".ui-") || !name.ends_with(".json")) continue;
    // A live save holds its temporary locked from before it has its name.
    (void)platform::RemoveIfUnlocked(it->path(), [](const struct stat&) { return true; });
  }
}

std::mutex& SettingsWriteMutex() {
  // Built on first use, which the language makes thread-safe, so it works whatever the order in
  // which other statics are initialised.
  static std::mutex mu;
  return mu;
}

std::shared_ptr<std::atomic<LogLevel>> LogLevelVar() {
  // Callers share one atomic, so a change of level reaches all holders of the pointer without
  // handing it out again.
  static auto level = std::make_shared<std::atomic<LogLevel>>(LogLevel::kInfo);
  return level;
}

void applyDebugLogs(bool on) {
  static std::atomic<bool> flag{false};
  // exchange sets the flag and returns the old value in one step, so of two threads asking for the
  // same change only one goes on to write the message.
  if (flag.exchange(on) == on) return;
  LogLevelVar()->store(on ? LogLevel::kDebug : LogLevel::kInfo);
  DefaultLogger().Info(on ? "debug logs enabled" : "debug logs disabled");
}

}  // namespace zandoric::ui
