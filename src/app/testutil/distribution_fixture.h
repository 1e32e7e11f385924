#pragma once

// Test fixture of the storages and the copy queue: project "p1" ("Proj") bound on machine
// "m1" at <tmp>/ws with one folder "f1", the volume kind fixed to "local".

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "app/app.h"
#include "app/internal/probe.h"
#include "app/testutil/app_fixture.h"
#include "domain/records.h"
#include "fsops/build.h"
#include "testing/testutil.h"

namespace zandoric::app::testlib {

class DistributionTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    app.Core().VolumeKind = [](std::string_view) { return std::string("local"); };
    app.Core().FilesystemName = [](std::string_view) { return std::string("ext4"); };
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
  domain::ArchiveRun AddRun(const std::string& id, const std::string& archive, const std::string& manifest = "",
                            const std::string& status = "ok") {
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
  domain::ArchiveCopy QueueCopy(const std::string& run, const domain::Storage& s, const std::string& status) {
    domain::ArchiveCopy c{app.Core().NewID(), run, s.id, s.path, status, 0, 0, "", 0, Time::Now(), Time::Now()};
    auto ok = store->RecordCopyIfMissing(ctx, c);
    EXPECT_TRUE(ok && *ok) << (ok ? "exists" : ok.error().Text());
    return c;
  }
  // A set of `files` pseudo-random 4 KiB files built into dir as <name>.zip, recorded as run
  // id of p1 (a part set when part_size > 0); identity as given.
  fsops::BuildResult BuildSet(const std::filesystem::path& dir, const std::string& name, const std::string& run_id,
                              int64_t part_size = 0, int files = 3, const std::string& project_id = "p1",
                              const std::string& workspace = "Proj") {
    const std::filesystem::path src = tmp / ("src-" + run_id);
    std::filesystem::create_directories(src / "sub");
    for (int i = 0; i < files; ++i) {
      std::string data;
      uint32_t x = static_cast<uint32_t>(i * 7919 + run_id.size() * 131 + 17);
      for (int k = 0; k < 4096; ++k) {
        x = x * 1103515245u + 12345u;
        data.push_back(static_cast<char>(x >> 24));
      }
      testutil::WriteFile(src / (i % 2 ? "sub" : "") / ("f" + std::to_string(i) + ".bin"), data);
    }
    std::filesystem::create_directories(dir);
    fsops::Options o;
    o.project_id = project_id;
    o.run_id = run_id;
    o.workspace = workspace;
    o.project_folder = "f1";
    o.machine = "PC-01";
    o.level = fsops::Level("store");
    o.part_size = part_size;
    o.threads = 1;
    auto b = fsops::Build(ctx, src, dir / (name + ".zip"), o);
    EXPECT_TRUE(b) << b.error().Text();
    if (!b) return {};
    return *b;
  }
  // Four probes stuck in open() of FIFOs that no writer opens hold the whole probe pool.
  std::vector<std::filesystem::path> HoldProbePool() {
    // A slot is marked idle just after its caller has the answer: wait for the earlier
    // probes' slots, or one FIFO would find no slot and the pool would not be held whole.
    for (int i = 0; i < 20000 && probeSlotsBusyForTest() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(probeSlotsBusyForTest(), 0);
    std::vector<std::filesystem::path> fifos;
    for (int i = 0; i < 4; ++i) {
      fifos.push_back(tmp / fmt::format("fifo{}", i));
      EXPECT_EQ(::mkfifo(fifos.back().c_str(), 0600), 0);
      EXPECT_FALSE(blockingFifoProbeForTest(fifos.back(), std::chrono::milliseconds(1)));
    }
    return fifos;
  }
  // Opens each FIFO for writing once its reader is in open(), which lets the probes return.
  void ReleaseProbePool(const std::vector<std::filesystem::path>& fifos) {
    for (const auto& f : fifos) {
      for (int i = 0; i < 20000; ++i) {
        int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          ::close(fd);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the reader is not in open() yet
      }
    }
    for (int i = 0; i < 20000 && probeSlotsBusyForTest() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(probeSlotsBusyForTest(), 0);
  }
  std::string ws;
};

}  // namespace zandoric::app::testlib
