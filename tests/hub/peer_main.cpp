// zandoric-hub-peer -db DB -machine NAME [-machine-id ID] CMD ARGS...
//
// A test-only program: one process is one machine with its own catalogue. It runs one App
// call and prints its JSON on one line; an error goes to standard error with exit code 1.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/distribution.h"
#include "base/context.h"
#include "base/json.h"
#include "base/log.h"
#include "domain/id.h"
#include "fsops/build.h"
#include "store/store.h"

namespace fs = std::filesystem;
using namespace zandoric;

namespace {

// Gives back the exit code, so a caller can end with return fail(...) in one step. The text goes
// in as an argument, not as the format, so a percent sign in a path prints as it is.
int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

// Serves results that have an app::ToJson. Commands whose value converts through domain::ToJson
// pick between printJson and fail themselves.
template <class T>
int print(const Result<T>& r) {
  if (!r) return fail(r.error().Text());
  std::printf("%s\n", JsonCompact(app::ToJson(*r)).c_str());
  return 0;
}

int printJson(const Json& j) {
  std::printf("%s\n", JsonCompact(j).c_str());
  return 0;
}

// A project titled TITLE (with ALIAS, when given) at WORKSPACE with one folder record per
// sub-folder.
int initProject(const Context& ctx, const app::App& a, const std::string& title, const fs::path& ws,
                const std::string& alias) {
  domain::Project p;
  p.id = domain::NewID();
  p.title = title;
  p.alias = alias;
  p.status = "dev";
  p.created_at = p.updated_at = Time::Now();
  // The location binds the workspace path to this machine's id, which run() has set before any
  // command starts.
  domain::ProjectLocation loc{p.id, a.Core().MachineID, ws.string(), true, p.created_at};
  std::vector<domain::ProjectFolder> folders;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(ws, ec)) {
    // makeRun puts its archives into 0_bk_ plus the workspace's name, for example 0_bk_Line7
    // inside Line7. Without this skip, running init on a workspace that already has archives would
    // record that folder as project content.
    if (!e.is_directory() || e.path().filename().string().starts_with("0_bk_")) continue;
    domain::ProjectFolder f;
    f.id = domain::NewID();
    f.project_id = p.id;
    f.rel_path = f.name = e.path().filename().string();
    f.state = "active";
    f.archive_selected = true;
    f.last_seen = p.created_at;
    folders.push_back(f);
  }
  // A workspace that can't be opened gives an end iterator, so the loop does nothing and the error
  // surfaces here, before the project is stored.
  if (ec) return fail(ec.message());
  if (auto st = a.Core().Store.CreateProject(ctx, p, loc, folders, {}); !st) return fail(st.error().Text());
  return printJson(domain::ToJson(p));
}

// The project of this machine with that id or title, from the public project list.
Result<store::ProjectSummary> locate(const Context& ctx, const app::App& a, const std::string& ref) {
  // The first match wins. An alias is not compared, so a project titled A-Site with alias Line7
  // must still be addressed as A-Site.
  auto list = a.Projects().ListProjects(ctx);
  if (!list) return std::unexpected(list.error());
  for (auto& p : *list) {
    if (p.project.id == ref || p.project.title == ref) return std::move(p);
  }
  return std::unexpected(Error("no project " + ref));
}

// Builds FOLDER of the project into its archive folder and records the run.
int makeRun(const Context& ctx, const app::App& a, const std::string& ref, const std::string& folder) {
  auto found = locate(ctx, a, ref);
  if (!found) return fail(found.error().Text());
  auto folders = a.Core().Store.Folders(ctx, found->project.id);
  if (!folders) return fail(folders.error().Text());
  // Points into *folders, which has to stay alive and unchanged until the run is recorded.
  const domain::ProjectFolder* f = nullptr;
  for (const auto& x : *folders) {
    if (x.name == folder) f = &x;
  }
  if (f == nullptr) return fail("no folder " + folder);
  const fs::path ws = found->path;
  // The archive folder sits beside the project folder, not in it, so a build doesn't pack earlier
  // archives.
  const fs::path out = ws / ("0_bk_" + ws.filename().string());
  fs::create_directories(out);
  fsops::Options o;
  o.project_id = found->project.id;
  // Made before the build because one id has to appear in the build options, in the archive's file
  // name and in the recorded run.
  o.run_id = domain::NewID();
  o.workspace = found->project.title;
  o.project_folder = f->name;
  o.machine = a.Core().DisplayName();
  o.level = "store";
  auto b = fsops::Build(ctx, ws / f->rel_path, out / (found->project.title + "_" + o.run_id + ".zip"), o);
  if (!b) return fail(b.error().Text());
  domain::ArchiveRun r;
  r.id = o.run_id;
  r.project_id = found->project.id;
  r.project_folder_id = f->id;
  r.batch_id = domain::NewID();
  r.status = "ok";
  r.level = o.level;
  r.archive_path = b->archive_path;
  r.manifest_path = b->manifest_path;
  r.size_bytes = b->manifest.size_bytes;
  r.sha256 = b->manifest.sha256;
  r.files = b->manifest.files;
  r.parts = b->manifest.parts;
  r.created_at = Time::Now();
  // Recorded after the build has succeeded, with the size, digest and parts it reported, so a
  // failed build adds no run to the catalogue.
  if (auto st = a.Core().Store.RecordArchiveRun(ctx, r); !st) return fail(st.error().Text());
  return printJson(domain::ToJson(r));
}

// The run ids of the project's history, newest first.
int history(const Context& ctx, const app::App& a, const std::string& ref) {
  auto found = locate(ctx, a, ref);
  if (!found) return fail(found.error().Text());
  // At most 50 runs are asked for, so a longer history is cut.
  auto runs = a.Core().Store.ArchiveRuns(ctx, found->project.id, 50);
  if (!runs) return fail(runs.error().Text());
  Json ids = Json::array();
  for (const auto& r : *runs) ids.push_back(r.run_id);
  return printJson(ids);
}

int run(int argc, char** argv) {
  std::string db, machine, machine_id;
  int i = 1;
  // Flags come in pairs, and the first word that is not a known flag ends them. With "-db x.db
  // -machine PC1 init Line7 /ws", i goes 1, 3, 5 and stops at init.
  for (; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "-db") {
      db = argv[i + 1];
    } else if (flag == "-machine") {
      machine = argv[i + 1];
    } else if (flag == "-machine-id") {
      machine_id = argv[i + 1];
    } else {
      break;
    }
  }
  if (db.empty() || machine.empty() || i >= argc) {
    return fail("usage: zandoric-hub-peer -db DB -machine NAME [-machine-id ID] CMD ARGS...");
  }
  const std::string cmd = argv[i++];
  const std::vector<std::string> args(argv + i, argv + argc);
  // A missing argument reads as an empty string, which is how the alias of init and the storage of
  // hub-stage can be left out.
  auto arg = [&](size_t n) { return n < args.size() ? args[n] : std::string(); };
  if (args.size() < 1) return fail("missing arguments");

  const Context ctx = Context::Background();
  auto st = store::Store::Open(ctx, db);
  if (!st) return fail(st.error().Text());
  app::App a(*st->get());
  // Derived from the name by default, PC1 giving id-PC1, so separate processes started with the
  // same name act as the same machine.
  a.Core().MachineID = machine_id.empty() ? "id-" + machine : machine_id;
  a.Core().MachineName = machine;
  a.Core().Logger = Logger::Discard();
  // A fixed answer keeps results independent of the disk the tests run on.
  a.Core().FilesystemName = [](std::string_view) { return std::string("ext4"); };

  int rc = 0;
  if (cmd == "init") {
    rc = initProject(ctx, a, arg(0), arg(1), arg(2));
  } else if (cmd == "make-run") {
    rc = makeRun(ctx, a, arg(0), arg(1));
  } else if (cmd == "history") {
    rc = history(ctx, a, arg(0));
  } else if (cmd == "hub-set") {
    auto r = a.Hub().SetHub(ctx, arg(0), arg(1));
    rc = r ? printJson(domain::ToJson(*r)) : fail(r.error().Text());
  } else if (cmd == "hub-publish") {
    rc = print(a.Hub().PublishHub(ctx, arg(0)));
  } else if (cmd == "hub-read") {
    rc = print(a.Hub().ReadHub(ctx, arg(0)));
  } else if (cmd == "hub-stage") {
    rc = print(a.Hub().StageHub(ctx, arg(0), arg(1), arg(2), arg(3)));
  } else if (cmd == "hub-pull") {
    rc = print(a.Hub().PullHub(ctx, arg(0)));
  } else if (cmd == "hub-retention") {
    // With all four arguments the rule is set, otherwise the current one is printed. "Line7 on 1
    // 0" gives {true, 1, 0}, and a second word other than "on" switches the rule off.
    if (args.size() >= 4) {
      domain::HubRetention rule{arg(1) == "on", std::stoll(arg(2)), std::stoll(arg(3))};
      auto r = a.Hub().SetHubRetention(ctx, arg(0), rule);
      rc = r ? printJson(domain::ToJson(r->hub_retention)) : fail(r.error().Text());
    } else {
      auto r = a.Hub().HubRetention(ctx, arg(0));
      rc = r ? printJson(domain::ToJson(*r)) : fail(r.error().Text());
    }
  } else if (cmd == "hub-clean") {
    rc = print(a.Hub().CleanupHubInbox(ctx, arg(0)));
  } else if (cmd == "storage-add") {
    auto r = a.Distribution().AddStorage(ctx, arg(0), arg(1), arg(2));
    rc = r ? printJson(domain::ToJson(*r)) : fail(r.error().Text());
  } else if (cmd == "storage-check") {
    // The call returns the report and its status separately, and the report is printed only when
    // the status is good.
    auto [report, checked] = a.Distribution().CheckStorages(ctx, arg(0), {});
    rc = checked ? printJson(app::ToJson(report)) : fail(checked.error().Text());
  } else {
    rc = fail("unknown command " + cmd);
  }
  // A close failure changes the exit code only when the command itself succeeded, so an earlier
  // error keeps its message. The command's JSON may already be on standard output by then.
  if (auto c = (*st)->Close(); !c && rc == 0) rc = fail(c.error().Text());
  return rc;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
