#pragma once

// Test fixture of the storages and the copy queue: project "p1" ("Proj") bound on machine
// "m1" at <tmp>/ws with one folder "f1", the volume kind fixed to "local".

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app.h"
#include "app/internal/app_test_fixture.h"
#include "domain/records.h"

namespace zandoric::app::testlib {

class DistributionTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    app.VolumeKind = [](std::string_view) { return std::string("local"); };
    app.FilesystemName = [](std::string_view) { return std::string("ext4"); };
    ws = (tmp / "ws").string();
    std::filesystem::create_directories(ws);
    AddProject("p1", "Proj", "m1", ws);
    domain::ProjectFolder f;
    f.id = "f1";
    f.project_id = "p1";
    f.rel_path = "f1";
    f.name = "f1";
    f.state = "active";
    f.last_seen = Time::Now();
    ASSERT_TRUE(store->UpsertProjectFolders(ctx, "p1", {f}));
  }
  // A run of p1 in "f1"; archive and manifest paths as given.
  domain::ArchiveRun AddRun(const std::string& id, const std::string& archive,
                            const std::string& manifest = "", const std::string& status = "ok") {
    domain::ArchiveRun r;
    r.id = id;
    r.project_id = "p1";
    r.project_folder_id = "f1";
    r.batch_id = "b";
    r.status = status;
    r.level = "normal";
    r.created_at = Time::Now();
    r.archive_path = archive;
    r.manifest_path = manifest;
    auto st = store->RecordArchiveRun(ctx, r);
    EXPECT_TRUE(st) << st.error().Text();
    return r;
  }
  domain::ArchiveCopy QueueCopy(const std::string& run, const domain::Storage& s,
                                const std::string& status) {
    domain::ArchiveCopy c{app.newID(), run, s.id, s.path, status, 0, 0, "", 0, Time::Now(), Time::Now()};
    auto ok = store->RecordCopyIfMissing(ctx, c);
    EXPECT_TRUE(ok && *ok) << (ok ? "exists" : ok.error().Text());
    return c;
  }
  std::string ws;
};

}  // namespace zandoric::app::testlib
