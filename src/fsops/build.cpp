#include "fsops/build.h"

#include <sys/stat.h>

#include "base/unicode.h"
#include "fsops/internal/archive_common.h"
#include "fsops/internal/manifest_write.h"
#include "fsops/internal/names.h"
#include "fsops/internal/part_plan.h"
#include "fsops/internal/progress_reporter.h"
#include "fsops/internal/sweep.h"
#include "fsops/internal/verify.h"
#include "fsops/parts.h"
#include "platform/fs.h"
#include "platform/locked_file.h"

namespace zandoric::fsops {
namespace {

struct Counted {
  int64_t files = 0;
  int64_t bytes = 0;
};

Result<Counted> countFiles(const Context& ctx, const std::filesystem::path& source,
                           const Options& opts, int level) {
  ArchiveWalk walk(ctx, source, opts, level);
  Counted c;
  for (;;) {
    Z_ASSIGN_OR_RETURN(auto f, walk.Next());
    if (!f) return c;
    c.files++;
    c.bytes += f->size;
  }
}

// Removes what a failed single build wrote, and only that.
struct SingleCleanup {
  bool armed = true;
  std::unique_ptr<ArchiveOut>* out = nullptr;
  std::filesystem::path note, dest, manifest;
  bool noteWritten = false, manifestWritten = false;
  ~SingleCleanup() {
    if (!armed) return;
    bool renamed = out && *out && (*out)->renamed;
    if (out) out->reset();  // removes the temporary file while still holding its lock
    if (noteWritten) platform::RemoveQuiet(note);
    if (renamed) platform::RemoveQuiet(dest);
    if (manifestWritten) platform::RemoveQuiet(manifest);
  }
};

Result<BuildResult> buildSingle(const Context& ctx, const std::filesystem::path& source,
                                const std::filesystem::path& dest, const Options& opts) {
  Z_RETURN_IF_ERROR(checkSource(source));
  std::filesystem::path manifestPath = manifestPathFor(dest.string());
  Z_RETURN_IF_ERROR(ensureFree(dest, "архив"));
  Z_RETURN_IF_ERROR(ensureFree(manifestPath, "манифест"));
  Z_RETURN_IF_ERROR(makeDestDir(dest));
  Z_ASSIGN_OR_RETURN(int level, deflateLevel(opts.level));

  auto counted = countFiles(ctx, source, opts, level);
  if (!counted) return std::unexpected(Wrap("archive: подсчёт файлов: ", counted.error()));

  Z_ASSIGN_OR_RETURN(std::unique_ptr<ArchiveOut> out, openArchiveWriter(dest));
  SingleCleanup cleanup;
  cleanup.out = &out;
  cleanup.note = notePathFor(dest.string());
  cleanup.dest = dest;
  cleanup.manifest = manifestPath;

  ProgressReporter rep(opts.progress, counted->files, counted->bytes, 1);
  ArchiveWalk walk(ctx, source, opts, level);
  PackOptions po;
  po.level = level;
  po.threads = opts.threads;
  po.scratch_dir = folderOf(dest);
  int64_t written = 0;
  auto packed = Pack(ctx, po, [&] { return walk.Next(); }, [&](PackedEntry& e) -> Status {
    Z_RETURN_IF_ERROR(writeEntry(*out->zip, e));
    rep.FileDone(e.file.size);
    written++;
    return Ok();
  });
  if (!packed) return std::unexpected(Wrap("archive: обход: ", packed.error()));
  if (written == 0) return std::unexpected(Error("archive: в папке нет файлов"));
  Z_RETURN_IF_ERROR(closeZip(*out));
  auto verified = verifyZip(ctx, out->tmp, written, opts.threads);
  if (!verified) return std::unexpected(Wrap("archive: проверка: ", verified.error()));
  std::string digest = out->file->HexDigest();
  Z_RETURN_IF_ERROR(commitArchive(*out, "архив"));

  struct stat st {};
  if (::stat(dest.c_str(), &st) != 0) return std::unexpected(platform::ErrnoError("stat", dest, errno));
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
  m.sha256 = digest;
  m.files = written;
  m.parts = 1;
  if (hasNonSpace(opts.note)) {
    Z_RETURN_IF_ERROR(ensureFree(cleanup.note, "примечание"));
    Z_RETURN_IF_ERROR(writeNote(cleanup.note, opts.note));
    cleanup.noteWritten = true;
    m.note_file = cleanup.note.filename().string();
  }
  bool committed = false;
  auto wrote = writeJSONAtomic(manifestPath, ManifestToJson(m), "манифест", &committed);
  cleanup.manifestWritten = committed;
  Z_RETURN_IF_ERROR(wrote);
  rep.Finish();
  cleanup.armed = false;
  res.archive_path = dest.string();
  res.manifest_path = manifestPath.string();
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
