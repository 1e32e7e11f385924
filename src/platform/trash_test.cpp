#include "platform/trash.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "testing/testutil.h"

namespace zandoric::platform {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;
using testutil::WriteFile;

// A folder reached through links is opened once and named by its real path; what is done
// below it then never goes through the links again.
TEST(OpenRealFolderTest, FollowsTheLinksOnThePathOnceAndNamesTheRealFolder) {
  TempDir tmp;
  WriteFile(tmp / "real" / "sub" / "f", "f");
  fs::create_directory_symlink("real", tmp / "lnk");
  fs::create_directory_symlink(".", tmp / "home");
  const fs::path real = fs::canonical(tmp / "real" / "sub");
  for (const fs::path& p : {tmp / "lnk" / "sub", tmp / "home" / "lnk" / "sub", real}) {
    SCOPED_TRACE(p.string());
    auto opened = OpenRealFolder(p);
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    EXPECT_EQ(opened->path, real);
    struct stat st {};
    EXPECT_EQ(::fstatat(opened->fd.get(), "f", &st, AT_SYMLINK_NOFOLLOW), 0);
  }
  auto missing = OpenRealFolder(tmp / "lnk" / "gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsError(missing.error(), kErrNotExist));
  EXPECT_EQ(missing.error().Text(), "open " + (tmp / "lnk" / "gone").string() + ": No such file or directory");
}

// The trash's refusals keep their texts and say what they name apart, so that another
// language can say them.
TEST(TrashRefusalTest, RefusalsNameTheirSubjectAndOtherErrorsNone) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  WriteFile(data / "Trash" / "files", "no folder");
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  auto t = TrashFor(tmp.path(), true);
  ::unsetenv("XDG_DATA_HOME");
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().Text(), "trash: не папка: " + (data / "Trash" / "files").string());
  EXPECT_TRUE(IsError(t.error(), kErrTrashNotDir));
  EXPECT_FALSE(IsError(t.error(), kErrTrashForeign));
  EXPECT_EQ(TrashRefusalSubject(t.error()), (data / "Trash" / "files").string());
  EXPECT_EQ(TrashRefusalSubject(ErrnoError("open", tmp.path(), ENOENT)), "");
}

}  // namespace
}  // namespace zandoric::platform
