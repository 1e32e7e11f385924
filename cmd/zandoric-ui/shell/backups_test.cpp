/*
 * These tests check which files count as backups, which of them is the newest and what the page is
 * told about it, using real files in temporary folders. Modification times are set by hand, so the
 * outcome does not depend on how fast the test runs. The last test runs the service on a fake
 * seam, first without a host, then with one, and finally with a real catalogue, from which it
 * makes a backup and finds it again.
 */
#include "cmd/zandoric-ui/shell/backups.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "app/runtime.h"
#include "base/json.h"
#include "cmd/zandoric-ui/shell/fakes_test.h"
#include "testing/testutil.h"

namespace zandoric::ui {
namespace {
namespace fs = std::filesystem;

// The times are set after the write, since writing would move the modification time to the
// present.
void Touch(const fs::path& p, std::string_view bytes, int64_t mtime) {
  testutil::WriteFile(p, bytes);
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// The near misses each break one rule: the prefix's case, an ending after ".zip", or the
// underscore that must follow "backup".
TEST(BackupScreenTest, RecognisedNames) {
  const std::pair<const char*, bool> cases[] = {
      {"Zandoric_backup_20250615_101010.zip", true},
      {"Zandoric_auto_backup_20250615_101010.zip", true},
      {"Zandoric_backup_20250615_101010_2.ZIP", true},
      {"zandoric_backup_20250615_101010.zip", false},
      {"Zandoric_backup_20250615_101010.zip.part", false},
      {"Zandoric_backups.zip", false},
      {"other.zip", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(isBackupName(name), want) << name;
}

TEST(BackupScreenTest, NoFolderIsNoBackup) {
  testutil::TempDir tmp;
  // The "backups" folder is not created here, which makes this the missing-folder case and not the
  // empty-folder one.
  auto got = lastBackupIn(backupDir(tmp.path()));
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, BackupView{});
  // The comparison is on text, so it also pins the names and the order of the keys.
  EXPECT_EQ(JsonCompact(ToJson(*got)), R"({"path":"","size_bytes":0,"created_at":""})");
}

TEST(BackupScreenTest, TheNewestByModificationTime) {
  testutil::TempDir tmp;
  const fs::path dir = backupDir(tmp.path());
  // The years in the names run against the modification times: the file named 2024 is the newer
  // one, so a choice by name would fail.
  Touch(dir / "Zandoric_backup_20240101_000000.zip", "newest", 2'000'000'000);
  Touch(dir / "Zandoric_backup_20250101_000000.zip", "older", 1'900'000'000);
  // This file has the latest time of all, but its lower-case prefix keeps it out of the
  // comparison.
  Touch(dir / "zandoric_backup_20990101_000000.zip", "lower-case prefix", 2'100'000'000);
  fs::create_directory(dir / "Zandoric_backup_29990101_000000.zip");
  auto got = lastBackupIn(dir);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->path, (dir / "Zandoric_backup_20240101_000000.zip").string());
  // Six is the length of "newest", the content written above.
  EXPECT_EQ(got->size_bytes, 6);
  EXPECT_EQ(got->created_at, FormatLocalRFC3339(Time::FromUnix(2'000'000'000)));
}

TEST(BackupScreenTest, EqualTimesTakeTheFirstName) {
  testutil::TempDir tmp;
  // The files are created in reverse name order. After the common "Zandoric_" the names differ at
  // "b" and "a", so the automatic backup sorts first and wins the tie.
  Touch(tmp / "Zandoric_backup_b.zip", "b", 1'900'000'000);
  Touch(tmp / "Zandoric_auto_backup_a.ZIP", "a", 1'900'000'000);
  auto got = lastBackupIn(tmp.path());
  ASSERT_TRUE(got);
  EXPECT_EQ(fs::path(got->path).filename(), "Zandoric_auto_backup_a.ZIP");
}

TEST(BackupScreenTest, OnlyTheSettingsFilesThatAreFiles) {
  testutil::TempDir tmp;
  EXPECT_TRUE(backupConfigFiles(tmp.path()).empty());
  // A directory by the name of a settings file is left out without disturbing the other file.
  fs::create_directory(tmp / "ui.json");
  testutil::WriteFile(tmp / "worker.json", "{}");
  EXPECT_EQ(backupConfigFiles(tmp.path()),
            (std::vector<app::BackupFile>{{"worker.json", (tmp / "worker.json").string()}}));
  // The directory has to go before a file can take its name. With both files present the result
  // has a fixed order, "ui.json" first.
  fs::remove(tmp / "ui.json");
  testutil::WriteFile(tmp / "ui.json", "{}");
  EXPECT_EQ(backupConfigFiles(tmp.path()),
            (std::vector<app::BackupFile>{{"ui.json", (tmp / "ui.json").string()},
                                          {"worker.json", (tmp / "worker.json").string()}}));
}

// The zip's size, not the snapshot's inside it that the core reports.
TEST(BackupScreenTest, AFreshBackupShowsItsZipsSizeAndUtcTime) {
  testutil::TempDir tmp;
  app::BackupResult r;
  r.path = (tmp / "Zandoric_backup_x.zip").string();
  // The file holds 1500 bytes while the result claims 4096, so the expected size can come from the
  // file alone.
  testutil::WriteFile(r.path, std::string(1500, 'z'));
  r.size_bytes = 4096;
  r.created_at = Time::FromUnix(1'750'000'000);
  EXPECT_EQ(backupViewOf(r), (BackupView{r.path, 1500, "2025-06-15T15:06:40Z"}));
}

// The service on its own seam: its dialog waits for the host and takes the texts it was
// given; a backup on demand takes the busy mark it was given and gives it back.
TEST(BackupsSeam, DialogTextsAndBusyMark) {
  testutil::TempDir dir;
  FakeSeam seam;
  int busy = 0;
  int marks = 0;
  // `busy` rises and falls with each mark while `marks` only rises; together they tell a mark that
  // was returned from one that was never taken.
  Backups backups(seam, DataPaths{dir / "data" / "zandoric.db"},
                  Backups::Deps{[&]() -> CancelFunc {
                                  ++busy;
                                  ++marks;
                                  return [&] { --busy; };
                                },
                                [] { return dialogTextFor("en"); }});
  // The service keeps a reference to the seam, so the host set below is seen by the same object.
  EXPECT_EQ(backups.PickBackupFile().error().Text(), kNotReady);
  FakeHost host;
  seam.host_ = &host;
  host.dialog_answer = "/x/Zandoric_backup_1.zip";
  EXPECT_EQ(backups.PickBackupFile(), "/x/Zandoric_backup_1.zip");
  ASSERT_EQ(host.dialogs.size(), 1u);
  EXPECT_EQ(host.dialogs[0].title, dialogTextFor("en").backup_file);

  auto st = app::Runtime::OpenCatalogue(Context::Background(), dir / "data" / "zandoric.db");
  ASSERT_TRUE(st) << st.error().Text();
  seam.core_ = std::make_shared<app::Catalogue>(std::move(*st));
  // This gives the backup a settings file to take along with the catalogue.
  testutil::WriteFile(dir / "data" / "ui.json", "{}");
  auto made = backups.CreateBackup();
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(marks, 1);  // taken once, and given back
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(fs::path(made->path).parent_path(), dir / "data" / "backups");
  // The new file must pass the name rule and be found in the folder, which ties making a backup to
  // finding the newest.
  EXPECT_EQ(backups.LastBackup()->path, made->path);
  // One file, one size: the new backup's and the newest one's are both the zip's.
  EXPECT_EQ(made->size_bytes, static_cast<int64_t>(fs::file_size(made->path)));
  EXPECT_EQ(backups.LastBackup()->size_bytes, made->size_bytes);
  // Closing explicitly lets a failed close fail the test.
  ASSERT_TRUE(seam.core_->Store().Close());
}

}  // namespace
}  // namespace zandoric::ui
