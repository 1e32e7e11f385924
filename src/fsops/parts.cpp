#include "fsops/parts.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <thread>

#include "base/json.h"
#include "base/unicode.h"
#include "fsops/internal/archive_common.h"
#include "fsops/internal/feeding_walk.h"
#include "fsops/internal/manifest_write.h"
#include "fsops/internal/names.h"
#include "fsops/internal/part_plan.h"
#include "fsops/internal/progress_reporter.h"
#include "fsops/internal/verify.h"
#include "fsops/record_fields.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/locked_file.h"
#include "platform/stat.h"

namespace zandoric::fsops {
namespace {

// The walk's files, as a preview and a build both start.
struct Collected {
  std::vector<PartEntry> entries;
  CompressionLevel level = CompressionLevel::kNormal;
  std::vector<Exclusion> skipped;
};

Result<Collected> collectParts(const Context& ctx, const std::filesystem::path& source, const Options& opts) {
  if (TrimSpace(source.string()).empty()) return std::unexpected(Error("archive: пустой источник"));
  if (opts.part_size <= 0) {
    return std::unexpected(Error("archive: размер части должен быть положительным"));
  }
  Z_RETURN_IF_ERROR(checkSource(source));
  Collected c;
  Z_ASSIGN_OR_RETURN(c.level, ParseLevel(opts.level));

  ArchiveWalk walk(ctx, source, opts, c.level);
  for (;;) {
    auto f = walk.Next();
    if (!f) return std::unexpected(Wrap("archive: обход: ", f.error()));
    if (!*f) break;
    c.entries.push_back({std::move(**f), 0});
  }
  c.skipped = walk.TakeSkipped();
  if (c.entries.empty()) return std::unexpected(Error("archive: в папке нет файлов"));
  return c;
}

struct Prepared {
  std::vector<PartEntry> entries;
  std::vector<PartPlan> plans;
};

Result<Prepared> prepareParts(const Context& ctx, const std::filesystem::path& source, const Options& opts) {
  Z_ASSIGN_OR_RETURN(Collected c, collectParts(ctx, source, opts));
  Prepared p;
  p.entries = std::move(c.entries);

  // Estimate with the very compressor the parts are written with, so the estimate of a
  // compressible entry is its compressed size in the part.
  std::vector<size_t> todo;
  for (size_t i = 0; i < p.entries.size(); ++i) {
    PartEntry& e = p.entries[i];
    if (e.file.store || e.file.size == 0) {
      e.compressed = partEstimate(e.file, 0);
    } else {
      todo.push_back(i);
    }
  }
  size_t pos = 0, done = 0;
  PackOptions po;
  po.level = c.level;
  po.threads = opts.threads;
  po.count_only = true;
  po.file_error = [](const PackFile& f, const Error& e) {
    return WrapText(fmt::format("archive: оценка {}: {}", f.name, e.Text()), e);
  };
  auto st = Pack(
      ctx, po,
      [&]() -> Result<std::optional<PackFile>> {
        if (pos >= todo.size()) return std::optional<PackFile>();
        Z_RETURN_IF_ERROR(ctx.Check());
        return std::optional<PackFile>(p.entries[todo[pos++]].file);
      },
      [&](PackedEntry& e) -> Status {
        PartEntry& pe = p.entries[todo[done++]];
        pe.compressed = partEstimate(pe.file, e.compressed);
        return Ok();
      });
  if (!st) return std::unexpected(st.error());
  p.plans = planParts(p.entries, opts.part_size);
  return p;
}

// The name a part is written under until the set's part count, which its final name
// carries, is known. It ends like every archive temporary, so a sweep removes it once no
// build holds its lock.
std::filesystem::path stagedPartPath(const std::filesystem::path& folder, std::string_view base, int index) {
  return folder / fmt::format("{}_part{:02d}.zip.part", base, index);
}

// Descriptors kept free for everything else the process has open.
constexpr rlim_t kDescriptorHeadroom = 256;

// Every written part stays open, its lock keeping sweeps off it, until the whole set is
// written: a set of many parts may need more descriptors than the soft limit grants. The
// limit is raised towards the hard one; where that is not enough, opening the next part
// fails and the build reports it.
void reserveDescriptors(size_t held) {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return;
  const rlim_t want = static_cast<rlim_t>(held) + kDescriptorHeadroom;
  if (rl.rlim_cur >= want) return;
  rlim_t raised = std::max(want, rl.rlim_cur * 2);
  if (rl.rlim_max != RLIM_INFINITY) raised = std::min(raised, rl.rlim_max);
  if (raised <= rl.rlim_cur) return;
  rl.rlim_cur = raised;
  (void)::setrlimit(RLIMIT_NOFILE, &rl);
}

}  // namespace

Json PartPreviewToJson(const PartPreview& p) { return FieldsJson(p, Front::kCli); }

Json PartsPreviewToJson(const PartsPreview& p) { return FieldsJson(p, Front::kCli); }

std::vector<PartPlan> planParts(const std::vector<PartEntry>& entries, int64_t partSize) {
  std::vector<PartPlan> plans;
  PartPlan cur;
  PartCutter cut(partSize);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (cut.Add(partCost(entries[i].file, entries[i].compressed)) && !cur.entries.empty()) {
      cur.size = cut.Closed();
      plans.push_back(std::move(cur));
      cur = PartPlan{};
    }
    cur.entries.push_back(i);
  }
  if (!cur.entries.empty()) {
    cur.size = cut.Current();
    plans.push_back(std::move(cur));
  }
  return plans;
}

Result<PartsPreview> PlanParts(const Context& ctx, const std::filesystem::path& sourceDir, const Options& opts) {
  Z_ASSIGN_OR_RETURN(Prepared p, prepareParts(ctx, sourceDir, opts));
  PartsPreview pv;
  pv.parts = static_cast<int64_t>(p.plans.size());
  pv.files = static_cast<int64_t>(p.entries.size());
  pv.part_size = opts.part_size;
  for (size_t i = 0; i < p.plans.size(); ++i) {
    const PartPlan& pl = p.plans[i];
    pv.part_sizes.push_back(pl.size);
    pv.total_bytes += pl.size;
    pv.largest_part = std::max(pv.largest_part, pl.size);
    PartPreview it;
    it.index = static_cast<int64_t>(i + 1);
    it.size_bytes = pl.size;
    it.files = static_cast<int64_t>(pl.entries.size());
    for (size_t k = 0; k < pl.entries.size() && k < 20; ++k) {
      it.names.push_back(p.entries[pl.entries[k]].file.name);
    }
    if (pl.entries.size() > 20) it.more = static_cast<int64_t>(pl.entries.size()) - 20;
    pv.part_items.push_back(std::move(it));
  }
  return pv;
}

Result<BuildResult> buildParts(const Context& ctx, const std::filesystem::path& sourceDir,
                               const std::filesystem::path& destPath, const Options& opts) {
  if (TrimSpace(sourceDir.string()).empty() || TrimSpace(destPath.string()).empty()) {
    return std::unexpected(Error("archive: пустой источник или назначение"));
  }
  if (opts.part_size <= 0) {
    return std::unexpected(Error("archive: размер части должен быть положительным"));
  }
  Z_RETURN_IF_ERROR(checkSource(sourceDir));
  Z_RETURN_IF_ERROR(makeDestDir(destPath));
  std::filesystem::path partSetPath = partSetPathFor(destPath.string());
  std::filesystem::path notePath = notePathFor(destPath.string());
  bool withNote = hasNonSpace(opts.note);
  Z_RETURN_IF_ERROR(ensureFree(destPath, "архив"));
  Z_RETURN_IF_ERROR(ensureFree(partSetPath, "список частей"));
  if (withNote) Z_RETURN_IF_ERROR(ensureFree(notePath, "примечание"));

  Z_ASSIGN_OR_RETURN(CompressionLevel level, ParseLevel(opts.level));
  std::string base = partBaseFor(destPath.string());
  std::filesystem::path folder = folderOf(destPath);

  // Declared first, so that it goes last: the parts written and the pending part list go
  // while the final names this build created are removed.
  CreatedFiles created;

  // The walk feeds the packer as it goes. Its first file is awaited before anything is
  // written, so an empty tree or a walk that fails at once leaves nothing behind.
  FeedingWalk walk(ctx, sourceDir, opts, level);
  auto walkError = [](const Error& e) { return Wrap("archive: обход: ", e); };
  // A failed walk is reported as such, whatever else failed while it ran.
  auto walkFirst = [&](Error other) -> Error {
    auto w = walk.Wait();
    if (!w) return walkError(w.error());
    return other;
  };
  std::optional<PackFile> firstFile;
  {
    auto f = walk.Next();
    if (!f) return std::unexpected(walkError(f.error()));
    if (!*f) return std::unexpected(Error("archive: в папке нет файлов"));
    firstFile = std::move(*f);
  }
  std::vector<std::string> names;  // of the entries packed, in walk order

  int64_t totalBytes = 0;
  // Progress needs the totals: the first report waits for the walk's end (the packer goes
  // on meanwhile). The part count is known only once the last part is cut: until then each
  // part's start reports a projection (the parts begun, and what is left at the compression
  // seen so far).
  std::optional<ProgressReporter> progress;
  auto reporter = [&]() -> Result<ProgressReporter*> {
    if (!progress) {
      Z_RETURN_IF_ERROR(walk.Wait());
      totalBytes = walk.bytes();
      progress.emplace(opts.progress, walk.files(), totalBytes, 1);
    }
    return &*progress;
  };

  auto set = std::make_shared<PartSet>();
  set->schema = std::string(kPartSetSchema);
  set->base = base;
  set->project_id = opts.project_id;
  set->run_id = opts.run_id;
  set->workspace = opts.workspace;
  set->project_folder = opts.project_folder;
  set->machine = opts.machine;
  set->machine_alias = opts.machine_alias;
  // The part list is pending from before the first part is committed, and lists each part
  // (name, size, digest) before it gets its final name: a build killed at any point leaves
  // a document that vouches for every part it committed. Until the set is complete it has
  // no created_at, so it is never taken for a finished part list.
  PartSet pending = *set;
  Z_ASSIGN_OR_RETURN(PendingDocument doc, PendingDocument::Open(partSetPath, "список частей"));
  Z_RETURN_IF_ERROR(doc.Write(PartSetToJson(pending)));

  // Each file is compressed once, straight into its part: the cut before an entry is the
  // planner's, decided as soon as the entry's compressed size is known. Parts are written
  // under temporary names, since their final names carry the part count; each stays open
  // and locked until all are committed.
  struct Part {
    std::unique_ptr<ArchiveOut> out;
    size_t first = 0;  // its entries, in walk order
    size_t count = 0;
    int64_t size = 0;
    std::string sha256;
  };
  std::vector<Part> written;
  Part cur;
  int begun = 0;
  // A finished part is synced and verified on a thread of its own while the next part is
  // written; at most one part is being checked.
  struct Finishing {
    Part part;
    Status result;
    std::jthread th;  // last: joined before the archive it checks goes
  };
  std::unique_ptr<Finishing> finishing;
  auto settle = [&]() -> Status {
    if (!finishing) return Ok();
    finishing->th.join();
    std::unique_ptr<Finishing> f = std::move(finishing);
    Z_RETURN_IF_ERROR(f->result);
    ArchiveOut& a = *f->part.out;
    Z_ASSIGN_OR_RETURN(struct stat fst, platform::StatFd(a.fd.get(), a.tmp));
    f->part.size = fst.st_size;
    f->part.sha256 = a.file->HexDigest();
    // Only the locked descriptor is kept: the writer's buffers and thread go now.
    a.zip.reset();
    a.file.reset();
    written.push_back(std::move(f->part));
    return Ok();
  };
  auto finishPart = [&]() -> Status {
    Z_RETURN_IF_ERROR(finishZip(*cur.out));
    Z_RETURN_IF_ERROR(settle());
    finishing = std::make_unique<Finishing>();
    finishing->part = std::move(cur);
    cur = Part{};
    Finishing* f = finishing.get();
    f->th = std::jthread([f, &ctx, &opts] {
      f->result = syncAndVerify(ctx, *f->part.out, static_cast<int64_t>(f->part.count), opts.threads,
                                "archive: проверка части: ");
    });
    return Ok();
  };

  PartCutter cut(opts.part_size);
  size_t done = 0;
  int64_t bytesIn = 0;  // walk sizes of the entries packed so far
  int64_t costOut = 0;  // their cost in the parts
  auto projectedParts = [&](int64_t startBytes) {
    const int64_t left = totalBytes - startBytes;
    const double ratio = bytesIn > 0 ? static_cast<double>(costOut) / static_cast<double>(bytesIn) : 1.0;
    const double more = std::ceil(static_cast<double>(left) * ratio / static_cast<double>(opts.part_size));
    return std::max<int64_t>(begun, begun - 1 + std::max<int64_t>(1, static_cast<int64_t>(more)));
  };
  PackOptions po;
  po.level = level;
  po.threads = opts.threads;
  po.scratch_dir = folder;
  auto st = Pack(
      ctx, po,
      [&]() -> Result<std::optional<PackFile>> {
        Z_RETURN_IF_ERROR(ctx.Check());
        if (firstFile) {
          std::optional<PackFile> f = std::move(firstFile);
          firstFile.reset();
          return f;
        }
        return walk.Next();
      },
      [&](PackedEntry& e) -> Status {
        size_t idx = done++;
        Z_ASSIGN_OR_RETURN(ProgressReporter * rp, reporter());
        const int64_t cost = partCost(e.file, partEstimate(e.file, e.compressed));
        if (cut.Add(cost)) {
          if (cur.out) Z_RETURN_IF_ERROR(finishPart());
          begun++;
          rp->SetParts(static_cast<int>(std::min<int64_t>(projectedParts(bytesIn), INT32_MAX)));
          rp->PartStarted(begun);
          reserveDescriptors(written.size() + 2);
          Z_ASSIGN_OR_RETURN(cur.out, openArchiveWriterAt(stagedPartPath(folder, base, begun)));
          cur.first = idx;
        }
        Z_RETURN_IF_ERROR(writeEntry(*cur.out, e));
        cur.count++;
        names.push_back(e.file.name);
        bytesIn += e.file.size;
        costOut += cost;
        rp->FileDone(e.file.size);
        return Ok();
      });
  if (!st) return std::unexpected(walkFirst(st.error()));
  // The walk has ended: the packer took its last file.
  Z_RETURN_IF_ERROR(walk.Wait());
  Z_ASSIGN_OR_RETURN(ProgressReporter * repDone, reporter());
  ProgressReporter& rep = *repDone;
  if (cur.out) Z_RETURN_IF_ERROR(finishPart());
  Z_RETURN_IF_ERROR(settle());

  // The count is known: every final name is checked before the first is committed, so a
  // taken one fails the build with no part of the set in place.
  const int n = static_cast<int>(written.size());
  rep.SetParts(n);
  std::vector<std::filesystem::path> partPaths;
  for (int i = 1; i <= n; ++i) {
    partPaths.push_back(folder / partName(base, i, n));
    Z_RETURN_IF_ERROR(ensureFree(partPaths.back(), "часть архива"));
  }
  for (size_t i = 0; i < written.size(); ++i) {
    Part& part = written[i];
    PartInfo info;
    info.index = static_cast<int64_t>(i + 1);
    info.name = partPaths[i].filename().string();
    info.size_bytes = part.size;
    info.sha256 = part.sha256;
    pending.parts.push_back(info);
    pending.size_bytes += info.size_bytes;
    Z_RETURN_IF_ERROR(doc.Write(PartSetToJson(pending), fmt::format("part-listing:{}", i + 1)));
    buildStep(fmt::format("part-pending:{}", i + 1));
    for (size_t k = part.first; k < part.first + part.count; ++k) info.files.push_back(names[k]);
    part.out->final = partPaths[i];
    Z_RETURN_IF_ERROR(commitArchive(*part.out, "часть архива", created));
    buildStep(fmt::format("part-committed:{}", i + 1));
    set->size_bytes += info.size_bytes;
    set->parts.push_back(std::move(info));
  }

  if (withNote) set->note_file = notePath.filename().string();
  set->created_at = nowRFC3339();
  set->files = static_cast<int64_t>(names.size());
  Z_RETURN_IF_ERROR(doc.Write(PartSetToJson(*set), "document-listing"));
  buildStep("document-pending");
  if (withNote) {
    Z_RETURN_IF_ERROR(ensureFree(notePath, "примечание"));
    Z_RETURN_IF_ERROR(writeNote(notePath, opts.note, created));
    buildStep("note-written");
  }
  bool committed = false;
  auto wrote = doc.Commit(&committed);
  if (committed) Z_RETURN_IF_ERROR(created.Add(partSetPath));
  Z_RETURN_IF_ERROR(wrote);
  rep.Finish();
  created.Keep();
  BuildResult res;
  res.archive_path = partPaths.front().string();
  res.manifest_path = partSetPath.string();
  res.part_set = set;
  res.skipped = walk.TakeSkipped();
  return res;
}

}  // namespace zandoric::fsops
