#pragma once

// Pieces shared by the single-archive and the part-set builder.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "fsops/build.h"
#include "fsops/internal/pack.h"
#include "fsops/internal/tree_filter.h"
#include "fsops/internal/zip_writer.h"
#include "platform/fs.h"
#include "platform/tree_walker.h"

namespace zandoric::fsops {

// The archiver's walk: the entry step's decisions (links passed over, skipped folders not
// entered, skipped and special files passed over), yielding the files to archive.
class ArchiveWalk {
 public:
  ArchiveWalk(const Context& ctx, const std::filesystem::path& source, const Options& opts,
              int level);
  Result<std::optional<PackFile>> Next();

 private:
  const Context& ctx_;
  std::filesystem::path source_;
  std::string prefix_;
  TreeFilter filter_;
  platform::TreeWalker walker_;
  std::vector<std::string> storeExt_;
  int level_;
};

// An archive being written under its final name + ".part", locked while it is alive.
struct ArchiveOut {
  std::filesystem::path final;
  std::filesystem::path tmp;
  platform::Fd fd;
  std::unique_ptr<HashingFile> file;
  std::unique_ptr<ZipWriter> zip;
  bool renamed = false;
  ~ArchiveOut();
};

Result<std::unique_ptr<ArchiveOut>> openArchiveWriter(const std::filesystem::path& final);
// Central directory, flush ("archive: закрытие ZIP: %w"), fsync (error unchanged). The file
// stays open and locked until commitArchive.
Status closeZip(ArchiveOut& a);
// Renames the verified archive to its final name without replacing anything ("archive:
// <kind> уже существует"), then closes it.
Status commitArchive(ArchiveOut& a, std::string_view kind);

// Writes one packed entry raw.
Status writeEntry(ZipWriter& zip, PackedEntry& e);

// Succeeds when nothing exists at path; "archive: %s уже существует: %s" otherwise.
Status ensureFree(const std::filesystem::path& path, std::string_view kind);

bool hasNonSpace(std::string_view text);
// The note, exactly as given, under its final name, created exclusively.
Status writeNote(const std::filesystem::path& path, std::string_view note);
// "archive: источник не найден или не папка: %s".
Status checkSource(const std::filesystem::path& source);
Status makeDestDir(const std::filesystem::path& dest);
std::string nowRFC3339();
std::filesystem::path folderOf(const std::filesystem::path& dest);

}  // namespace zandoric::fsops
