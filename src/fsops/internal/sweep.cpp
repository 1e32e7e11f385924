#include "fsops/internal/sweep.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <ctime>

#include "base/unicode.h"
#include "fsops/build.h"
#include "platform/fs.h"

namespace zandoric::fsops {

bool isStaleTempName(std::string_view name) {
  std::string n = ToLower(name);
  auto ends = [&](std::string_view s) { return n.size() >= s.size() && n.ends_with(s); };
  if (ends(".zip.part") || ends(".manifest.json.part") || ends(".parts.json.part")) return true;
  if (n.starts_with(".zandoric-zip-")) return true;
  return n.starts_with(".") && n.find(".copy-") != std::string::npos;
}

void cleanupStaleTemps(const std::filesystem::path& folder) {
  auto listed = platform::ListDir(folder);
  if (!listed) return;
  const Time now = Time::Now();
  for (const auto& e : *listed) {
    if (e.type != platform::EntryType::kFile || !isStaleTempName(e.name)) continue;
    if (now.Sub(e.mtime) < std::chrono::seconds(30)) continue;
    // A live build or copy holds the file's lock: it survives. Only the file examined here
    // goes, never one that took its name since.
    (void)platform::RemoveIfUnlocked(e.path, [&](const struct stat& held) {
      return held.st_dev == e.dev && held.st_ino == e.ino;
    });
  }
}

Result<std::pair<uint64_t, uint64_t>> diskFree(const std::filesystem::path& path) {
  struct statvfs vs {};
  if (::statvfs(path.c_str(), &vs) != 0) return std::unexpected(platform::ErrnoError("statvfs", path, errno));
  uint64_t unit = vs.f_frsize ? vs.f_frsize : vs.f_bsize;
  return std::pair<uint64_t, uint64_t>{static_cast<uint64_t>(vs.f_bfree) * unit,
                                       static_cast<uint64_t>(vs.f_blocks) * unit};
}

}  // namespace zandoric::fsops
