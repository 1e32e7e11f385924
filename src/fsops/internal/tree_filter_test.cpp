/*
 * Pins down what the tree filter skips and what ScanExcluded reports from a whole folder tree. The
 * filter tests ask about single paths, many of them absent from disk, to fix the order of masks,
 * service folders and rules. The scan tests build real trees in a TempDir and compare the complete
 * result, order included. Failures in a scan are expected to return an error in place of a partial
 * list.
 */
#include "fsops/internal/tree_filter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/json.h"
#include "fsops/scan_excluded.h"
#include "platform/sys.h"
#include "testing/testutil.h"

namespace zandoric::fsops {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;
using testutil::WriteFile;

// A rejected rule is reported by a non-fatal EXPECT and the test goes on with an empty set, so
// further failures below it may be mere consequences.
RuleSet Rules(std::vector<Rule> rules) {
  auto s = NewRuleSet(rules);
  EXPECT_TRUE(s) << s.error().Text();
  return s ? *s : RuleSet();
}

// The pattern comes first here but after the target in Rule, so the arguments are reordered on the
// way in.
Rule Ignore(std::string pattern, std::string target = "", std::string scope = "", std::string neighbor = "") {
  return Rule{"ignore", std::move(target), std::move(pattern), std::move(scope), std::move(neighbor), 0};
}

// Folders get a slash before the reason, so "Logs/:ignore" is a folder and "notes.bak:ignore" is
// not. The order is left as received, which makes the comparisons check it too.
std::vector<std::string> Paths(const std::vector<Exclusion>& ex) {
  std::vector<std::string> out;
  for (const auto& e : ex) out.push_back(e.path + (e.dir ? "/" : "") + ":" + e.reason);
  return out;
}

TEST(TreeFilterTest, SkipReasons) {
  TempDir tmp;
  const fs::path root = tmp / "TRASH_root";  // the root is never skipped, whatever its name
  fs::create_directories(root / "TRASH_old");
  auto f = NewTreeFilter(root, std::nullopt, {"*.bak"}, Rules({Ignore("*.log", "file")}));
  EXPECT_EQ(f.SkipReason(root, "TRASH_root", true), "");
  EXPECT_EQ(f.SkipReason(root / "TRASH_old", "TRASH_old", true), "service");
  EXPECT_EQ(f.SkipReason(root / "TRASH_x.txt", "TRASH_x.txt", false), "");  // files: no
  // The mask is "*.bak", yet x.BAK matches because the filter lowercases the name before
  // comparing.
  EXPECT_EQ(f.SkipReason(root / "a" / "x.BAK", "x.BAK", false), "ignore");
  EXPECT_EQ(f.SkipReason(root / "d.bak", "d.bak", true), "ignore");
  EXPECT_EQ(f.SkipReason(root / "a" / "run.log", "run.log", false), "ignore");
  // The same path with isDir set is kept: the rule targets files, and the verdict rests on the
  // flag passed in, not on what is on disk.
  EXPECT_EQ(f.SkipReason(root / "a" / "run.log", "run.log", true), "");
  EXPECT_TRUE(f.SkipDir(root / "_Zandoric_TRASH", "_Zandoric_TRASH"));
  EXPECT_FALSE(f.SkipFile(root / "keep.txt", "keep.txt"));
  // The project window's copy temporaries, live or left by a killed copy, files or folders,
  // even with no service folders at all.
  auto none = NewTreeFilter(root, std::vector<std::string>{}, {}, {});
  EXPECT_EQ(none.SkipReason(root / ".zandoric-copy-k2x9", ".zandoric-copy-k2x9", false), "service");
  EXPECT_EQ(none.SkipReason(root / "a" / ".zandoric-copy-k2x9", ".zandoric-copy-k2x9", true), "service");
  // The bare name without the dash and suffix is not a copy temporary, so a user's own entry of
  // that name stays.
  EXPECT_EQ(none.SkipReason(root / ".zandoric-copy", ".zandoric-copy", false), "");

  // An ignore mask wins over a service mask.
  auto g = NewTreeFilter(root, std::nullopt, {"TRASH_*"}, {});
  EXPECT_EQ(g.SkipReason(root / "TRASH_old", "TRASH_old", true), "ignore");
  // Given but empty: no service folders at all.
  auto h = NewTreeFilter(root, std::vector<std::string>{}, {}, {});
  EXPECT_EQ(h.SkipReason(root / "TRASH_old", "TRASH_old", true), "");
  // An earlier delete rule hides a later ignore rule: the filter keeps the entry.
  auto d = NewTreeFilter(root, std::nullopt, {}, Rules({Rule{"delete", "", "*.tmp", "", "", 1}, Ignore("*.tmp")}));
  // Both rules match x.tmp, but the set answers with the delete action, and the filter skips on
  // ignore alone.
  EXPECT_EQ(d.SkipReason(root / "x.tmp", "x.tmp", false), "");
}

TEST(TreeFilterTest, RelDirAndSiblingsAreReadOnce) {
  TempDir tmp;
  const fs::path root = tmp / "p";
  WriteFile(root / "s" / "b.txt", "");
  WriteFile(root / "s" / "a.txt", "");
  // The trailing separator on the root must not change the relative paths checked next.
  TreeFilter f(root.string() + "/", std::nullopt, {}, {});
  EXPECT_EQ(f.RelDir(root / "s" / "a.txt"), "s");
  // The folder s is itself the entry here, so its parent is the root and the result is empty.
  EXPECT_EQ(f.RelDir(root / "s"), "");

  const auto& first = f.ReadSiblings(root / "s" / "a.txt");
  // b.txt was written first, so this order comes from the listing and not from creation.
  EXPECT_EQ(first, (std::vector<std::string>{"a.txt", "b.txt"}));
  // Added after the folder was listed: the next call names another file but shares the parent, so
  // it gets the cached two names and not three.
  WriteFile(root / "s" / "c.txt", "");
  EXPECT_EQ(f.ReadSiblings(root / "s" / "b.txt").size(), 2u);  // cached for the walk
  // A folder that can't be listed yields no names instead of an error.
  EXPECT_TRUE(f.ReadSiblings(root / "missing" / "x").empty());
}

// Each near miss in the tree has a matching hit: other/IM against src/IM, Build/keep.o against
// Build/Obj/o.o, and Logsdir against Logs.
TEST(ScanExcludedTest, FixtureTree) {
  TempDir tmp;
  const fs::path root = tmp / "proj";
  WriteFile(root / "main.ap17", "p");
  WriteFile(root / "notes.bak", "b");
  WriteFile(root / "Logs" / "a.log", "l");
  WriteFile(root / "Logs" / "deep" / "b.log", "l");
  WriteFile(root / "TRASH_old" / "x.bak", "t");  // a service folder: skipped silently
  WriteFile(root / "_Zandoric_quarantine" / "run" / "y.bak", "q");
  WriteFile(root / "src" / "IM" / "cache.bin", "i");
  WriteFile(root / "src" / "plant.ap18", "p");
  WriteFile(root / "other" / "IM" / "keep.bin", "k");
  WriteFile(root / "Build" / "Obj" / "o.o", "o");
  WriteFile(root / "Build" / "keep.o", "o");
  fs::create_symlink(root / "Logs", root / "link_to_logs.bak");
  fs::create_symlink(root / "Logs", root / "Logsdir");

  const RuleSet rules =
      Rules({Ignore("Logs", "dir"), Ignore("IM", "dir", "", "*.ap*"), Ignore("*.o", "file", "build/obj")});
  // The IM rule needs a neighbour matching "*.ap*": src holds plant.ap18, so src/IM goes, while
  // other has no such file and other/IM stays. The last rule is scoped to "build/obj" and still
  // reaches Build/Obj, so the scope ignores case, but it leaves Build/keep.o alone.
  auto got = ScanExcluded(Context::Background(), root, std::nullopt, {"*.bak"}, rules);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(Paths(*got), (std::vector<std::string>{
                             "Build/Obj/o.o:ignore",
                             "Logs/:ignore",             // once, nothing inside it
                             "link_to_logs.bak:ignore",  // a link is judged as itself
                             "notes.bak:ignore",
                             "src/IM/:ignore",
                         }));
  // The dir member is written for folders only; the file below has no such key.
  EXPECT_EQ(JsonCompact(ExclusionToJson((*got)[1])), R"({"path":"Logs","dir":true,"reason":"ignore"})");
  EXPECT_EQ(JsonCompact(ExclusionToJson((*got)[0])), R"({"path":"Build/Obj/o.o","reason":"ignore"})");
  auto back = ExclusionFromJson(ExclusionToJson((*got)[1]));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->path, "Logs");
  EXPECT_TRUE(back->dir);

  // With the service list given empty, the TRASH folder is walked and its file reported.
  auto all = ScanExcluded(Context::Background(), root, std::vector<std::string>{}, {"*.bak"}, {});
  ASSERT_TRUE(all);
  // No rules are passed this time, so Logs and src/IM drop out of the list and only names matching
  // "*.bak" remain.
  EXPECT_EQ(Paths(*all), (std::vector<std::string>{"TRASH_old/x.bak:ignore", "_Zandoric_quarantine/run/y.bak:ignore",
                                                   "link_to_logs.bak:ignore", "notes.bak:ignore"}));

  // Nothing skipped: an empty list, not an error.
  auto none = ScanExcluded(Context::Background(), root, std::nullopt, {}, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ScanExcludedTest, ErrorsDropTheList) {
  TempDir tmp;
  WriteFile(tmp / "p" / "a.bak", "");
  // Cancelled before the scan starts, so the outcome does not depend on timing.
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto c = ScanExcluded(ctx, tmp / "p", std::nullopt, {"*.bak"}, {});
  ASSERT_FALSE(c);
  EXPECT_TRUE(IsError(c.error(), kErrCanceled));

  // A missing root is an error, unlike an existing one with nothing to skip, which gives an empty
  // list.
  EXPECT_FALSE(ScanExcluded(Context::Background(), tmp / "missing", std::nullopt, {}, {}));
}

TEST(ScanExcludedTest, UnreadableFolderDropsTheList) {
  TempDir tmp;
  WriteFile(tmp / "p" / "a.bak", "");
  WriteFile(tmp / "p" / "locked" / "x", "");
  // The lambda confines the injected fault to this one scan; it is gone before the temporary
  // folder is cleaned up.
  auto u = [&] {
    platform::sys::FaultForTest denied(platform::sys::Call::kOpen, tmp / "p" / "locked", EACCES);
    return ScanExcluded(Context::Background(), tmp / "p", std::nullopt, {"*.bak"}, {});
  }();
  // a.bak matches the mask and could have been reported, yet one unreadable folder fails the whole
  // scan.
  ASSERT_FALSE(u);
  EXPECT_NE(u.error().Text().find("locked"), std::string::npos) << u.error().Text();
}

}  // namespace
}  // namespace zandoric::fsops
