#include "cmd/zandoric-ui/shell/backups.h"

#include <algorithm>

#include "base/json.h"
#include "base/time.h"
#include "base/unicode.h"
#include "platform/file_io.h"

namespace zandoric::ui {
namespace fs = std::filesystem;

Json ToJson(const BackupView& v) {
  Json j = Json::object();
  j["path"] = v.path;
  j["size_bytes"] = v.size_bytes;
  j["created_at"] = v.created_at;
  return j;
}

BackupView backupViewOf(const app::BackupResult& r) {
  return {r.path, r.size_bytes, FormatRFC3339(r.created_at)};
}

fs::path backupDir(const fs::path& data_dir) { return data_dir / "backups"; }

std::vector<app::BackupFile> backupConfigFiles(const fs::path& data_dir) {
  std::vector<app::BackupFile> out;
  for (const char* name : {"ui.json", "worker.json"}) {
    const fs::path p = data_dir / name;
    auto st = platform::StatFollowStat(p);
    if (st && !S_ISDIR(st->st_mode)) out.push_back({name, p.string()});
  }
  return out;
}

bool isBackupName(std::string_view name) {
  if (!ToLower(name).ends_with(".zip")) return false;
  return name.starts_with("Zandoric_backup_") || name.starts_with("Zandoric_auto_backup_");
}

Result<BackupView> lastBackupIn(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return BackupView{};
  if (ec) return std::unexpected(Error("backups: " + dir.string() + ": " + ec.message()));
  std::vector<fs::path> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(Error("backups: " + dir.string() + ": " + ec.message()));
    if (isBackupName(it->path().filename().string())) names.push_back(it->path());
  }
  std::sort(names.begin(), names.end());
  BackupView best;
  Time bestAt;
  for (const auto& p : names) {
    auto st = platform::StatFollowStat(p);
    if (!st || S_ISDIR(st->st_mode)) continue;
    const Time at = Time::FromUnix(st->st_mtim.tv_sec, st->st_mtim.tv_nsec);
    if (!best.path.empty() && at <= bestAt) continue;
    best = {p.string(), static_cast<int64_t>(st->st_size), FormatLocalRFC3339(at)};
    bestAt = at;
  }
  return best;
}

}  // namespace zandoric::ui
