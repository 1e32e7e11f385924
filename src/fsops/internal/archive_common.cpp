/*
 * Picks the files of a source folder to archive and takes a ZIP from a locked temporary file to
 * its final name. ArchiveWalk::Next yields the files one at a time; once packed, they go through
 * writeEntry into an ArchiveOut. The calls on an ArchiveOut run in a fixed order: open, writeEntry
 * per entry, finishZip, syncAndVerify, commitArchive, all over the same open descriptor. Until the
 * commit its destructor clears the temporary away; after it, the caller's CreatedFiles answers for
 * the final name.
 */
#include "fsops/internal/archive_common.h"

#include <cerrno>
#include <thread>

#include "base/quote.h"
#include "base/time.h"
#include "base/unicode.h"
#include "fsops/internal/manifest_write.h"
#include "fsops/internal/names.h"
#include "fsops/internal/verify.h"
#include "fsops/manifest.h"
#include "fsops/mask.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/locked_file.h"
#include "platform/stat.h"

namespace zandoric::fsops {

ArchiveWalk::ArchiveWalk(const Context& ctx, const std::filesystem::path& source, const Options& opts,
                         CompressionLevel level)
    : ctx_(ctx),
      source_(source),
      prefix_(archiveEntryPrefix(source)),
      filter_(NewTreeFilter(source, opts)),
      walker_(source),
      storeExt_(opts.store_ext ? *opts.store_ext : DefaultStoreExt()),
      level_(level) {}

// Loops until an entry qualifies; an empty optional marks the end of the walk, and an unusable
// file name ends it with an error.
Result<std::optional<PackFile>> ArchiveWalk::Next() {
  for (;;) {
    Z_ASSIGN_OR_RETURN(auto step, walker_.Next());
    if (!step) return std::optional<PackFile>();
    // Checked at each step, so a failing context stops even a long run of entries that yield no
    // file.
    Z_RETURN_IF_ERROR(ctx_.Check());
    platform::WalkEntry& e = *step;
    if (e.type == platform::EntryType::kDir) {
      if (filter_.SkipDir(e.path, e.name)) walker_.SkipDir();
      continue;
    }
    // The filter is asked before the type is looked at, so an excluded link never lands in
    // skipped_.
    if (filter_.SkipFile(e.path, e.name)) continue;
    if (e.type != platform::EntryType::kFile) {
      const bool link = e.type == platform::EntryType::kSymlink;
      skipped_.push_back(Exclusion{e.rel, false, link ? std::string(kSkipLink) : std::string(kSkipSpecial)});
      continue;
    }
    // A name the archive cannot record faithfully could not be restored. The source
    // folder's own name is part of every entry name, so it is checked with the rest.
    PackFile f;
    f.name = prefix_ + e.rel;
    if (!ValidUTF8(f.name)) {
      return std::unexpected(Errorf("имя файла не в кодировке UTF-8: {}", Quote(e.path.string())));
    }
    if (f.name.find('\\') != std::string::npos) {
      return std::unexpected(Errorf("имя файла содержит обратную косую черту: {}", Quote(e.path.string())));
    }
    f.path = std::move(e.path);
    f.size = e.size;
    f.mtime = e.mtime.UnixSec();
    // Only the permission bits are kept: 04755 becomes 0755.
    f.mode = e.mode & 0777;
    f.store = level_ == CompressionLevel::kStore || MatchesAnyExt(f.name, storeExt_);
    return std::optional<PackFile>(std::move(f));
  }
}

ArchiveOut::~ArchiveOut() {
  // An invalid fd means nothing was created or commitArchive has closed it; after the rename, tmp
  // is no longer this build's name.
  if (!fd.valid() || renamed) return;
  auto ours = platform::NamesFile(tmp, fd.get());
  if (ours && *ours) platform::RemoveQuiet(tmp);
}

Result<std::unique_ptr<ArchiveOut>> openArchiveWriter(const std::filesystem::path& final) {
  // The suffix is appended to the whole name, "a.zip" giving "a.zip.part" in the same folder, so
  // the commit is a rename within one folder.
  Z_ASSIGN_OR_RETURN(auto a, openArchiveWriterAt(final.string() + ".part"));
  a->final = final;
  return a;
}

Result<std::unique_ptr<ArchiveOut>> openArchiveWriterAt(const std::filesystem::path& tmp) {
  auto a = std::make_unique<ArchiveOut>();
  a->tmp = tmp;
  Z_RETURN_IF_ERROR(platform::RemoveUnlockedFile(a->tmp));
  // From here on a owns the file, so a failure below removes it through the destructor.
  Z_ASSIGN_OR_RETURN(a->fd, platform::CreateLocked(a->tmp, 0644));
  Z_ASSIGN_OR_RETURN(a->file, HashingFile::Open(a->fd.get(), a->tmp));
  // The writer refers to *a->file, which works on a->fd; members are destroyed in reverse order of
  // declaration, so each goes before what it uses.
  a->zip = std::make_unique<ZipWriter>(*a->file);
  return a;
}

Status finishZip(ArchiveOut& a) {
  auto st = a.zip->Finish();
  if (!st) return std::unexpected(Wrap("archive: закрытие ZIP: ", st.error()));
  return Ok();
}

Status syncAndVerify(const Context& ctx, ArchiveOut& a, int64_t expected, int threads, std::string_view verifyPrefix) {
  Status synced;
  Status verified;
  {
    // Each thread writes its own Status, and the jthread joins at the end of this block, so both
    // can be read after it without a lock. The stage hook is called from both threads: "synced"
    // may arrive before, between or after the two verify stages.
    std::jthread sync([&] {
      synced = platform::SyncFile(a.fd.get());
      buildStage("synced");
    });
    buildStage("verify-start");
    verified = verifyZip(ctx, a.fd.get(), a.tmp, expected, threads, a.pieces);
    buildStage("verify-end");
  }
  Z_RETURN_IF_ERROR(synced);
  if (!verified) return std::unexpected(Wrap(verifyPrefix, verified.error()));
  return Ok();
}

Status commitArchive(ArchiveOut& a, std::string_view kind, CreatedFiles& created) {
  auto st = platform::CommitLockedNoReplace(a.fd.get(), a.tmp, a.final);
  if (!st) {
    if (IsError(st.error(), platform::kErrExist)) return std::unexpected(existsError(kind, a.final));
    return st;
  }
  // Set before anything else can fail, so the destructor leaves the temporary name alone from now
  // on.
  a.renamed = true;
  // Must precede the close: the device and inode recorded come from the open descriptor.
  Z_RETURN_IF_ERROR(created.Add(a.final, a.fd.get()));
  Z_RETURN_IF_ERROR(a.fd.Close(a.final));
  // The rename changed the folder, not the file, so the folder needs its own sync to make the new
  // name durable.
  return platform::SyncDir(folderOf(a.final));
}

Status writeEntry(ArchiveOut& a, PackedEntry& e) {
  ZipWriter& zip = *a.zip;
  // The key is taken before BeginEntry, while the count of entries is still the index this one
  // will get.
  if (!e.pieces.empty()) a.pieces.emplace(zip.Entries(), std::move(e.pieces));
  ZipEntryHeader h;
  h.name = e.file.name;
  // ZIP method numbers: 0 is stored, 8 is deflate.
  h.method = e.file.store ? 0 : 8;
  h.crc32 = e.crc32;
  h.compressed = e.compressed;
  h.uncompressed = e.uncompressed;
  h.mtime_unix = e.file.mtime;
  h.mode = e.file.mode;
  Z_RETURN_IF_ERROR(zip.BeginEntry(h));
  Z_RETURN_IF_ERROR(e.WriteTo([&](const void* p, size_t n) { return zip.WriteData(p, n); }));
  return zip.EndEntry();
}

bool hasNonSpace(std::string_view text) { return !TrimSpace(text).empty(); }

Status writeNote(const std::filesystem::path& path, std::string_view note, CreatedFiles& created) {
  auto st = platform::WriteNewFile(path, note, 0644);
  if (!st) {
    if (IsError(st.error(), platform::kErrExist)) return std::unexpected(existsError("примечание", path));
    return st;
  }
  return created.Add(path);
}

Status checkSource(const std::filesystem::path& source) {
  auto st = platform::StatFollowStat(source);
  // The stat follows links, so a link to a folder is accepted; a failed stat and a non-folder give
  // the same message.
  if (!st || !S_ISDIR(st->st_mode)) {
    return std::unexpected(Errorf("archive: источник не найден или не папка: {}", source.string()));
  }
  return Ok();
}

// Creates the folder that will hold dest, not dest itself: for "out/a.zip" that is "out".
Status makeDestDir(const std::filesystem::path& dest) { return platform::MkdirAll(folderOf(dest), 0755); }

std::string nowRFC3339() { return FormatRFC3339(Time::Now()); }

namespace {
std::function<void(std::string_view)>& stepHook() {
  // Built on first use, so it does not depend on the order of static initialization. No lock
  // guards it, so a hook must be set while no build is running.
  static std::function<void(std::string_view)> hook;
  return hook;
}
std::function<void(std::string_view)>& stageHook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}
}  // namespace

void SetBuildStepHookForTest(std::function<void(std::string_view)> hook) { stepHook() = std::move(hook); }
void SetBuildStageHook(std::function<void(std::string_view)> hook) { stageHook() = std::move(hook); }

void buildStage(std::string_view stage) {
  if (const auto& hook = stageHook()) hook(stage);
}

void buildStep(std::string_view step) {
  if (const auto& hook = stepHook()) hook(step);
}

std::filesystem::path folderOf(const std::filesystem::path& dest) {
  auto p = dest.parent_path();
  // A bare name such as "a.zip" has an empty parent, which stands for the working folder.
  return p.empty() ? std::filesystem::path(".") : p;
}

Status ensureFree(const std::filesystem::path& path, std::string_view kind) {
  // The link itself is looked at, so a dangling one counts as taken too. This is only an early
  // answer: the name can be taken later, and commitArchive's rename without replacing decides.
  Z_ASSIGN_OR_RETURN(auto st, platform::LstatIfExists(path));
  if (st) return std::unexpected(existsError(kind, path));
  return Ok();
}

}  // namespace zandoric::fsops
