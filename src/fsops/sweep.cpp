/*
 * Removes leftover temporary files from a single folder and, separately, reports disk space.
 * cleanupStaleTemps picks names with isStaleTempName, then drops anything that is not a regular
 * file or is too recent, and leaves the lock test to RemoveIfUnlocked. It returns nothing, and a
 * folder that cannot be opened is passed over.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <ctime>

#include "base/unicode.h"
#include "fsops/build.h"
#include "fsops/osfile.h"

namespace zandoric::fsops {

// Judges the name alone, in any letter case. A ".copy-" name needs a leading dot: ".a.copy-1"
// matches, "a.copy-1" does not.
bool isStaleTempName(std::string_view name) {
  std::string n = ToLower(name);
  auto ends = [&](std::string_view s) { return n.size() >= s.size() && n.ends_with(s); };
  if (ends(".zip.part") || ends(".manifest.json.part") || ends(".parts.json.part")) return true;
  if (n.starts_with(".zandoric-zip-")) return true;
  return n.starts_with(".") && n.find(".copy-") != std::string::npos;
}

void cleanupStaleTemps(const std::filesystem::path& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    if (isStaleTempName(e->d_name)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  // Removal starts after the directory is closed, so entries do not vanish while readdir is still
  // going through them.
  for (const auto& name : names) {
    std::filesystem::path p = folder / name;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A modification time in the future gives a negative age, so such a file stays too.
    if (now.tv_sec - st.st_mtim.tv_sec < 30) continue;
    // A live build or copy holds the file's lock: it survives.
    RemoveIfUnlocked(p, st);
  }
}

// The pair holds free bytes first, then the total.
Result<std::pair<uint64_t, uint64_t>> diskFree(const std::filesystem::path& path) {
  struct statvfs vs {};
  if (::statvfs(path.c_str(), &vs) != 0) return std::unexpected(OsError("statvfs", path, errno));
  // statvfs counts blocks in f_frsize units; f_bsize stands in when that field is zero.
  uint64_t unit = vs.f_frsize ? vs.f_frsize : vs.f_bsize;
  return std::pair<uint64_t, uint64_t>{static_cast<uint64_t>(vs.f_bfree) * unit,
                                       static_cast<uint64_t>(vs.f_blocks) * unit};
}

}  // namespace zandoric::fsops
