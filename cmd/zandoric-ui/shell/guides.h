#pragma once

// The built-in guides and the hand-over of folders and files to the user's file manager:
// the guide pages are written out of the program into the data folder, one sub-folder per
// version, and opened from there; an archive's folder is shown, or the archive selected in
// it. The Guides service gives the page these, the data folder and the notices file, the
// About dialog's data, and the open-file check run before archiving.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "cmd/zandoric-ui/shell/host.h"
#include "cmd/zandoric-ui/shell/seam.h"

namespace zandoric::ui {

// The file of a guide ("index", "user", "archive", "scenarios", "glossary"), after trimming
// the id; none for any other id.
std::optional<std::string> guideFile(std::string_view id);

// The version as a folder name: trimmed, every character but ASCII letters, digits, "-", "."
// and "_" (a whole multi-byte character counting as one) replaced by "_"; "dev" when empty.
std::string safeVersion(std::string_view version);

// Writes the pages into <data>/docs/<safeVersion>/ and returns that folder. A page whose file
// there already holds the same bytes is left alone; any other is written under a temporary in
// the folder and renamed over its name, so a reader never sees half a page and a link at the
// name is replaced, never followed. Errors: "папка руководств: %w", "встроенные руководства не
// найдены", "запись руководства %s: %w".
Result<std::filesystem::path> extractDocsTo(const std::filesystem::path& data_dir, std::string_view version,
                                            const std::vector<EmbeddedFile>& files);

// What opening an archive's place needs of the desktop: show a folder, or a file selected in
// its folder (the file manager over D-Bus, else the default program for the folder).
class FolderOpener {
 public:
  virtual ~FolderOpener() = default;
  virtual Status ShowFolder(const std::filesystem::path& folder) = 0;
  virtual Status ShowItem(const std::filesystem::path& file) = 0;
};

// With select: the file selected in its folder (a folder is shown itself; an archive that
// cannot be examined is "файл архива недоступен: %w"). Without: the folder of the archive, or
// the path itself when it is a folder ("папка архива недоступна: %w" / "%s"). A blank path is
// "путь архива не задан".
Status openArchiveInExplorer(FolderOpener& opener, std::string_view path, bool select);

class Guides {
 public:
  Guides(const Seam& seam, DataPaths paths, std::string version, const MachineIdentity& identity)
      : seam_(seam), paths_(std::move(paths)), version_(std::move(version)), identity_(identity) {}

  // The pages of the guides go to <data>/docs/<version>/ and open from there.
  Result<std::filesystem::path> extractDocs() const;
  Status OpenDoc(std::string_view id) const;
  Status OpenArchiveFolder(std::string_view path) const;
  Status ShowArchiveInFolder(std::string_view path) const;
  Json AboutInfo() const;
  Status OpenDataFolder() const;
  Status OpenNotices() const;
  Result<Json> CheckOpenFiles(std::string_view ref, const std::vector<std::string>& folder_ids) const;
  // The folder of the running executable stands in for tests.
  void SetExecutableDirForTest(std::filesystem::path dir) { exe_dir_ = std::move(dir); }
  std::filesystem::path noticesPath() const;

 private:
  const Seam& seam_;
  const DataPaths paths_;
  const std::string version_;
  const MachineIdentity& identity_;
  std::filesystem::path exe_dir_;
};

}  // namespace zandoric::ui
