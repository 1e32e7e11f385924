#pragma once

// Pieces shared by the single-archive and the part-set builder.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "fsops/build.h"
#include "fsops/internal/created_files.h"
#include "fsops/internal/pack.h"
#include "fsops/internal/tree_filter.h"
#include "fsops/internal/verify.h"
#include "fsops/internal/zip_writer.h"
#include "fsops/scan_excluded.h"
#include "platform/fs.h"
#include "platform/tree_walker.h"

namespace zandoric::fsops {

// The archiver's walk: the entry step's decisions (links passed over, skipped folders not
// entered, skipped and special files passed over), yielding the files to archive.
class ArchiveWalk {
 public:
  ArchiveWalk(const Context& ctx, const std::filesystem::path& source, const Options& opts, CompressionLevel level);
  Result<std::optional<PackFile>> Next();
  // The links and special files passed over so far that the tree filter did not exclude,
  // in walk order ("link", "special"): an archive cannot hold them, and the run says so.
  std::vector<Exclusion> TakeSkipped() { return std::move(skipped_); }

 private:
  const Context& ctx_;
  std::filesystem::path source_;
  std::string prefix_;
  TreeFilter filter_;
  platform::TreeWalker walker_;
  std::vector<std::string> storeExt_;
  CompressionLevel level_;
  std::vector<Exclusion> skipped_;
};

// An archive being written under its final name + ".part" (or another temporary name
// ending in ".zip.part"), locked from before its name appears until it is committed.
struct ArchiveOut {
  std::filesystem::path final;
  std::filesystem::path tmp;
  platform::Fd fd;
  std::unique_ptr<HashingFile> file;
  std::unique_ptr<ZipWriter> zip;
  // The entries written in independently compressed pieces, by index: verification
  // inflates their pieces side by side.
  EntryPieces pieces;
  bool renamed = false;
  // Removes the temporary of a failed build while still holding its lock, and only while
  // the name still holds this file.
  ~ArchiveOut();
};

Result<std::unique_ptr<ArchiveOut>> openArchiveWriter(const std::filesystem::path& final);
// The same under the temporary name tmp, for an archive whose final name is only known once
// it is written (a part's name carries the part count): a.final is set before commitArchive.
Result<std::unique_ptr<ArchiveOut>> openArchiveWriterAt(const std::filesystem::path& tmp);
// The zip's end: central directory and flush ("archive: закрытие ZIP: %w"). The file stays
// open and locked until commitArchive.
Status finishZip(ArchiveOut& a);
// After finishZip: the fsync and verifyZip of the written file through its descriptor, side
// by side (the check reads what the page cache holds while the disk catches up). The fsync's
// error comes first, unchanged; a failed check is wrapped in verifyPrefix.
Status syncAndVerify(const Context& ctx, ArchiveOut& a, int64_t expected, int threads, std::string_view verifyPrefix);
// Renames the verified archive to its final name without replacing anything ("archive:
// <kind> уже существует"), only while the temporary name still holds the file this build
// wrote (platform::kErrReplaced otherwise), records the new name in created, closes the
// file and fsyncs the folder.
Status commitArchive(ArchiveOut& a, std::string_view kind, CreatedFiles& created);

// Writes one packed entry raw, noting its pieces for verification.
Status writeEntry(ArchiveOut& a, PackedEntry& e);

// Succeeds when nothing exists at path; "archive: %s уже существует: %s" otherwise.
Status ensureFree(const std::filesystem::path& path, std::string_view kind);

bool hasNonSpace(std::string_view text);
// The note, exactly as given, under its final name, created exclusively and whole (never
// visible half written); recorded in created.
Status writeNote(const std::filesystem::path& path, std::string_view note, CreatedFiles& created);
// "archive: источник не найден или не папка: %s".
Status checkSource(const std::filesystem::path& source);
Status makeDestDir(const std::filesystem::path& dest);
std::string nowRFC3339();
std::filesystem::path folderOf(const std::filesystem::path& dest);

// Calls the hook of SetBuildStepHookForTest (build.h), if any, with the step's name.
void buildStep(std::string_view step);
// Calls the hook of SetBuildStageHook (build.h), if any, with the stage's name.
void buildStage(std::string_view stage);

}  // namespace zandoric::fsops
