/*
 * Sets up a store in a temporary directory, a catalogue over it and the Session that owns the
 * catalogue. SetUp leaves the catalogue without a project; MakeProject writes the files and rows
 * and opens the project into session->res. AddRun takes its folder id from that result, so
 * MakeProject is called first. Reopen loads the project again, which a test needs after changing
 * stored rows.
 */
#include "shellwindow/testutil/session_fixture.h"

#include <chrono>

#include "base/json.h"
#include "store/store.h"

namespace zandoric::shellwindow::testlib {

namespace fs = std::filesystem;

void SessionFixture::SetUp() {
  ws = (tmp / "Line7").string();
  fs::create_directories(ws);
  session = std::make_unique<Session>();
  auto s = store::Store::Open(ctx, tmp / "catalogue.db");
  ASSERT_TRUE(s) << s.error().Text();
  session->catalogue = std::make_unique<app::Catalogue>(std::move(*s));
  app::App& core = session->catalogue->App();
  // Must equal the machine id in the location row that MakeProject stores, as that row binds the
  // workspace to this machine.
  core.Core().MachineID = "m1";
  core.Core().MachineName = "PC-01";
  core.Core().Logger = Logger::Discard();
  // Test volumes (tmpfs, overlay) have no usable trash: the cleanup is never asked to send.
  core.Core().FilesystemName = [](std::string_view) { return std::string("ext4"); };
  core.Core().RecyclePolicyOf = [](const fs::path&) {
    fsops::RecyclePolicy p;
    p.supported = true;
    p.volume_root = "/";
    p.drive_type = "local";
    p.filesystem = "ext4";
    return p;
  };
  session->alias = "bench-1";
}

void SessionFixture::TearDown() {
  if (session) session->Close(Logger::Discard());
}

void SessionFixture::MakeProject(const std::vector<std::string>& folders) {
  domain::Project p;
  p.id = "p1";
  p.title = "Line7";
  p.status = "act";
  p.archive_name_mode = "folder";
  p.created_at = Time::Now();
  p.updated_at = p.created_at;
  std::vector<domain::ProjectFolder> rows;
  for (const std::string& rel : folders) {
    domain::ProjectFolder f;
    f.id = "f-" + rel;
    f.project_id = p.id;
    f.rel_path = rel;
    // For a nested path such as "A/B" the name is only "B", while rel_path keeps both levels.
    f.name = fs::path(rel).filename().string();
    f.state = "active";
    f.archive_selected = true;
    f.markers = std::vector<std::string>{};
    f.last_seen = p.created_at;
    rows.push_back(f);
    testutil::WriteFile(fs::path(ws) / rel / "main.txt", "main of " + rel);
    testutil::WriteFile(fs::path(ws) / rel / "sub" / "b.txt", std::string(3000, 'b'));
  }
  // AddRun builds its archive and manifest paths under this same folder name.
  fs::create_directories(fs::path(ws) / "0_bk_Line7");
  domain::ProjectLocation loc{p.id, "m1", ws, true, p.created_at};
  Status st = session->catalogue->Store().CreateProject(ctx, p, loc, rows, {});
  // A failed assertion leaves only this function; the calling test goes on unless it checks for
  // the failure itself.
  ASSERT_TRUE(st) << st.error().Text();
  Reopen();
}

void SessionFixture::Reopen() {
  auto res = session->catalogue->App().Projects().OpenProject(ctx, "p1");
  ASSERT_TRUE(res) << res.error().Text();
  session->res = std::move(*res);
}

void SessionFixture::AddRun(const std::string& id, const std::string& status, int age_minutes) {
  domain::ArchiveRun r;
  r.id = id;
  r.project_id = "p1";
  // Runs belong to the first opened folder, or carry an empty folder id when the project has none.
  r.project_folder_id = session->res.folders.empty() ? "" : session->res.folders.front().id;
  r.batch_id = "b-" + id;
  r.status = status;
  r.level = "normal";
  // Only the paths are recorded; no archive or manifest is written to disk here.
  r.archive_path = ws + "/0_bk_Line7/" + id + ".zip";
  r.manifest_path = ws + "/0_bk_Line7/" + id + ".manifest.json";
  r.files = 2;
  r.size_bytes = 4096;
  r.parts = 1;
  // A larger age gives an earlier time, so a test can fix the order of its runs.
  r.created_at = Time::Now().Add(-std::chrono::minutes(age_minutes));
  r.note = "note " + id;
  Status st = session->catalogue->Store().RecordArchiveRun(ctx, r);
  ASSERT_TRUE(st) << st.error().Text();
}

}  // namespace zandoric::shellwindow::testlib
