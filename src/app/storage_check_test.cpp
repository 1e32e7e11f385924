/*
 * Runs CheckStorages on real folders under a temporary directory and compares the report with what
 * the store holds afterwards. Fill lays out sets of different identities, Check runs the project's
 * check, and Stored, Snapshot and CopyStatus read the rows back. Several tests first make a good
 * check, then break the folder, a file in it or the recorded volume kind, and look at which rows
 * changed and which had to stay.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/internal/probe.h"
#include "app/testutil/distribution_fixture.h"
#include "base/json.h"
#include "platform/sys.h"
#include "testing/testutil.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;

// SetUp adds one storage, so storages[0] and Stored() mean that one. Stored() throws once it has
// been removed, as at(0) then finds an empty list.
class StorageCheckTest : public testlib::DistributionTest {
 protected:
  void SetUp() override {
    DistributionTest::SetUp();
    dir = tmp / "storage";
    fs::create_directories(dir);
    auto s = app.Distribution().AddStorage(ctx, "p1", "Disk", dir.string());
    ASSERT_TRUE(s) << s.error().Text();
    storage = *s;
  }
  // The fixture storage: own sets r1 (by id) and r2 (a part set, by workspace), one whose
  // workspace differs by separators (r3), a look-alike (r4), another project's (r5), one
  // without identity (r6), two stray files.
  void Fill() {
    own = BuildSet(dir, "Proj_r1", "r1", 0, 2);
    BuildSet(dir / "parts", "Proj_r2", "r2", 6000, 3, "", "proj");
    BuildSet(dir / "sep", "P-roj_r3", "r3", 0, 1, "", "P-roj");
    BuildSet(dir / "alike", "look_r4", "r4", 0, 1, "", "Рrоj");  // Cyrillic Р and о
    BuildSet(dir / "other", "Other_r5", "r5", 0, 1, "p9", "Other");
    BuildSet(dir / "anon", "anon_r6", "r6", 0, 1, "", "");
    testutil::WriteFile(dir / "notes.txt", "x");
    testutil::WriteFile(dir / "sub" / "photo.jpg", "y");
    for (const char* r : {"r1", "r2"}) AddRun(r, (tmp / "arch" / (std::string(r) + ".zip")).string());
  }
  std::pair<StorageCheckReport, Status> Check(bool verify = false) {
    return app.Distribution().CheckStorages(ctx, "p1", {.verify = verify});
  }
  domain::Storage Stored() { return store->Storages(ctx, "p1").value().at(0); }
  std::vector<domain::StorageArchive> Snapshot() { return store->StorageArchives(ctx, storage.id).value(); }
  // Queues the copy as pending and then moves it to "ok", the one status that a check may turn
  // into "failed".
  domain::ArchiveCopy Ok(const std::string& run) {
    auto c = QueueCopy(run, storage, "pending");
    EXPECT_TRUE(store->SetCopyStatus(ctx, c.id, "ok", "", 2, 10));
    return c;
  }
  std::string CopyStatus(const domain::ArchiveCopy& c) { return store->CopyByID(ctx, c.id).value()->status; }

  fs::path dir;
  domain::Storage storage;
  fsops::BuildResult own;
};

// Six sets split 3, 2 and 1: r1, r2 and r3 match, r4 and r5 are mismatched, r6 has no identity.
// The two stray files are counted but give no warning, since that one needs zero matched sets.
TEST_F(StorageCheckTest, FixtureCountsWarningsAndSnapshot) {
  Fill();
  auto [rep, st] = Check();
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_EQ(rep.storages.size(), 1u);
  const StorageCheck& c = rep.storages[0];
  EXPECT_TRUE(c.exists);
  EXPECT_EQ(c.filesystem, "ext4");
  EXPECT_EQ(c.matched, 3);
  EXPECT_EQ(c.mismatched, 2);
  EXPECT_EQ(c.unknown, 1);
  EXPECT_EQ(c.foreign_files, 2);
  EXPECT_EQ(c.error, "");
  // r4 is behind two of the four warnings: once as a look-alike and once among the 2 mismatched.
  ASSERT_EQ(c.warnings.size(), 4u) << testing::PrintToString(c.warnings);
  EXPECT_NE(c.warnings[0].find("разделителями (1)"), std::string::npos) << c.warnings[0];
  EXPECT_NE(c.warnings[1].find("похожими по начертанию буквами"), std::string::npos) << c.warnings[1];
  EXPECT_EQ(c.warnings[2], "архивы другого проекта: 2");
  EXPECT_EQ(c.warnings[3], "архивы без project_id/workspace: 1");
  EXPECT_EQ(rep.warnings, c.warnings);

  std::vector<std::string> runs;
  for (const auto& a : c.archives) runs.push_back(a.run_id + "@" + a.rel_path);
  EXPECT_EQ(runs, (std::vector<std::string>{"r1@Proj_r1.manifest.json", "r2@parts/Proj_r2.parts.json",
                                            "r3@sep/P-roj_r3.manifest.json"}));
  EXPECT_EQ(c.archives[1].parts, 3);
  EXPECT_EQ(Snapshot().size(), 3u);
  const auto s = Stored();
  EXPECT_FALSE(s.last_checked_at.IsZero());
  EXPECT_EQ(s.last_our_archives, 3);
  EXPECT_EQ(s.last_mismatched, 2);
  EXPECT_EQ(s.last_error, "");
  const Json j = ToJson(rep);
  EXPECT_EQ(j["storages"][0]["archives"].size(), 3u);
  EXPECT_FALSE(j["storages"][0].contains("error"));
}

// Pins the JSON shapes for "nothing": a checked storage without archives has empty arrays, while a
// project without storages gives null for `storages` and no `warnings` key.
TEST_F(StorageCheckTest, EmptyAndForeignOnlyStorages) {
  auto [none, st0] = app.Distribution().CheckStorages(ctx, "p1", {});
  ASSERT_TRUE(st0);
  EXPECT_TRUE(none.storages[0].archives.empty());
  EXPECT_TRUE(ToJson(none)["storages"][0]["archives"].is_array());
  EXPECT_TRUE(ToJson(none)["storages"][0]["warnings"].is_array());

  testutil::WriteFile(dir / "stray.bin", "x");
  auto [rep, st] = Check();
  ASSERT_TRUE(st);
  EXPECT_EQ(rep.storages[0].warnings, std::vector<std::string>{"В хранилище нет архивов проекта, но есть чужие файлы"});

  ASSERT_TRUE(app.Distribution().RemoveStorage(ctx, "p1", storage.id));
  auto [empty, st2] = Check();
  ASSERT_TRUE(st2);
  EXPECT_TRUE(ToJson(empty)["storages"].is_null());
  EXPECT_FALSE(ToJson(empty).contains("warnings"));
}

// Goes through four states that end the check early. In each the 3 snapshot rows must survive,
// because a folder that was not scanned says nothing about its files.
TEST_F(StorageCheckTest, UnreachableStoragesKeepTheSnapshot) {
  Fill();
  const auto copy = Ok("r1");
  ASSERT_TRUE(Check().second);
  const auto before = Snapshot();
  ASSERT_EQ(before.size(), 3u);

  // Disabled: nothing at all.
  ASSERT_TRUE(app.Distribution().SetStorageFlags(ctx, "p1", storage.id, {.enabled = false, .copy_enabled = true}));
  // The whole row is compared because a disabled storage returns before any store write, so even
  // the time of the last check stays.
  const auto stored = Stored();
  auto [off, st] = Check();
  ASSERT_TRUE(st);
  EXPECT_FALSE(off.storages[0].exists);
  EXPECT_EQ(off.storages[0].warnings, std::vector<std::string>{"хранилище отключено"});
  EXPECT_EQ(Stored(), stored);
  ASSERT_TRUE(app.Distribution().SetStorageFlags(ctx, "p1", storage.id, {.enabled = true, .copy_enabled = true}));

  // A probe pool held by four reads that never answer.
  const auto fifos = HoldProbePool();
  auto [busy, st2] = Check();
  // Released before the assertions: a failing ASSERT returns at once and would leave the pool
  // held.
  ReleaseProbePool(fifos);
  ASSERT_TRUE(st2);
  const std::string silent = "папка не отвечает: " + dir.string() + "; повторите проверку позже";
  EXPECT_EQ(busy.storages[0].error, silent);
  EXPECT_EQ(busy.storages[0].warnings, std::vector<std::string>{silent});
  EXPECT_EQ(Stored().last_error, silent);
  EXPECT_EQ(Stored().last_our_archives, 0);
  EXPECT_EQ(Snapshot(), before);

  // A removable drive whose mount point now lies on the system disk.
  ASSERT_TRUE(store->UpdateStorageKind(ctx, storage.id, "removable"));
  // The recorded kind is "removable" and this volume reads as "local", so the check asks for the
  // project's sets, and the new empty folder has none.
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto [gone, st3] = Check();
  ASSERT_TRUE(st3);
  EXPECT_EQ(gone.storages[0].error, "хранилище не подключено: " + dir.string());
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(Stored().kind, "removable");
  EXPECT_EQ(CopyStatus(copy), "ok");

  // A path that names a file.
  fs::remove_all(dir);
  // The path exists, so the stat succeeds; the directory test is what rejects it, before the
  // removable kind is looked at.
  testutil::WriteFile(dir, "x");
  auto [file, st4] = Check();
  ASSERT_TRUE(st4);
  EXPECT_EQ(file.storages[0].error, "папка недоступна: " + dir.string());
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(CopyStatus(copy), "ok");
}

// A set that came in under the project's hub key from a machine whose workspace is named
// apart: once the catalogue records its run for the project, it is the project's own, in the
// storage check and in the target check alike.
TEST_F(StorageCheckTest, ASetRecordedAsTheProjectsRunIsOwn) {
  // Neither the project id nor the workspace matches p1, so the set first counts as mismatched.
  BuildSet(dir, "A-Site_r8", "r8", 0, 1, "p-sender", "A-Site");
  auto [before, st] = Check();
  ASSERT_TRUE(st);
  EXPECT_EQ(before.storages[0].matched, 0);
  EXPECT_EQ(before.storages[0].mismatched, 1);
  auto target = app.Archives().CheckArchiveTarget(ctx, "p1", dir.string());
  ASSERT_TRUE(target) << target.error().Text();
  EXPECT_TRUE(target->blocked);

  // One catalogue row is all that changes between the two checks; the folder stays as it was. The
  // check then finds r8 among the project's runs, and that outweighs the id and workspace in the
  // set.
  AddRun("r8", (dir / "A-Site_r8.zip").string());
  auto [after, st2] = Check();
  ASSERT_TRUE(st2);
  EXPECT_EQ(after.storages[0].matched, 1);
  EXPECT_EQ(after.storages[0].mismatched, 0);
  EXPECT_EQ(after.storages[0].warnings, std::vector<std::string>{});
  ASSERT_EQ(after.storages[0].archives.size(), 1u);
  EXPECT_EQ(after.storages[0].archives[0].run_id, "r8");
  target = app.Archives().CheckArchiveTarget(ctx, "p1", dir.string());
  ASSERT_TRUE(target) << target.error().Text();
  EXPECT_FALSE(target->blocked);
  EXPECT_EQ(target->matched, 1);
  EXPECT_EQ(target->mismatched, 0);
}

// A removable storage's folder that the user moved onto the system disk: with the project's
// sets in it, it is the storage, checked and recorded with its new kind; emptied, it reads as
// a bare mount point again.
TEST_F(StorageCheckTest, AStorageMovedToAFixedDiskIsChecked) {
  Fill();
  ASSERT_TRUE(store->UpdateStorageKind(ctx, storage.id, "removable"));  // now reads as "local"
  auto [rep, st] = Check();
  ASSERT_TRUE(st);
  const StorageCheck& c = rep.storages[0];
  EXPECT_EQ(c.error, "");
  EXPECT_TRUE(c.exists);
  // Going from "removable" to "local" counts as moved; r1, r2 and r3 prove the folder, and the
  // kind is rewritten in the report and in the store.
  EXPECT_EQ(c.storage.kind, "local");
  EXPECT_EQ(c.matched, 3);
  EXPECT_EQ(Stored().kind, "local");
  EXPECT_EQ(Snapshot().size(), 3u);

  // Only another project's sets: not this storage.
  ASSERT_TRUE(store->UpdateStorageKind(ctx, storage.id, "network"));
  // Leaves r5 and r6, neither of which proves the folder. The 3 snapshot rows come from the check
  // before, and the kind stays "network" because the check ends before storing the new one.
  for (const char* sub : {"Proj_r1.zip", "Proj_r1.manifest.json", "parts", "sep", "alike"}) fs::remove_all(dir / sub);
  auto [gone, st2] = Check();
  ASSERT_TRUE(st2);
  EXPECT_EQ(gone.storages[0].error, "хранилище не подключено: " + dir.string());
  EXPECT_FALSE(gone.storages[0].exists);
  EXPECT_EQ(Stored().kind, "network");
  EXPECT_EQ(Snapshot().size(), 3u);
}

TEST_F(StorageCheckTest, KindFollowsTheVolumeButNeverBecomesUnknown) {
  // "fixed" is no word storageKind knows, so it reads as "unknown", and the empty folder passes
  // without proof; the check then stores "local".
  ASSERT_TRUE(store->UpdateStorageKind(ctx, storage.id, "fixed"));  // an older row's word
  EXPECT_EQ(app.Distribution().ListStorages(ctx, "p1").value().at(0).kind, "unknown");
  auto [old, st0] = Check();
  ASSERT_TRUE(st0);
  EXPECT_EQ(Stored().kind, "local");
  // An unknown volume kind carries no news, so the stored "local" must stay.
  app.Core().VolumeKind = [](std::string_view) { return std::string("unknown"); };
  auto [a, st] = Check();
  ASSERT_TRUE(st);
  EXPECT_EQ(Stored().kind, "local");
  // Going from "local" to "removable" does not raise the suspicion of an unplugged drive, so the
  // folder may be empty and still take the new kind.
  app.Core().VolumeKind = [](std::string_view) { return std::string("removable"); };
  auto [b, st2] = Check();
  ASSERT_TRUE(st2);
  EXPECT_EQ(b.storages[0].storage.kind, "removable");
  EXPECT_EQ(Stored().kind, "removable");
}

TEST_F(StorageCheckTest, MissingAndDamagedCopiesFail) {
  Fill();
  AddRun("r7", (tmp / "arch" / "r7.zip").string());
  const auto c1 = Ok("r1");
  const auto c2 = Ok("r2");
  const auto c7 = Ok("r7");  // never on the storage
  auto [rep, st] = Check();
  ASSERT_TRUE(st);
  EXPECT_EQ(CopyStatus(c1), "ok");
  EXPECT_EQ(CopyStatus(c2), "ok");
  EXPECT_EQ(CopyStatus(c7), "failed");
  // The quoted archive name is the last element of the copy's `dest`, here the storage folder
  // itself.
  EXPECT_EQ(store->CopyByID(ctx, c7.id).value()->error,
            "для архива «storage» файл отсутствует в хранилище «Disk» (запуск r7)");

  // A flipped byte keeps the size: only a verifying check sees it.
  {
    std::fstream f(own.archive_path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(200);
    char b = 0;
    f.read(&b, 1);
    // A file stream has one position for reading and writing, and the read moved it to 201. Going
    // back also provides the seek that must stand between a read and a write.
    f.seekp(200);
    b = static_cast<char>(b ^ 0x55);
    f.write(&b, 1);
  }
  ASSERT_TRUE(Check().second);
  EXPECT_EQ(CopyStatus(c1), "ok");
  auto [v, st2] = Check(true);
  ASSERT_TRUE(st2);
  EXPECT_EQ(CopyStatus(c1), "failed");
  EXPECT_EQ(store->CopyByID(ctx, c1.id).value()->error,
            "для архива «Proj_r1.zip» копия в хранилище «Disk» не прошла проверку (запуск r1)");
  EXPECT_NE(std::find(v.warnings.begin(), v.warnings.end(), "Proj_r1.manifest.json: архив не прошёл проверку"),
            v.warnings.end());
  EXPECT_EQ(Snapshot().size(), 2u);

  // A byte cut from a part.
  const fs::path part = dir / "parts" / "Proj_r2_part02of03.zip";
  ASSERT_TRUE(fs::exists(part)) << testing::PrintToString(fs::directory_iterator(dir / "parts")->path());
  fs::resize_file(part, fs::file_size(part) - 1);
  ASSERT_TRUE(Check().second);
  EXPECT_EQ(CopyStatus(c2), "failed");
}

TEST_F(StorageCheckTest, OneRunInTwoFoldersStillSaves) {
  own = BuildSet(dir, "Proj_r1", "r1", 0, 2);
  fs::create_directories(dir / "backup");
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) fs::copy_file(e.path(), dir / "backup" / e.path().filename());
  }
  AddRun("r1", own.archive_path, own.manifest_path);
  auto [rep, st] = Check();
  ASSERT_TRUE(st);
  EXPECT_EQ(rep.storages[0].archives.size(), 1u);
  // The first set in scan order stands for r1. The second becomes a warning, not a second row for
  // the same run, and the snapshot is still saved.
  EXPECT_EQ(rep.storages[0].archives[0].rel_path, "Proj_r1.manifest.json");
  EXPECT_NE(std::find(rep.warnings.begin(), rep.warnings.end(), "повтор run id r1: backup/Proj_r1.manifest.json"),
            rep.warnings.end())
      << testing::PrintToString(rep.warnings);
  EXPECT_EQ(Snapshot().size(), 1u);
  EXPECT_FALSE(Stored().last_checked_at.IsZero());
}

TEST_F(StorageCheckTest, AnUnreadableSubFolderIsNoEmptyScan) {
  Fill();
  const auto c1 = Ok("r1");
  ASSERT_TRUE(Check().second);
  auto [rep, st] = [&] {
    // The fault lasts as long as this object, so the lambda confines it to one Check and leaves
    // the store reads that follow untouched.
    platform::sys::FaultForTest denied(platform::sys::Call::kOpen, dir / "parts", EACCES);
    return Check();
  }();
  ASSERT_TRUE(st);
  EXPECT_EQ(rep.storages[0].error.rfind("ошибка проверки: ", 0), 0u) << rep.storages[0].error;
  // r2 lies in the denied folder: had the partial scan been accepted, its row would be gone.
  EXPECT_EQ(Snapshot().size(), 3u);
  EXPECT_EQ(CopyStatus(c1), "ok");
}

TEST_F(StorageCheckTest, CancelledBetweenStoragesReturnsWhatWasChecked) {
  fs::create_directories(tmp / "second");
  ASSERT_TRUE(app.Distribution().AddStorage(ctx, "p1", "Second", (tmp / "second").string()));
  auto [cctx, cancel] = WithCancel(ctx);
  // Set after AddStorage, which asks for the volume kind too and would cancel too early. In the
  // check the hook runs after the stat and before the scan, so the first storage fails in its
  // scan, and the loop stops before the second.
  app.Core().VolumeKind = [&](std::string_view) {  // called inside the first storage's check
    cancel();
    return std::string("local");
  };
  auto [rep, st] = app.Distribution().CheckStorages(cctx, "p1", {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "context canceled");
  ASSERT_EQ(rep.storages.size(), 1u);
  EXPECT_EQ(rep.storages[0].error, "ошибка проверки: context canceled");
  EXPECT_EQ(rep.project.id, "p1");
}

}  // namespace
}  // namespace zandoric::app
