#include "platform/dirfd.h"

#include <fcntl.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "testing/testutil.h"

namespace zandoric::platform {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

TEST(ListDirAtTest, ByteOrderTypesAndNoFollow) {
  TempDir tmp;
  const fs::path d = tmp / "d";
  WriteFile(d / "b", "b");
  WriteFile(d / "B", "B");
  fs::create_directories(d / "a" / "sub");
  fs::create_symlink(d / "a", d / "ln");
  auto l = ListDirNoFollow(d);
  ASSERT_TRUE(l) << l.error().Text();
  ASSERT_EQ(l->size(), 4u);
  const std::pair<const char*, EntryType> want[] = {
      {"B", EntryType::kFile}, {"a", EntryType::kDir}, {"b", EntryType::kFile}, {"ln", EntryType::kSymlink}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*l)[i].name, want[i].first);
    EXPECT_EQ((*l)[i].type, want[i].second) << want[i].first;
  }

  // A link, a file and a missing name are no folder to list; errors name root / fullRel.
  const Fd fd(::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto viaLink = ListDirAt(fd.get(), "ln", "/shown", "x/ln");
  ASSERT_FALSE(viaLink);
  EXPECT_EQ(viaLink.error().Text(), "open /shown/x/ln: " + std::string(strerror(ENOTDIR)));
  EXPECT_TRUE(IsError(viaLink.error(), kErrNotDir));
  EXPECT_TRUE(IsError(ListDirAt(fd.get(), "b", d, "b").error(), kErrNotDir));
  EXPECT_TRUE(IsError(ListDirNoFollow(d / "none").error(), kErrNotExist));

  auto st = LstatAt(fd.get(), "ln", d, "ln");
  ASSERT_TRUE(st);
  EXPECT_TRUE(S_ISLNK(st->st_mode));
  EXPECT_EQ(ErrnoOf(LstatAt(fd.get(), "none", d, "none").error()), ENOENT);
}

// Every path below the root is reached from an open folder at most kAnchorStep elements up,
// and leaving a branch for another one resolves from the right folder.
TEST(DirAnchorsTest, DeepPathsResolveFromANearAnchor) {
  TempDir tmp;
  const std::string el = "element-x";
  std::string rel;
  for (int i = 0; i < 3 * DirAnchors::kAnchorStep + 5; ++i) rel += (rel.empty() ? "" : "/") + el;
  fs::create_directories(tmp / rel / "leaf");
  fs::create_directories(tmp / "other");
  DirAnchors anchors(tmp.path());
  auto [fd, path] = anchors.Resolve(rel);
  EXPECT_LE(path.size(), DirAnchors::kAnchorStep * (el.size() + 1));
  auto deep = ListDirAt(fd, path, tmp.path(), rel);
  ASSERT_TRUE(deep) << deep.error().Text();
  ASSERT_EQ(deep->size(), 1u);
  EXPECT_EQ((*deep)[0].name, "leaf");

  auto [ofd, opath] = anchors.Resolve("other");
  EXPECT_EQ(opath, "other");
  auto st = LstatAt(ofd, opath, tmp.path(), "other");
  ASSERT_TRUE(st);
  EXPECT_TRUE(S_ISDIR(st->st_mode));
  auto [rfd, rpath] = anchors.Resolve("");
  EXPECT_EQ(rpath, ".");
  EXPECT_EQ(ListDirAt(rfd, rpath, tmp.path(), "")->size(), 2u);
}

TEST(MkdirAllUnderTest, CreatesMissingRefusesLinks) {
  TempDir tmp;
  WriteFile(tmp / "outside" / "keep", "k");
  fs::create_directories(tmp / "base" / "a");
  fs::create_symlink(tmp / "outside", tmp / "base" / "ln");
  ASSERT_TRUE(MkdirAllUnder(tmp / "base", "a/b/c"));
  EXPECT_TRUE(fs::is_directory(tmp / "base" / "a" / "b" / "c"));
  EXPECT_TRUE(MkdirAllUnder(tmp / "base", "a/b/c"));  // existing folders are fine

  auto viaLink = MkdirAllUnder(tmp / "base", "ln/new");
  ASSERT_FALSE(viaLink);
  EXPECT_EQ(viaLink.error().Text(), "mkdir " + (tmp / "base" / "ln").string() + ": " + strerror(ENOTDIR));
  EXPECT_FALSE(fs::exists(tmp / "outside" / "new"));

  EXPECT_TRUE(CheckNoLinksUnder(tmp / "base", "a/b/anything"));
  EXPECT_TRUE(CheckNoLinksUnder(tmp / "base", "ln"));  // the last element may be a link
  EXPECT_TRUE(IsError(CheckNoLinksUnder(tmp / "base", "ln/keep").error(), kErrNotDir));
  EXPECT_TRUE(IsError(CheckNoLinksUnder(tmp / "base", "none/x").error(), kErrNotExist));
}

TEST(RemoveAllNoFollowTest, RemovesLinksNotTheirTargets) {
  TempDir tmp;
  WriteFile(tmp / "outside" / "keep", "k");
  WriteFile(tmp / "t" / "sub" / "f", "f");
  fs::create_symlink(tmp / "outside", tmp / "t" / "sub" / "dirlink");
  fs::create_symlink(tmp / "outside" / "keep", tmp / "t" / "filelink");
  ASSERT_TRUE(RemoveAllNoFollow(tmp / "t"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "t")));
  EXPECT_EQ(ReadFile(tmp / "outside" / "keep"), "k");
  EXPECT_TRUE(RemoveAllNoFollow(tmp / "t"));  // already gone

  // A link named as the path itself goes as a link.
  fs::create_symlink(tmp / "outside", tmp / "l");
  ASSERT_TRUE(RemoveAllNoFollow(tmp / "l"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "l")));
  EXPECT_EQ(ReadFile(tmp / "outside" / "keep"), "k");
}

// The check before every entry stops the removal inside a folder: what went stays gone,
// the rest and the folders above it stay, and the check's error is the result.
TEST(RemoveAllNoFollowTest, ACheckThatFailsStopsTheRemovalWithinAFolder) {
  TempDir tmp;
  for (int i = 0; i < 5; ++i) WriteFile(tmp / "t" / "sub" / fmt::format("f{}", i), "x");
  int calls = 0;
  const Status st = RemoveAllNoFollow(tmp / "t", [&]() -> Status {
    // The folder sub, then its entries: stop before the fourth of those.
    if (++calls == 5) return std::unexpected(Error("stop here"));
    return Ok();
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "stop here");
  int left = 0;
  for (const auto& e : fs::directory_iterator(tmp / "t" / "sub")) left += e.is_regular_file();
  EXPECT_EQ(left, 2);
  ASSERT_TRUE(RemoveAllNoFollow(tmp / "t", [] { return Ok(); }));
  EXPECT_FALSE(fs::exists(tmp / "t"));
}

// A racing thread swaps the tree's folders for links to a decoy that holds the same names,
// over and over, while the tree is removed: whatever moment a swap hits, nothing of the
// decoy goes.
TEST(RemoveAllNoFollowTest, FoldersSwappedForLinksMidwayLeadNowhere) {
  TempDir tmp;
  const fs::path decoy = tmp / "decoy";
  for (int j = 0; j < 4; ++j) {
    for (int k = 0; k < 4; ++k) {
      WriteFile(decoy / fmt::format("s{}", j) / fmt::format("f{}", k), "keep");
      WriteFile(decoy / fmt::format("f{}", k), "keep");
    }
  }
  std::vector<std::string> folders;  // below the tree, as the swapper picks them
  for (int i = 0; i < 10; ++i) {
    folders.push_back(fmt::format("d{}", i));
    for (int j = 0; j < 4; ++j) folders.push_back(fmt::format("d{}/s{}", i, j));
  }
  const fs::path t = tmp / "t";
  for (int round = 0; round < 1000; ++round) {
    for (int i = 0; i < 10; ++i) {
      for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < 4; ++k) WriteFile(t / fmt::format("d{}/s{}/f{}", i, j, k), "x");
      }
    }
    std::atomic<bool> done{false};
    std::thread swapper([&] {
      for (size_t n = static_cast<size_t>(round);; ++n) {
        if (done.load()) return;
        const fs::path f = t / folders[n % folders.size()];
        const fs::path away = tmp / "away";
        const fs::path target = f.parent_path() == t ? decoy : decoy / "s0";
        if (::rename(f.c_str(), away.c_str()) == 0) {
          (void)::symlink(target.c_str(), f.c_str());
          std::this_thread::yield();
          (void)::unlink(f.c_str());
          (void)::rename(away.c_str(), f.c_str());
        }
      }
    });
    (void)RemoveAllNoFollow(t);
    done = true;
    swapper.join();
    std::error_code ec;
    fs::remove_all(t, ec);
    fs::remove_all(tmp / "away", ec);
    int left = 0;
    for (const auto& e : fs::recursive_directory_iterator(decoy)) left += e.is_regular_file();
    ASSERT_EQ(left, 20) << "round " << round;
  }
}

}  // namespace
}  // namespace zandoric::platform
