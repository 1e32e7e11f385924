#include "fsops/internal/central_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "fsops/testutil/zip_fixtures.h"
#include "platform/fs.h"
#include "testing/testutil.h"

namespace zandoric::fsops {
namespace {

namespace fs = std::filesystem;
using testlib::Put16;
using testlib::Put32;
using testlib::RawZip;
using testutil::TempDir;
using testutil::WriteFile;

Result<DirectoryRecords> Read(const fs::path& p) {
  platform::Fd fd(open(p.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd.valid());
  return readDirectoryRecords(fd.get(), p);
}

TEST(DirectoryRecordsTest, RecordsAndOffsets) {
  TempDir tmp;
  std::string z = RawZip({{"a.txt", "alpha"}, {"d/b.txt", std::string(1000, 'b'), 0100644, 3, true}});
  // Data put in front of the archive (a self-extractor's stub) shifts every offset.
  WriteFile(tmp / "z.zip", "#!stub\n" + z);
  auto cd = Read(tmp / "z.zip");
  ASSERT_TRUE(cd) << cd.error().Text();
  ASSERT_EQ(cd->entries.size(), 2u);
  EXPECT_EQ(cd->entries[0].name, "a.txt");
  EXPECT_EQ(cd->entries[0].local_offset, 7u);
  EXPECT_EQ(cd->entries[1].method, 8);
  EXPECT_EQ(cd->entries[1].size, 1000u);
  platform::Fd fd(open((tmp / "z.zip").c_str(), O_RDONLY | O_CLOEXEC));
  auto data = entryDataOffset(fd.get(), *cd, cd->entries[0], tmp / "z.zip");
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, 7u + 30 + 5);
}

TEST(DirectoryRecordsTest, LiesAreABrokenDirectory) {
  TempDir tmp;
  std::string z = RawZip({{"a.txt", "alpha"}});
  std::string broken = "zip: " + (tmp / "x.zip").string() + ": каталог архива повреждён";
  auto check = [&](std::string bytes) {
    fs::remove(tmp / "x.zip");
    WriteFile(tmp / "x.zip", bytes);
    auto cd = Read(tmp / "x.zip");
    ASSERT_FALSE(cd);
    EXPECT_EQ(cd.error().Text(), broken);
  };
  // More records than the directory can hold.
  std::string count = z;
  count[count.size() - 22 + 8] = '\x10';
  count[count.size() - 22 + 10] = '\x10';
  check(count);
  // A zip64 locator that points at the very end of the file, where no record fits (its
  // bounds check once wrapped and read at a negative offset).
  std::string z64 = z;
  size_t end = z64.size() - 22;
  std::string locator;
  Put32(locator, 0x07064b50);
  Put32(locator, 0);
  Put32(locator, 0xFFFFFFF0u);
  Put32(locator, 0xFFFFFFFFu);
  Put32(locator, 1);
  std::string tail = z64.substr(end);
  tail[10] = '\xff';
  tail[11] = '\xff';
  check(z64.substr(0, end) + locator + tail);
  // A local header offset past the directory.
  std::string off = z;
  size_t c = off.find(std::string("PK\x01\x02", 4));
  off[c + 45] = '\x7f';
  check(off);
  check("PK");
}

// The extended timestamp when there is one, else the DOS time as UTC; a DOS date that names
// no day is no time.
TEST(DirectoryRecordsTest, ModificationTimes) {
  DirectoryRecord r;
  r.dos_time = (0x58A1u << 16) | 0x5000u;  // 2024-05-01 10:00:00
  EXPECT_EQ(entryModTime(r), 1714557600);
  r.unix_mtime = -86400;
  EXPECT_EQ(entryModTime(r), -86400);
  r.unix_mtime.reset();
  r.dos_time = 0;  // month 0
  EXPECT_EQ(entryModTime(r), std::nullopt);
  r.dos_time = (0x58A1u << 16) | (24u << 11);  // hour 24
  EXPECT_EQ(entryModTime(r), std::nullopt);
}

}  // namespace
}  // namespace zandoric::fsops
