#include "fsops/build.h"

#include <optional>

#include "base/json.h"
#include "base/unicode.h"
#include "fsops/internal/archive_common.h"
#include "fsops/internal/feeding_walk.h"
#include "fsops/internal/manifest_write.h"
#include "fsops/internal/names.h"
#include "fsops/internal/part_plan.h"
#include "fsops/internal/progress_reporter.h"
#include "fsops/internal/sweep.h"
#include "fsops/internal/verify.h"
#include "fsops/parts.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/locked_file.h"
#include "platform/stat.h"

namespace zandoric::fsops {

const Error kErrSetExists("archive: a file of the set already exists");

namespace {

Result<BuildResult> buildSingle(const Context& ctx, const std::filesystem::path& source,
                                const std::filesystem::path& dest, const Options& opts) {
  Z_RETURN_IF_ERROR(checkSource(source));
  std::filesystem::path manifestPath = manifestPathFor(dest.string());
  std::filesystem::path notePath = notePathFor(dest.string());
  Z_RETURN_IF_ERROR(ensureFree(dest, "архив"));
  Z_RETURN_IF_ERROR(ensureFree(manifestPath, "манифест"));
  Z_RETURN_IF_ERROR(makeDestDir(dest));
  Z_ASSIGN_OR_RETURN(CompressionLevel level, ParseLevel(opts.level));

  // Declared first, so that it goes last: the temporary goes while the final names this
  // build created are removed.
  CreatedFiles created;
  FeedingWalk walk(ctx, source, opts, level);
  // A failed walk is reported as such, whatever else failed while it ran.
  auto walkFirst = [&](Error other) -> Error {
    auto w = walk.Wait();
    if (!w) return Wrap("archive: подсчёт файлов: ", w.error());
    return other;
  };
  auto opened = openArchiveWriter(dest);
  if (!opened) return std::unexpected(walkFirst(opened.error()));
  std::unique_ptr<ArchiveOut> out = std::move(*opened);

  // Progress needs the totals: the first report waits for the walk's end (the packer goes
  // on meanwhile).
  std::optional<ProgressReporter> rep;
  auto fileDone = [&](int64_t size) -> Status {
    if (!rep) {
      Z_RETURN_IF_ERROR(walk.Wait());
      rep.emplace(opts.progress, walk.files(), walk.bytes(), 1);
    }
    rep->FileDone(size);
    return Ok();
  };
  auto next = [&]() -> Result<std::optional<PackFile>> {
    Z_RETURN_IF_ERROR(ctx.Check());
    return walk.Next();
  };
  PackOptions po;
  po.level = level;
  po.threads = opts.threads;
  po.scratch_dir = folderOf(dest);
  int64_t written = 0;
  auto packed = Pack(ctx, po, next, [&](PackedEntry& e) -> Status {
    Z_RETURN_IF_ERROR(writeEntry(*out, e));
    Z_RETURN_IF_ERROR(fileDone(e.file.size));
    written++;
    return Ok();
  });
  if (!packed) return std::unexpected(walkFirst(Wrap("archive: обход: ", packed.error())));
  // The walk has ended: the packer took its last file.
  Z_RETURN_IF_ERROR(walk.Wait());
  if (written == 0) return std::unexpected(Error("archive: в папке нет файлов"));
  Z_RETURN_IF_ERROR(finishZip(*out));
  buildStage("written");
  Z_RETURN_IF_ERROR(syncAndVerify(ctx, *out, written, opts.threads, "archive: проверка: "));
  Z_ASSIGN_OR_RETURN(struct stat st, platform::StatFd(out->fd.get(), out->tmp));

  BuildResult res;
  Manifest& m = res.manifest;
  m.schema = std::string(kManifestSchema);
  m.archive = dest.filename().string();
  m.project_id = opts.project_id;
  m.run_id = opts.run_id;
  m.workspace = opts.workspace;
  m.project_folder = opts.project_folder;
  m.machine = opts.machine;
  m.machine_alias = opts.machine_alias;
  m.created_at = nowRFC3339();
  m.size_bytes = st.st_size;
  m.sha256 = out->file->HexDigest();
  m.files = written;
  m.parts = 1;
  const bool withNote = hasNonSpace(opts.note);
  if (withNote) m.note_file = notePath.filename().string();

  // The manifest is complete before the first final name appears: a build killed from here
  // on leaves it (unlocked) to vouch for the archive, and the next sweep completes the set
  // or removes exactly what it lists.
  Z_ASSIGN_OR_RETURN(PendingDocument doc, PendingDocument::Open(manifestPath, "манифест"));
  Z_RETURN_IF_ERROR(doc.Write(ManifestToJson(m)));
  buildStep("document-pending");
  Z_RETURN_IF_ERROR(commitArchive(*out, "архив", created));
  buildStep("archive-committed");
  buildStage("committed");
  if (withNote) {
    Z_RETURN_IF_ERROR(ensureFree(notePath, "примечание"));
    Z_RETURN_IF_ERROR(writeNote(notePath, opts.note, created));
    buildStep("note-written");
  }
  bool committed = false;
  auto wrote = doc.Commit(&committed);
  if (committed) Z_RETURN_IF_ERROR(created.Add(manifestPath));
  Z_RETURN_IF_ERROR(wrote);
  if (rep) rep->Finish();
  created.Keep();
  res.archive_path = dest.string();
  res.manifest_path = manifestPath.string();
  res.skipped = walk.TakeSkipped();
  return res;
}

}  // namespace

Result<BuildResult> Build(const Context& ctx, const std::filesystem::path& sourceDir,
                          const std::filesystem::path& destPath, const Options& opts) {
  if (TrimSpace(sourceDir.string()).empty() || TrimSpace(destPath.string()).empty()) {
    return std::unexpected(Error("archive: пустой источник или назначение"));
  }
  cleanupStaleTemps(folderOf(destPath));
  if (opts.part_size > 0) return buildParts(ctx, sourceDir, destPath, opts);
  return buildSingle(ctx, sourceDir, destPath, opts);
}

}  // namespace zandoric::fsops
