/*
 * Creates files locked under their exact names, then writes, commits, removes or reads them back,
 * with each test working in its own temporary folder. The lock belongs to the descriptor
 * CreateLocked returns, so the tests probe it by path with IsLocked while that descriptor is open
 * and again after it is closed. The creation hooks are shared by the whole process, so the test
 * that sets them clears them straight after the call they are meant for. Messages that must name a
 * path are compared word for word, other failures by their kind.
 */
#include "platform/locked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/testutil.h"

namespace zandoric::platform {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

TEST(CreateLockedTest, ExclusiveLockedUntilClosed) {
  TempDir tmp;
  fs::path p = tmp / "a.zip.part";
  auto fd = CreateLocked(p);
  ASSERT_TRUE(fd) << fd.error().Text();
  ASSERT_TRUE(WriteAll(fd->get(), "abc", 3, p));
  EXPECT_EQ(ReadFile(p), "abc");
  auto locked = IsLocked(p);
  ASSERT_TRUE(locked);
  EXPECT_TRUE(*locked);

  // The name is never taken over, and the error says why.
  auto again = CreateLocked(p);
  ASSERT_FALSE(again);
  EXPECT_TRUE(IsError(again.error(), kErrExist));
  EXPECT_EQ(again.error().Text(), "open " + p.string() + ": " + strerror(EEXIST));
  EXPECT_EQ(ReadFile(p), "abc");

  // Closing the descriptor is the whole release: the probe that answered true above must now
  // answer false.
  fd->Reset();
  locked = IsLocked(p);
  ASSERT_TRUE(locked);
  EXPECT_FALSE(*locked);
}

TEST(CreateLockedTest, RefusesALinkInPlaceOfTheName) {
  TempDir tmp;
  WriteFile(tmp / "target", "keep");
  ASSERT_EQ(symlink((tmp / "target").c_str(), (tmp / "l").c_str()), 0);
  auto fd = CreateLocked(tmp / "l");
  ASSERT_FALSE(fd);
  EXPECT_TRUE(IsError(fd.error(), kErrExist));
  // Reading the target shows that creation neither wrote nor truncated through the link.
  EXPECT_EQ(ReadFile(tmp / "target"), "keep");
}

TEST(CreateLockedTest, UniqueNamesUnderPrefix) {
  TempDir tmp;
  auto a = CreateLockedUnique(tmp.path(), ".zandoric-zip-");
  auto b = CreateLockedUnique(tmp.path(), ".zandoric-zip-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->second, b->second);
  EXPECT_EQ(a->second.parent_path(), tmp.path());
  EXPECT_TRUE(a->second.filename().string().starts_with(".zandoric-zip-"));
  struct stat st {};
  ASSERT_EQ(stat(a->second.c_str(), &st), 0);
  // CreateLockedUnique defaults to 0600, not to the 0644 of CreateLocked.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(*IsLocked(b->second));
}

TEST(RemoveUnlockedFileTest, RemovesOnlyWhatNoOneHolds) {
  TempDir tmp;
  // Gone already: nothing to do.
  EXPECT_TRUE(RemoveUnlockedFile(tmp / "none"));

  WriteFile(tmp / "stale", "x");
  EXPECT_TRUE(RemoveUnlockedFile(tmp / "stale"));
  EXPECT_FALSE(fs::exists(tmp / "stale"));

  auto live = CreateLocked(tmp / "live");
  ASSERT_TRUE(live);
  // The lock is held by this same process. Open file description locks conflict between separate
  // opens even inside one process, so the removal still meets EBUSY; classic POSIX record locks
  // would not conflict here.
  auto busy = RemoveUnlockedFile(tmp / "live");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().Text(), "remove " + (tmp / "live").string() + ": " + strerror(EBUSY));
  EXPECT_TRUE(fs::exists(tmp / "live"));
  live->Reset();
  EXPECT_TRUE(RemoveUnlockedFile(tmp / "live"));
  EXPECT_FALSE(fs::exists(tmp / "live"));

  fs::create_directories(tmp / "dir");
  auto dir = RemoveUnlockedFile(tmp / "dir");
  ASSERT_FALSE(dir);
  // The folder is refused for its type, not for being in use, and must be left standing.
  EXPECT_EQ(ErrnoOf(dir.error()), EISDIR);
  EXPECT_TRUE(fs::is_directory(tmp / "dir"));
}

TEST(WriteAllTest, ReportsTheFailingPath) {
  TempDir tmp;
  // O_CREAT makes the file while O_RDONLY leaves the descriptor unwritable, so the write fails
  // with EBADF even for root, whom permission bits would not stop.
  int raw = open((tmp / "ro").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(raw, 0);
  Fd fd(raw);
  auto st = WriteAll(fd.get(), "x", 1, tmp / "ro");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "write " + (tmp / "ro").string() + ": " + strerror(EBADF));
}

// Another process that finds the name must find it locked: with an unnamed file the lock
// comes first; only the fallback has a gap, which the checked commit makes harmless.
TEST(CreateLockedTest, NameIsLockedTheMomentItAppears) {
  struct Case {
    bool no_tmpfile;
    bool locked_when_visible;
  };
  // The first case needs a temporary folder on a file system with unnamed files; elsewhere the
  // fallback would run and the name would be seen unlocked.
  for (Case c : {Case{false, true}, Case{true, false}}) {
    TempDir tmp;
    fs::path p = tmp / "a.zip.part";
    int calls = 0;
    bool seenLocked = false;
    SetCreateHooksForTest({[&](const fs::path& at) {
                             calls++;
                             EXPECT_EQ(at, p);
                             // Sampled from inside CreateLocked, because once it returns both ways
                             // of creating leave the same locked file.
                             seenLocked = *IsLocked(at);
                           },
                           c.no_tmpfile});
    bool locked = false;
    auto fd = CreateLocked(p, 0640, &locked);
    // Cleared before an assertion can leave the test, since the hook refers to locals of this
    // loop.
    SetCreateHooksForTest({});
    ASSERT_TRUE(fd) << fd.error().Text();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenLocked, c.locked_when_visible) << c.no_tmpfile;
    EXPECT_TRUE(locked);
    EXPECT_TRUE(*IsLocked(p));
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // The mask can only be read by setting it, so the lambda sets 0 and puts the old value
    // straight back. A mask of 022 leaves 0640 as it is; 077 gives 0600.
    EXPECT_EQ(
        st.st_mode & 0777, 0640u & ~[] {
          mode_t m = umask(0);
          umask(m);
          return m;
        }());
    EXPECT_TRUE(*NamesFile(p, fd->get()));
    // Exclusive either way.
    SetCreateHooksForTest({nullptr, c.no_tmpfile});
    auto again = CreateLocked(p);
    SetCreateHooksForTest({});
    ASSERT_FALSE(again);
    EXPECT_TRUE(IsError(again.error(), kErrExist));
  }
}

TEST(CommitLockedTest, CommitsOnlyTheFileWritten) {
  TempDir tmp;
  fs::path p = tmp / "a.zip.part";
  auto fd = CreateLocked(p);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(WriteAll(fd->get(), "mine", 4, p));

  // Someone removed the temporary and put a file of their own under its name.
  ASSERT_EQ(unlink(p.c_str()), 0);
  // The open descriptor keeps the unlinked inode in use, so this new file cannot be given the same
  // inode number and be mistaken for the old one.
  WriteFile(p, "theirs");
  auto st = CommitLockedNoReplace(fd->get(), p, tmp / "a.zip");
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), kErrReplaced)) << st.error().Text();
  EXPECT_FALSE(fs::exists(tmp / "a.zip"));
  EXPECT_EQ(ReadFile(p), "theirs");

  ASSERT_EQ(unlink(p.c_str()), 0);
  // A missing temporary counts as replaced as well, because NamesFile answers false for it and not
  // an error.
  auto gone = CommitLockedNoReplace(fd->get(), p, tmp / "a.zip");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(IsError(gone.error(), kErrReplaced));

  auto own = CreateLocked(tmp / "b.part");
  ASSERT_TRUE(own);
  WriteFile(tmp / "b", "taken");
  // A refused commit leaves the temporary in place and the descriptor usable, so the same file can
  // go to a free name below.
  auto taken = CommitLockedNoReplace(own->get(), tmp / "b.part", tmp / "b");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(IsError(taken.error(), kErrExist));
  EXPECT_EQ(ReadFile(tmp / "b"), "taken");
  ASSERT_TRUE(CommitLockedNoReplace(own->get(), tmp / "b.part", tmp / "c"));
  EXPECT_TRUE(*NamesFile(tmp / "c", own->get()));
}

TEST(PreadFullTest, ShortOnlyAtTheEnd) {
  TempDir tmp;
  WriteFile(tmp / "f", "0123456789");
  int raw = open((tmp / "f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  Fd fd(raw);
  char buf[8];
  EXPECT_EQ(*PreadFull(fd.get(), buf, 4, 3, tmp / "f"), 4u);
  EXPECT_EQ(std::string(buf, 4), "3456");
  // From offset 6 only bytes 6 to 9 are left, so a request for 8 gives 4. An offset past the end
  // gives 0 and no error.
  EXPECT_EQ(*PreadFull(fd.get(), buf, 8, 6, tmp / "f"), 4u);
  EXPECT_EQ(*PreadFull(fd.get(), buf, 8, 20, tmp / "f"), 0u);
}

}  // namespace
}  // namespace zandoric::platform
