#include "fsops/parts.h"

#include <sys/stat.h>

#include <numeric>
#include <thread>

#include "base/unicode.h"
#include "fsops/internal/archive_common.h"
#include "fsops/internal/manifest_write.h"
#include "fsops/internal/names.h"
#include "fsops/internal/part_plan.h"
#include "fsops/internal/progress_reporter.h"
#include "fsops/internal/verify.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/locked_file.h"

namespace zandoric::fsops {
namespace {

struct Prepared {
  std::vector<PartEntry> entries;
  std::vector<PartPlan> plans;
  CompressionLevel level = CompressionLevel::kNormal;
};

Result<Prepared> prepareParts(const Context& ctx, const std::filesystem::path& source,
                              const Options& opts) {
  if (TrimSpace(source.string()).empty()) return std::unexpected(Error("archive: пустой источник"));
  if (opts.part_size <= 0) {
    return std::unexpected(Error("archive: размер части должен быть положительным"));
  }
  Z_RETURN_IF_ERROR(checkSource(source));
  Prepared p;
  Z_ASSIGN_OR_RETURN(p.level, ParseLevel(opts.level));

  ArchiveWalk walk(ctx, source, opts, p.level);
  for (;;) {
    auto f = walk.Next();
    if (!f) return std::unexpected(Wrap("archive: обход: ", f.error()));
    if (!*f) break;
    p.entries.push_back({std::move(**f), 0});
  }
  if (p.entries.empty()) return std::unexpected(Error("archive: в папке нет файлов"));

  // Estimate with the very compressor the parts are written with, so the estimate of a
  // compressible entry is its compressed size in the part.
  std::vector<size_t> todo;
  for (size_t i = 0; i < p.entries.size(); ++i) {
    PartEntry& e = p.entries[i];
    if (e.file.store || e.file.size == 0) {
      e.compressed = e.file.size;
    } else {
      todo.push_back(i);
    }
  }
  size_t pos = 0, done = 0;
  PackOptions po;
  po.level = p.level;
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
        p.entries[todo[done++]].compressed = static_cast<int64_t>(e.compressed);
        return Ok();
      });
  if (!st) return std::unexpected(st.error());
  p.plans = planParts(p.entries, opts.part_size);
  return p;
}

}  // namespace

Json PartPreviewToJson(const PartPreview& p) {
  Json j = Json::object();
  j["index"] = p.index;
  j["size_bytes"] = p.size_bytes;
  j["files"] = p.files;
  j["names"] = Json::array();
  for (const auto& n : p.names) j["names"].push_back(n);
  if (p.more != 0) j["more"] = p.more;
  return j;
}

Json PartsPreviewToJson(const PartsPreview& p) {
  Json j = Json::object();
  j["parts"] = p.parts;
  j["files"] = p.files;
  j["part_size"] = p.part_size;
  j["total_bytes"] = p.total_bytes;
  j["largest_part"] = p.largest_part;
  j["part_sizes"] = Json::array();
  for (auto s : p.part_sizes) j["part_sizes"].push_back(s);
  j["part_items"] = Json::array();
  for (const auto& it : p.part_items) j["part_items"].push_back(PartPreviewToJson(it));
  return j;
}

std::vector<PartPlan> planParts(const std::vector<PartEntry>& entries, int64_t partSize) {
  std::vector<PartPlan> plans;
  PartPlan cur;
  int64_t sum = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    int64_t cost = 2 * static_cast<int64_t>(entries[i].file.name.size()) + entries[i].compressed;
    if (!cur.entries.empty() && partSize < sum + cost + 1280) {
      cur.size = sum;
      plans.push_back(std::move(cur));
      cur = PartPlan{};
      sum = 0;
    }
    cur.entries.push_back(i);
    sum += cost + 256;
  }
  if (!cur.entries.empty()) {
    cur.size = sum;
    plans.push_back(std::move(cur));
  }
  return plans;
}

Result<PartsPreview> PlanParts(const Context& ctx, const std::filesystem::path& sourceDir,
                               const Options& opts) {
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

  Z_ASSIGN_OR_RETURN(Prepared p, prepareParts(ctx, sourceDir, opts));
  int n = static_cast<int>(p.plans.size());
  std::string base = partBaseFor(destPath.string());
  std::filesystem::path folder = folderOf(destPath);
  std::vector<std::filesystem::path> partPaths;
  for (int i = 1; i <= n; ++i) {
    partPaths.push_back(folder / partName(base, i, n));
    Z_RETURN_IF_ERROR(ensureFree(partPaths.back(), "часть архива"));
  }

  // Declared first, so that it goes last: the part being written and the pending part list
  // go while the final names this build created are removed.
  CreatedFiles created;
  std::unique_ptr<ArchiveOut> out;

  int64_t totalBytes = 0;
  std::vector<int> partOf(p.entries.size());
  for (int i = 0; i < n; ++i) {
    for (size_t e : p.plans[static_cast<size_t>(i)].entries) partOf[e] = i;
  }
  for (const auto& e : p.entries) totalBytes += e.file.size;
  ProgressReporter rep(opts.progress, static_cast<int64_t>(p.entries.size()), totalBytes, n);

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

  // A finished part is synced and verified on a thread of its own while the next part is
  // written; parts are listed and committed in order, each once its check is done.
  struct Finishing {
    std::unique_ptr<ArchiveOut> out;
    size_t part = 0;
    Status result;
    std::jthread th;  // last: joined before the archive it checks goes
  };
  std::unique_ptr<Finishing> finishing;
  auto settle = [&]() -> Status {
    if (!finishing) return Ok();
    finishing->th.join();
    std::unique_ptr<Finishing> f = std::move(finishing);
    Z_RETURN_IF_ERROR(f->result);
    ArchiveOut& a = *f->out;
    const PartPlan& plan = p.plans[f->part];
    Z_ASSIGN_OR_RETURN(struct stat fst, platform::StatFd(a.fd.get(), a.tmp));
    PartInfo info;
    info.index = static_cast<int64_t>(f->part + 1);
    info.name = partPaths[f->part].filename().string();
    info.size_bytes = fst.st_size;
    info.sha256 = a.file->HexDigest();
    pending.parts.push_back(info);
    pending.size_bytes += info.size_bytes;
    Z_RETURN_IF_ERROR(doc.Write(PartSetToJson(pending)));
    buildStep(fmt::format("part-pending:{}", f->part + 1));
    for (size_t k : plan.entries) info.files.push_back(p.entries[k].file.name);
    Z_RETURN_IF_ERROR(commitArchive(a, "часть архива", created));
    buildStep(fmt::format("part-committed:{}", f->part + 1));
    set->size_bytes += info.size_bytes;
    set->parts.push_back(std::move(info));
    return Ok();
  };

  size_t pos = 0, done = 0;
  PackOptions po;
  po.level = p.level;
  po.threads = opts.threads;
  po.scratch_dir = folder;
  auto st = Pack(
      ctx, po,
      [&]() -> Result<std::optional<PackFile>> {
        if (pos >= p.entries.size()) return std::optional<PackFile>();
        Z_RETURN_IF_ERROR(ctx.Check());
        return std::optional<PackFile>(p.entries[pos++].file);
      },
      [&](PackedEntry& e) -> Status {
        size_t idx = done++;
        int part = partOf[idx];
        const PartPlan& plan = p.plans[static_cast<size_t>(part)];
        if (idx == plan.entries.front()) {
          rep.PartStarted(part + 1);
          Z_ASSIGN_OR_RETURN(out, openArchiveWriter(partPaths[static_cast<size_t>(part)]));
        }
        Z_RETURN_IF_ERROR(writeEntry(*out->zip, e));
        rep.FileDone(p.entries[idx].file.size);
        if (idx != plan.entries.back()) return Ok();
        Z_RETURN_IF_ERROR(finishZip(*out));
        // The part before this one is settled first: at most one part is being checked.
        Z_RETURN_IF_ERROR(settle());
        finishing = std::make_unique<Finishing>();
        finishing->out = std::move(out);
        finishing->part = static_cast<size_t>(part);
        Finishing* f = finishing.get();
        const int64_t count = static_cast<int64_t>(plan.entries.size());
        f->th = std::jthread([f, count, &ctx, &opts] {
          f->result = syncAndVerify(ctx, *f->out, count, opts.threads, "archive: проверка части: ");
        });
        return Ok();
      });
  if (!st) return std::unexpected(st.error());
  Z_RETURN_IF_ERROR(settle());

  if (withNote) set->note_file = notePath.filename().string();
  set->created_at = nowRFC3339();
  set->files = static_cast<int64_t>(p.entries.size());
  Z_RETURN_IF_ERROR(doc.Write(PartSetToJson(*set)));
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
  return res;
}

}  // namespace zandoric::fsops
