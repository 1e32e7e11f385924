/*
 * Checks the file that holds the last window title: what is stored, what survives a failure, and
 * where the file lies. Most tests call rememberAt and lastAt on a path in a temporary folder, so
 * the user's own file stays untouched. The rest run the disabled WindowTrackChild tests as
 * separate processes, either to let a writer race a reader or to give each process its own
 * environment. The children send their findings back as reports, which the parent compares.
 */
#include "windowtrack/windowtrack.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "platform/fs.h"
#include "testing/multiprocess.h"
#include "testing/testutil.h"

namespace zandoric::windowtrack {
namespace {
namespace fs = std::filesystem;

// Sorted because directory_iterator promises no order. Listing the whole folder lets a test notice
// a leftover temporary file.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WindowTrackTest, StoresTheTrimmedTitleInFoldersItMakes) {
  testutil::TempDir tmp;
  const fs::path file = tmp / "a" / "b" / "last_window.txt";
  rememberAt(file, "  Alpha — Zandoric \n");
  EXPECT_EQ(testutil::ReadFile(file), "Alpha — Zandoric");
  EXPECT_EQ(lastAt(file), "Alpha — Zandoric");
  EXPECT_EQ(Listing(file.parent_path()), std::vector<std::string>{"last_window.txt"});
}

// Both the whitespace title and the empty one return before any file is touched.
TEST(WindowTrackTest, ABlankTitleKeepsTheOldOne) {
  testutil::TempDir tmp;
  const fs::path file = tmp / "last_window.txt";
  rememberAt(file, "Zandoric 1.0.76");
  rememberAt(file, " \t\n");
  rememberAt(file, "");
  EXPECT_EQ(lastAt(file), "Zandoric 1.0.76");
}

TEST(WindowTrackTest, AFailedRenameKeepsTheOldTitleAndLeavesNoTemporary) {
  testutil::TempDir tmp;
  const fs::path file = tmp / "last_window.txt";
  rememberAt(file, "Old");
  // Fails the last step, after the temporary file has been written and closed, so both the old
  // title and the cleanup are put to the test.
  platform::SetRenameHookForTest([](const fs::path&, const fs::path&) { return EROFS; });
  rememberAt(file, "New");
  // Taken off again so that later renames in this process work as usual.
  platform::SetRenameHookForTest(nullptr);
  EXPECT_EQ(lastAt(file), "Old");
  EXPECT_EQ(Listing(tmp.path()), std::vector<std::string>{"last_window.txt"});
}

TEST(WindowTrackTest, AFolderThatCannotBeMadeChangesNothing) {
  testutil::TempDir tmp;
  testutil::WriteFile(tmp / "file", "x");
  // The parent of this path is a regular file, so making the folder fails and nothing may be
  // written.
  rememberAt(tmp / "file" / "last_window.txt", "Title");
  EXPECT_EQ(testutil::ReadFile(tmp / "file"), "x");
}

TEST(WindowTrackTest, WhatCannotBeReadReadsAsEmpty) {
  testutil::TempDir tmp;
  EXPECT_EQ(lastAt(tmp / "missing.txt"), "");
  fs::create_directory(tmp / "folder");
  EXPECT_EQ(lastAt(tmp / "folder"), "");
  testutil::WriteFile(tmp / "target", "Linked");
  fs::create_symlink(tmp / "target", tmp / "link");
  // A link is refused even though its target is readable and holds a title.
  EXPECT_EQ(lastAt(tmp / "link"), "");
  // Over the cap of 4096 bytes. The result is empty, not the first 4096 bytes.
  testutil::WriteFile(tmp / "huge", std::string(5000, 'x'));
  EXPECT_EQ(lastAt(tmp / "huge"), "");
  testutil::WriteFile(tmp / "bytes", "  caf\xe9\x01 ");
  EXPECT_EQ(lastAt(tmp / "bytes"), "caf\xe9\x01");  // compared as bytes, never reinterpreted
}

// The rename replaces the link itself and does not write through it, so the file it points to
// keeps its content.
TEST(WindowTrackTest, ANewTitleReplacesALinkAtTheName) {
  testutil::TempDir tmp;
  testutil::WriteFile(tmp / "outside", "keep");
  fs::create_symlink(tmp / "outside", tmp / "last_window.txt");
  rememberAt(tmp / "last_window.txt", "Mine");
  EXPECT_EQ(testutil::ReadFile(tmp / "outside"), "keep");
  EXPECT_FALSE(fs::is_symlink(tmp / "last_window.txt"));
  EXPECT_EQ(lastAt(tmp / "last_window.txt"), "Mine");
}

// ---- Child processes ----

constexpr std::string_view kShort = "A";
// Much longer than kShort, so a cut or mixed read would match neither title.
constexpr std::string_view kLong = "Проект с очень длинным названием — Zandoric";

// The DISABLED_ prefix keeps the children out of a normal run, where TRACK_FILE is not set; the
// parent starts them by name.
TEST(WindowTrackChild, DISABLED_Writer) {
  const fs::path file = std::getenv("TRACK_FILE");
  ASSERT_TRUE(testutil::Barrier());
  for (int i = 0; i < 1500; ++i) rememberAt(file, i % 2 ? kShort : kLong);
}

TEST(WindowTrackChild, DISABLED_Reader) {
  const fs::path file = std::getenv("TRACK_FILE");
  ASSERT_TRUE(testutil::Barrier());
  int partial = 0;
  for (int i = 0; i < 1500; ++i) {
    const std::string got = lastAt(file);
    // An empty read counts as partial too, so a moment without the file would also be noticed.
    if (got != kShort && got != kLong) ++partial;
  }
  testutil::Report("partial=" + std::to_string(partial));
}

TEST(WindowTrackChild, DISABLED_Path) { testutil::Report(statePath().string()); }

std::vector<std::string> ChildArgs(std::string_view name) {
  return testutil::ChildTest("WindowTrackChild.DISABLED_" + std::string(name));
}

TEST(WindowTrackTest, AReaderNeverSeesAPartialTitle) {
  testutil::TempDir tmp;
  const fs::path file = tmp / "last_window.txt";
  // Stored before the children start, so the reader finds a title even if it gets ahead of the
  // writer.
  rememberAt(file, kShort);
  const std::vector<std::string> env = {"TRACK_FILE=" + file.string()};
  auto got = testutil::RunTogether({{ChildArgs("Writer"), env}, {ChildArgs("Reader"), env}});
  ASSERT_EQ(got[0].exit_code, 0) << got[0].out;
  ASSERT_EQ(got[1].exit_code, 0) << got[1].out;
  EXPECT_EQ(got[1].reports, std::vector<std::string>{"partial=0"});
  EXPECT_EQ(Listing(tmp.path()), std::vector<std::string>{"last_window.txt"});
}

// Each case gets a process of its own because statePath reads the environment. A relative or empty
// XDG_CACHE_HOME does not begin with "/", so HOME decides.
TEST(WindowTrackTest, TheFileFollowsTheCacheFolder) {
  testutil::TempDir tmp;
  struct Case {
    std::vector<std::string> env;
    std::string want;
  } cases[] = {
      {{"XDG_CACHE_HOME=" + (tmp / "xdg").string(), "HOME=/home/u"},
       (tmp / "xdg" / "Zandoric" / "last_window.txt").string()},
      {{"XDG_CACHE_HOME=relative", "HOME=/home/u"}, "/home/u/.cache/Zandoric/last_window.txt"},
      {{"XDG_CACHE_HOME=", "HOME=/home/u"}, "/home/u/.cache/Zandoric/last_window.txt"},
  };
  for (const auto& c : cases) {
    auto got = testutil::RunTogether({{ChildArgs("Path"), c.env}});
    ASSERT_EQ(got[0].reports.size(), 1u) << got[0].out;
    EXPECT_EQ(got[0].reports[0], c.want);
  }
}

TEST(WindowTrackTest, WithoutACacheFolderEveryTemporaryFolderAgrees) {
  testutil::TempDir tmp;
  // Empty values fail the same "/" test, which leaves no cache folder and sends statePath to the
  // lock folder.
  const std::vector<std::string> base = {"XDG_CACHE_HOME=", "HOME=", "XDG_RUNTIME_DIR=" + (tmp / "run").string()};
  auto withTmp = [&](const std::string& dir) {
    auto env = base;
    env.push_back("TMPDIR=" + dir);
    return env;
  };
  fs::create_directories(tmp / "run");
  ::chmod((tmp / "run").c_str(), 0700);
  auto got = testutil::RunTogether(
      {{ChildArgs("Path"), withTmp((tmp / "t1").string())}, {ChildArgs("Path"), withTmp((tmp / "t2").string())}});
  ASSERT_EQ(got[0].reports.size(), 1u) << got[0].out;
  ASSERT_EQ(got[1].reports.size(), 1u) << got[1].out;
  EXPECT_EQ(got[0].reports[0], got[1].reports[0]);
  // The lower-case folder is the lock folder inside XDG_RUNTIME_DIR; statePath adds the
  // capitalised one below it.
  EXPECT_EQ(got[0].reports[0], (tmp / "run" / "zandoric" / "Zandoric" / "last_window.txt").string());
}

}  // namespace
}  // namespace zandoric::windowtrack
