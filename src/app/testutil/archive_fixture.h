#pragma once

// Test fixture of the archive job: a workspace on disk with project folders, a project over
// it in a fresh catalogue, fixed clock and ids, and a recycle bin that the test decides.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/testutil/app_fixture.h"
#include "domain/id.h"
#include "domain/records.h"
#include "store/store.h"
#include "testing/testutil.h"

namespace zandoric::app::testlib {

class ArchiveTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (HasFatalFailure()) return;
    ws = (tmp / "Line7").string();
    std::filesystem::create_directories(ws);
    // A volume with a usable bin whose send the test counts; CI's tmpfs has none.
    app.Core().RecyclePolicyOf = [](const std::filesystem::path&) {
      fsops::RecyclePolicy p;
      p.supported = true;
      p.volume_root = "/";
      p.drive_type = "local";
      p.filesystem = "ext4";
      return p;
    };
    app.Core().RecycleSend = [this](const Context&, const std::filesystem::path& p) -> Result<fsops::RecycleInfo> {
      ++recycled;
      std::error_code ec;
      std::filesystem::rename(p, tmp / ("bin-" + std::to_string(recycled)), ec);
      if (ec) return std::unexpected(Error("bin: " + ec.message()));
      fsops::RecycleInfo i;
      i.path = p.string();
      i.items_before = recycled - 1;
      i.items_after = recycled;
      return i;
    };
    app.Core().FilesystemName = [](std::string_view) { return std::string("ext4"); };
  }
  // A project "Line7" bound at ws with the given folder names (each a folder with files).
  void MakeProject(const std::vector<std::string>& folders, const std::string& id = "p1",
                   const std::string& title = "Line7") {
    domain::Project p;
    p.id = id;
    p.title = title;
    p.status = "act";
    p.archive_name_mode = "folder";
    p.created_at = Time::Now();
    p.updated_at = p.created_at;
    std::vector<domain::ProjectFolder> rows;
    for (const std::string& name : folders) {
      domain::ProjectFolder f;
      f.id = "f-" + name;
      f.project_id = id;
      f.rel_path = name;
      f.name = name;
      f.state = "active";
      f.archive_selected = true;
      f.markers = std::vector<std::string>{};
      f.last_seen = p.created_at;
      rows.push_back(f);
      testutil::WriteFile(std::filesystem::path(ws) / name / "main.txt", "main of " + name);
      testutil::WriteFile(std::filesystem::path(ws) / name / "sub" / "b.txt", std::string(3000, 'b'));
    }
    domain::ProjectLocation loc{id, "m1", ws, true, p.created_at};
    auto st = store->CreateProject(ctx, p, loc, rows, {});
    ASSERT_TRUE(st) << st.error().Text();
  }

  void AddStorage(const std::string& id, const std::string& label, const std::string& path, bool enabled,
                  bool copy_enabled, const std::string& project = "p1") {
    domain::Storage s;
    s.id = id;
    s.project_id = project;
    s.label = label;
    s.path = path;
    s.kind = "local";
    s.enabled = enabled;
    s.copy_enabled = copy_enabled;
    s.created_at = Time::Now();
    s.updated_at = s.created_at;
    auto st = store->AddStorage(ctx, s);
    ASSERT_TRUE(st) << st.error().Text();
  }

  std::vector<domain::ArchiveRun> Runs(const std::string& project = "p1") {
    std::vector<domain::ArchiveRun> out;
    auto l = store->ArchiveRuns(ctx, project, 100);
    EXPECT_TRUE(l) << l.error().Text();
    if (!l) return out;
    for (const auto& s : *l) {
      auto r = store->ArchiveRunByID(ctx, s.run_id);
      if (r && *r) out.push_back(**r);
    }
    return out;
  }

  std::string ws;
  std::atomic<int> recycled{0};
};

}  // namespace zandoric::app::testlib
