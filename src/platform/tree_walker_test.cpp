#include "platform/tree_walker.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/testutil.h"

namespace zandoric::platform {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;
using testutil::WriteFile;

// "rel depth type" per entry, skipping the folders named in skip.
Result<std::vector<std::string>> Collect(const fs::path& root, const std::vector<std::string>& skip = {}) {
  TreeWalker w(root);
  std::vector<std::string> out;
  for (;;) {
    Z_ASSIGN_OR_RETURN(auto e, w.Next());
    if (!e) return out;
    EXPECT_EQ(e->path, root / e->rel);
    EXPECT_EQ(e->name, fs::path(e->rel).filename().string());
    char t = e->type == EntryType::kDir ? 'd' : e->type == EntryType::kSymlink ? 'l' : 'f';
    out.push_back(e->rel + " " + std::to_string(e->depth) + " " + t);
    if (e->type == EntryType::kDir && std::find(skip.begin(), skip.end(), e->rel) != skip.end()) {
      w.SkipDir();
    }
  }
}

TEST(TreeWalkerTest, ByteOrderDepthFirstLinksNotEntered) {
  TempDir tmp;
  fs::path r = tmp.path() / "root";
  fs::create_directories(r / "a" / "deep" / "er");
  fs::create_directories(r / "B");
  fs::create_directories(r / "skipped" / "inner");
  WriteFile(r / "a.txt", "1");
  WriteFile(r / "a" / "deep" / "er" / "x", "22");
  WriteFile(r / "a" / "z", "");
  WriteFile(r / "B" / "f", "");
  WriteFile(r / "skipped" / "inner" / "f", "");
  ASSERT_EQ(symlink((r / "a").c_str(), (r / "link").c_str()), 0);

  auto got = Collect(r, {"skipped"});
  ASSERT_TRUE(got) << got.error().Text();
  // Folders and files interleave by name bytes ("B" < "a" < "a.txt"); a folder's entries
  // follow it directly; the link is reported and not followed; a skipped folder stays closed.
  EXPECT_EQ(*got, (std::vector<std::string>{"B 1 d", "B/f 2 f", "a 1 d", "a/deep 2 d", "a/deep/er 3 d",
                                            "a/deep/er/x 4 f", "a/z 2 f", "a.txt 1 f", "link 1 l", "skipped 1 d"}));
}

TEST(TreeWalkerTest, EntriesCarryTheirLstat) {
  TempDir tmp;
  WriteFile(tmp / "f", "hello");
  ASSERT_EQ(chmod((tmp / "f").c_str(), 0444), 0);
  TreeWalker w(tmp.path());
  auto e = w.Next();
  ASSERT_TRUE(e && *e);
  struct stat st {};
  ASSERT_EQ(lstat((tmp / "f").c_str(), &st), 0);
  EXPECT_EQ((*e)->size, 5u);
  EXPECT_EQ((*e)->mode, st.st_mode);
  EXPECT_EQ((*e)->mtime.UnixSec(), st.st_mtim.tv_sec);
  EXPECT_EQ((*e)->ino, st.st_ino);
  auto end = w.Next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(TreeWalkerTest, MissingRootAndVanishedFolderAreErrors) {
  TempDir tmp;
  TreeWalker missing(tmp / "nope");
  auto e = missing.Next();
  ASSERT_FALSE(e);
  EXPECT_TRUE(IsError(e.error(), kErrNotExist));
  EXPECT_EQ(e.error().Text(), "stat " + (tmp / "nope").string() + ": " + strerror(ENOENT));

  // A folder removed after it was reported cannot be read: the walk ends with its error
  // rather than silently leaving its files out.
  fs::create_directories(tmp / "d");
  TreeWalker w(tmp.path());
  auto d = w.Next();
  ASSERT_TRUE(d && *d);
  fs::remove(tmp / "d");
  auto next = w.Next();
  ASSERT_FALSE(next);
  EXPECT_TRUE(IsError(next.error(), kErrNotExist));
}

}  // namespace
}  // namespace zandoric::platform
