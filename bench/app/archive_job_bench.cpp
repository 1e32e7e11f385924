// Measures the archive job against a bare build of the same tree; not a product feature.
//
//   zandoric-bench-archive-job archive-job [--level L] [--sets N] SRC OUT
//
// SRC is a project folder (its parent becomes the workspace), OUT the output folder, which
// first gets N small earlier sets of the project. Each round runs the whole job (catalogue,
// journal, target check over OUT, trash quarantine and recycle, build, run rows) and, in
// turn, a bare fsops::Build of SRC with the trash masks as ignore masks; three rounds each,
// alternating (ZANDORIC_BENCH_ROUNDS overrides the count, ZANDORIC_BENCH_VERBOSE prints each
// round). Between rounds the trash goes back and the new sets are removed, untimed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "base/context.h"
#include "domain/id.h"
#include "fsops/build.h"
#include "fsops/quarantine.h"
#include "journal/journal.h"
#include "platform/fs.h"
#include "store/store.h"

namespace {

using namespace zandoric;
namespace fs = std::filesystem;

int Usage() {
  std::fprintf(stderr, "usage: zandoric-bench-archive-job archive-job [--level L] [--sets N] SRC OUT\n");
  return 2;
}

int Fail(std::string_view what, const Error& e) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), e.Text().c_str());
  return 1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// "*.ext" masks whose files make up about 2% of the tree, rarest extensions first.
std::vector<std::string> TrashMasks(const fs::path& src, int64_t& files) {
  std::map<std::string, int64_t> byExt;
  files = 0;
  for (auto& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    ++files;
    const std::string ext = e.path().extension().string();
    if (ext.size() > 1) ++byExt[ext];
  }
  std::vector<std::pair<int64_t, std::string>> order;
  for (auto& [ext, n] : byExt) order.push_back({n, ext});
  std::sort(order.begin(), order.end());
  std::vector<std::string> masks;
  int64_t taken = 0;
  for (auto& [n, ext] : order) {
    if (taken + n > files / 50 + 1) continue;
    masks.push_back("*" + ext);
    taken += n;
  }
  return masks;
}

// Removes everything in dir that the round added (names not in keep).
void RemoveNew(const fs::path& dir, const std::vector<std::string>& keep) {
  for (auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (std::find(keep.begin(), keep.end(), n) == keep.end()) fs::remove_all(e.path());
  }
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

int ArchiveJob(const std::vector<std::string>& args) {
  std::string level = "normal";
  int sets = 0;
  std::vector<std::string> pos;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--level" && i + 1 < args.size()) {
      level = args[++i];
    } else if (args[i] == "--sets" && i + 1 < args.size()) {
      sets = std::atoi(args[++i].c_str());
    } else {
      pos.push_back(args[i]);
    }
  }
  if (pos.size() != 2) return Usage();
  const fs::path src = fs::absolute(pos[0]).lexically_normal();
  const fs::path out = fs::absolute(pos[1]).lexically_normal();
  const fs::path ws = src.parent_path();
  const std::string folderName = src.filename().string();
  const Context ctx = Context::Background();

  auto tmpDir = platform::CreateTempDir(fs::temp_directory_path(), "zandoric-bench-job-");
  if (!tmpDir) return Fail("temp", tmpDir.error());
  // The bin lives on the tree's volume so that a send is one rename, as a real trash is.
  const fs::path bin = ws / (".bench-bin-" + platform::RandomTail(8));
  fs::create_directories(bin);
  fs::create_directories(out);
  const fs::path bareOut = out.parent_path() / (out.filename().string() + ".bare");
  fs::create_directories(bareOut);

  auto st = store::Store::Open(ctx, *tmpDir / "zandoric.db");
  if (!st) return Fail("catalogue", st.error());
  auto j = journal::Journal::Open(*tmpDir / "journal", {"bench", "linux", "bench", "bench", "bench"});
  if (!j) return Fail("journal", j.error());

  domain::Project p;
  p.id = domain::NewID();
  p.title = ws.filename().string();
  p.status = "act";
  p.archive_name_mode = "folder";
  p.created_at = Time::Now();
  p.updated_at = p.created_at;
  domain::ProjectFolder f;
  f.id = domain::NewID();
  f.project_id = p.id;
  f.rel_path = folderName;
  f.name = folderName;
  f.state = "active";
  f.archive_selected = true;
  f.markers = std::vector<std::string>{};
  f.last_seen = p.created_at;
  if (auto s = (*st)->CreateProject(ctx, p, {p.id, "bench", ws.string(), true, p.created_at}, {f}, {}); !s) {
    return Fail("project", s.error());
  }

  // Earlier sets of the project in the output folder, which the target check reads.
  const fs::path tiny = *tmpDir / "tiny";
  fs::create_directories(tiny);
  if (FILE* fh = std::fopen((tiny / "a.txt").c_str(), "w")) {
    std::fputs("earlier", fh);
    std::fclose(fh);
  }
  for (int i = 0; i < sets; ++i) {
    const fs::path name = out / fmt::format("earlier_{:04}.zip", i);
    if (fs::exists(name)) continue;  // left by an earlier invocation
    fsops::Options o;
    o.project_id = p.id;
    o.run_id = domain::NewID();
    o.workspace = p.title;
    o.project_folder = folderName;
    o.machine = "bench";
    o.level = "store";
    auto b = fsops::Build(ctx, tiny, name, o);
    if (!b) return Fail("earlier set", b.error());
  }
  const std::vector<std::string> keepOut = Names(out);

  int64_t files = 0;
  const std::vector<std::string> masks = TrashMasks(src, files);

  app::App a(*st->get());
  a.Core().MachineID = "bench";
  a.Core().MachineName = "bench";
  a.Core().Logger = Logger::Discard();
  a.Core().Journal = j->get();
  int sends = 0;
  a.Core().RecyclePolicyOf = [](const fs::path&) {
    fsops::RecyclePolicy pol;
    pol.supported = true;
    return pol;
  };
  a.Core().RecycleSend = [&](const Context&, const fs::path& path) -> Result<fsops::RecycleInfo> {
    const fs::path to = bin / std::to_string(++sends);
    std::error_code ec;
    fs::rename(path, to, ec);
    if (ec) return std::unexpected(Error("bin: " + ec.message()));
    return fsops::RecycleInfo{path.string(), ws.string(), sends - 1, sends, 0, 0};
  };

  std::vector<double> job, bare;
  const int rounds = std::getenv("ZANDORIC_BENCH_ROUNDS") ? std::atoi(std::getenv("ZANDORIC_BENCH_ROUNDS")) : 3;
  for (int round = 0; round < rounds; ++round) {
    app::ArchiveOptions opts;
    opts.Level = level;
    opts.OutDir = out.string();
    opts.TrashPatterns = masks;
    auto t0 = std::chrono::steady_clock::now();
    auto [batch, s] = a.Archives().ArchiveProject(ctx, p.id, opts);
    job.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!s) return Fail("archive job", s.error());

    // Untimed: the trash back from the bin into the folder, the new set removed.
    const auto& item = batch.items.at(0);
    if (!item.trash.quarantine_path.empty() && sends > 0) {
      fs::rename(bin / std::to_string(sends), item.trash.quarantine_path);
      if (auto r = fsops::RestoreQuarantineDir(src, item.trash.quarantine_path); !r) return Fail("put back", r.error());
    }
    RemoveNew(out, keepOut);

    fsops::Options o;
    o.project_id = p.id;
    o.run_id = domain::NewID();
    o.workspace = p.title;
    o.project_folder = folderName;
    o.machine = "bench";
    o.level = level;
    o.ignore = masks;
    auto t1 = std::chrono::steady_clock::now();
    auto b = fsops::Build(ctx, src, bareOut / fmt::format("bare_{}.zip", round), o);
    bare.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count());
    if (!b) return Fail("bare build", b.error());
    if (std::getenv("ZANDORIC_BENCH_VERBOSE"))
      std::fprintf(stderr, "round %d job=%.3f bare=%.3f\n", round, job.back(), bare.back());
    RemoveNew(bareOut, {});
  }
  (void)(*j)->Close();
  (void)(*st)->Close();
  fs::remove_all(*tmpDir);
  fs::remove_all(bin);
  fs::remove_all(bareOut);
  const double s = Median(job), b = Median(bare);
  std::printf("archive-job seconds=%.3f bare_seconds=%.3f ratio=%.3f files=%lld\n", s, b, s / b,
              static_cast<long long>(files));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args[0] == "archive-job") args.erase(args.begin());
  return ArchiveJob(args);
}
