
/*
 * Judges whether a folder is a fit destination for a project's archives, by the identity of the
 * sets already there and by the FAT32 file size limit. The folder check resolves the project,
 * stats the path, scans it and sorts the sets found into matched, mismatched and unknown. Findings
 * about the folder go into the returned report as warnings, with a blocked flag for the serious
 * ones; an error is returned for a blank path or a project that does not resolve. The FAT32
 * helpers return an error when a size is too large and nothing otherwise.
 */
#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/archive.h"
#include "app/internal/archive.h"
#include "app/internal/normalize.h"
#include "app/internal/workspaces.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "fsops/inventory.h"
#include "platform/fs.h"
#include "platform/sys.h"

namespace zandoric::app {
namespace {

constexpr int64_t kFat32MaxFile = 4294967295LL;  // 4 GiB minus one byte

bool isFat32(std::string_view fs) { return EqualFold(TrimSpace(fs), "FAT32"); }

}  // namespace

Json ToJson(const ArchiveTargetCheck& c) {
  Json j = Json::object();
  j["path"] = c.path;
  j["exists"] = c.exists;
  j["matched"] = c.matched;
  j["mismatched"] = c.mismatched;
  j["unknown"] = c.unknown;
  j["foreign_files"] = c.foreign_files;
  j["blocked"] = c.blocked;
  // An empty list is written as null, not as an empty array, so readers of the JSON must accept
  // both forms.
  j["warnings"] = c.warnings.empty() ? Json(nullptr) : Json(c.warnings);
  return j;
}

// Judges the planned part size before anything is built. 4294967295 passes and 4294967296 is
// refused; 0, meaning no parts, passes too, which leaves the size of a single zip to
// fat32LimitError.
std::optional<Error> fat32PartSizeError(std::string_view filesystem, int64_t part_size) {
  if (isFat32(filesystem) && part_size > kFat32MaxFile) {
    return Error("FAT32: размер части больше 4 ГиБ и не поместится на носитель");
  }
  return std::nullopt;
}

std::optional<Error> fat32LimitError(std::string_view filesystem, const std::vector<fsops::ArchiveSetFile>& files) {
  if (!isFat32(filesystem)) return std::nullopt;
  for (const auto& f : files) {
    if (f.size_bytes > kFat32MaxFile) {
      return Errorf("FAT32: файл {} больше 4 ГиБ и не поместится на носитель", f.name);
    }
  }
  return std::nullopt;
}

// The file system is that of dest, while the sizes come from the set at set_path. A set that
// cannot be listed gives no refusal.
std::optional<Error> checkFat32Target(const Core& core, const std::filesystem::path& set_path,
                                      const std::filesystem::path& dest) {
  const std::string fs = core.FilesystemOf(dest.string());
  if (!isFat32(fs)) return std::nullopt;
  auto files = fsops::ArchiveSetFiles(set_path);
  if (!files) return std::nullopt;
  return fat32LimitError(fs, *files);
}

Result<ArchiveTargetCheck> Archives::CheckArchiveTarget(const Context& ctx, std::string_view ref,
                                                        std::string_view path) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  return checkTargetForProject(core, ctx, path, found.project);
}

Result<ArchiveTargetCheck> checkTargetForProject(const Core& core, const Context& ctx, std::string_view path,
                                                 const domain::Project& project) {
  ArchiveTargetCheck out;
  out.path = std::string(path);
  if (TrimSpace(path).empty()) return std::unexpected(Error("target: не задана папка"));

  struct stat st {};
  if (platform::sys::Stat(out.path, &st) != 0) {
    // Copied at once, because building the message may overwrite errno.
    const int err = errno;
    if (err == ENOENT) {
      out.warnings.push_back("папка не найдена; будет создана или недоступна");
    } else {
      out.warnings.push_back("папка недоступна: " + platform::ErrnoError("stat", out.path, err).Text());
    }
    return out;
  }
  if (!S_ISDIR(st.st_mode)) {
    out.blocked = true;
    out.warnings.push_back("путь не является папкой");
    return out;
  }
  out.exists = true;
  // Hashes are not verified, so the counts speak of whose archives these are and not of whether
  // they are intact.
  auto inv = fsops::ScanArchiveFolder(ctx, out.path, {.verify_hash = false, .recursive = true});
  if (!inv) {
    out.warnings.push_back("не удалось проверить папку: " + inv.error().Text());
    return out;
  }
  out.foreign_files = inv->foreign_files;
  const ProjectRuns runs = catalogueRuns(core, ctx, project.id, inv->ours);
  const IdentityStats s = archiveIdentityStats(inv->ours, project, runs);
  out.mismatched = s.mismatched;
  out.unknown = s.unknown;
  // Whatever is neither mismatched nor unknown counts as matched: six sets with 2 mismatched and 1
  // unknown leave 3.
  out.matched = static_cast<int64_t>(inv->ours.size()) - s.mismatched - s.unknown;

  // This assignment replaces the list, so it has to come before the warnings appended below.
  out.warnings = inv->warnings;
  if (s.separator > 0) out.warnings.push_back(separatorIdentityWarning(inv->ours, s.separator, project, runs));
  if (s.confusable > 0) {
    out.warnings.push_back(confusableIdentityWarning(inv->ours, s.confusable, project, runs));
  }
  if (out.mismatched > 0) {
    out.blocked = true;
    out.warnings.push_back(fmt::format("в папке есть архивы другого проекта: {}", out.mismatched));
  }
  if (out.unknown > 0) {
    out.warnings.push_back(fmt::format("в папке есть архивы без project_id/workspace: {}", out.unknown));
  }
  // Foreign files alone give a warning and do not block the folder.
  if (out.matched == 0 && out.foreign_files > 0) {
    out.warnings.push_back("в папке нет архивов текущего проекта, но есть чужие файлы");
  }
  return out;
}

}  // namespace zandoric::app
