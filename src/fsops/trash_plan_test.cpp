/*
 * Checks which files and folders a cleanup plan picks, using small project trees written to
 * temporary folders. Del(), Ign() and Rules() build a rule set, the planner runs on the tree, and
 * Items() flattens the plan into strings, so one comparison covers paths, folder flags, sizes and
 * order. Later tests turn to links, empty plans, refused requests and names outside UTF-8. Tests
 * that need a tree create their own TempDir and share no files.
 */
#include "fsops/trash_plan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/json.h"
#include "platform/sys.h"
#include "testing/testutil.h"

namespace zandoric::fsops {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;
using testutil::WriteFile;

// Rule takes the target before the pattern; the helpers swap the two so that the target can
// default to empty.
Rule Del(std::string pattern, std::string target = "", std::string scope = "") {
  return Rule{"delete", std::move(target), std::move(pattern), std::move(scope), "", 0};
}
Rule Ign(std::string pattern, std::string target = "") {
  return Rule{"ignore", std::move(target), std::move(pattern), "", "", 0};
}

// Uses EXPECT because ASSERT works only in functions returning void. A rule set that fails to
// build marks the test failed and yields an empty RuleSet.
RuleSet Rules(std::vector<Rule> rules) {
  auto s = NewRuleSet(rules);
  EXPECT_TRUE(s) << s.error().Text();
  return s ? *s : RuleSet();
}

// Renders a file as "path=size" and a folder as "path/=size", so a folder taken whole cannot be
// mistaken for a file.
std::vector<std::string> Items(const TrashPlan& p) {
  std::vector<std::string> out;
  for (const auto& i : p.items) {
    out.push_back(i.rel_path + (i.dir ? "/" : "") + "=" + std::to_string(i.size));
  }
  return out;
}

TEST(PlanTrashTest, AutomationProject) {
  TempDir tmp;
  const fs::path root = tmp / "proj";
  // This project file gives its neighbours their special handling: the contents of Plant/IM become
  // items while IM itself stays, and Plant.backup is left alone. The IM folder at the root has no
  // such file beside it and serves as the contrast.
  WriteFile(root / "Plant" / "Plant.ap17", "project");
  WriteFile(root / "Plant" / "IM" / "a.bin", "aaa");
  WriteFile(root / "Plant" / "IM" / "sub" / "b.bin", "bbbb");
  WriteFile(root / "Plant" / "IM" / "sub" / "c" / "d.bin", "dd");
  WriteFile(root / "Plant" / "Logs" / "x.log", "12345");
  WriteFile(root / "Plant" / "Logs" / "old" / "y.log", "1");
  WriteFile(root / "Plant" / "UserFiles" / "keep.txt", "k");
  // Both fb1.debug and fb2.debug match "*.debug", yet only fb1.debug is expected in the plan. What
  // sets it apart is FB1.CMTP beside it, whose stem differs only in letter case.
  WriteFile(root / "Plant" / "Code" / "fb1.debug", "d1");
  WriteFile(root / "Plant" / "Code" / "FB1.CMTP", "c");
  WriteFile(root / "Plant" / "Code" / "fb2.debug", "d2");
  WriteFile(root / "Plant" / "Code" / "fb3.DEBUG.log", "l");
  // The backup beside the project folder is never touched, IM and logs included.
  WriteFile(root / "Plant.backup" / "IM" / "z.bin", "z");
  WriteFile(root / "Plant.backup" / "Logs" / "z.log", "z");
  WriteFile(root / "Plant.backup" / "n.tmp", "z");
  // Letter case is Unicode folding: the Kelvin sign is a capital K.
  WriteFile(root / "Plant.BAC\u212AUP" / "Logs" / "z.log", "z");
  // Service folders and names are never trash.
  WriteFile(root / "TRASH_2023" / "a.tmp", "t");
  WriteFile(root / "_Zandoric_TRASH" / "Logs" / "b.log", "t");
  WriteFile(root / "_Zandoric_quarantine" / "r1" / "c.tmp", "t");
  WriteFile(root / "TRASH_x.tmp", "t");
  WriteFile(root / "notes.tmp", "nn");
  // An ignore rule inside a delete folder: one item per remaining entry.
  WriteFile(root / "build" / "keep.cfg", "cfg");
  WriteFile(root / "build" / "out.bin", "oooooo");
  WriteFile(root / "build" / "obj" / "o.o", "oo");
  WriteFile(root / "build" / "obj" / "p.o", "ppp");
  // A TRASH_ name is held back inside a delete folder too. Together with keep.cfg it keeps build
  // from going whole.
  WriteFile(root / "build" / "TRASH_keep" / "k", "k");
  // A folder IM with no project file beside it is walked, not taken whole.
  WriteFile(root / "IM" / "plain.txt", "p");
  WriteFile(root / "IM" / "cache.tmp", "cc");

  const RuleSet rules = Rules(
      {Del("IM", "dir"), Del("Logs", "dir"), Del("*.debug", "file"), Del("build", "dir"), Ign("keep.cfg", "file")});
  // The trailing "/./" must be gone from plan->root, which is compared with the plain path below.
  auto plan = PlanTrashWithRules(root.string() + "/./", "0190-abc_D", {"*.tmp"}, {}, rules);
  ASSERT_TRUE(plan) << plan.error().Text();
  EXPECT_EQ(plan->root, root);
  EXPECT_EQ(plan->run_dir, root / "_Zandoric_quarantine" / "0190-abc_D");
  EXPECT_EQ(plan->patterns, (std::vector<std::string>{"*.tmp"}));
  // Byte order puts capitals first, so IM and Plant precede build. A folder's size covers its
  // whole subtree: Plant/IM/sub holds 4 bytes in b.bin and 2 in c/d.bin, giving 6.
  EXPECT_EQ(Items(*plan), (std::vector<std::string>{
                              "IM/cache.tmp=2",
                              "Plant/Code/fb1.debug=2",
                              "Plant/IM/a.bin=3",
                              "Plant/IM/sub/=6",
                              "Plant/Logs/=6",
                              "build/obj/=5",
                              "build/out.bin=6",
                              "notes.tmp=2",
                          }));
  // Folder items enter the sum with their subtree size; here the total is 32.
  int64_t sum = 0;
  for (const auto& i : plan->items) sum += i.size;
  EXPECT_EQ(plan->total_bytes, sum);
  EXPECT_EQ(JsonCompact(TrashItemToJson(plan->items[3])), R"({"rel_path":"Plant/IM/sub","size":6,"dir":true})");
  EXPECT_EQ(JsonCompact(TrashItemToJson(plan->items[0])), R"({"rel_path":"IM/cache.tmp","size":2})");
}

TEST(PlanTrashTest, NestedIMAndBackupWithoutProject) {
  TempDir tmp;
  const fs::path root = tmp / "p";
  // Inside a trash folder, an IM folder is like any other folder.
  WriteFile(root / "gen" / "IM" / "x", "x");
  // A ".backup" folder with no TIA project beside it is an ordinary folder.
  WriteFile(root / "Other" / "readme.txt", "r");
  WriteFile(root / "Other.backup" / "old.tmp", "oo");
  auto plan = PlanTrashWithRules(root, "r", {"*.tmp"}, {"keep*"}, Rules({Del("gen", "dir")}));
  ASSERT_TRUE(plan) << plan.error().Text();
  EXPECT_EQ(Items(*plan), (std::vector<std::string>{"Other.backup/old.tmp=2", "gen/=1"}));

  // The caller's exclude masks protect files and folders alike, also inside trash folders.
  WriteFile(root / "gen" / "keep.me", "k");
  // keep.me now blocks gen from going whole, so its unprotected child gen/IM is listed instead,
  // with the single byte of x.
  plan = PlanTrashWithRules(root, "r", {"*.tmp"}, {"keep*"}, Rules({Del("gen", "dir")}));
  ASSERT_TRUE(plan);
  EXPECT_EQ(Items(*plan), (std::vector<std::string>{"Other.backup/old.tmp=2", "gen/IM/=1"}));
}

TEST(PlanTrashTest, LinksAreItemsNeverEntered) {
  TempDir tmp;
  const fs::path root = tmp / "p";
  WriteFile(tmp / "outside" / "big.dat", std::string(1000, 'x'));
  WriteFile(tmp / "outside" / "IM" / "y", "y");
  WriteFile(root / "gen" / "a.o", "aa");
  fs::create_directories(root / "src");
  fs::create_symlink(tmp / "outside", root / "gen" / "ext");
  fs::create_symlink(tmp / "outside", root / "cache.tmp");
  fs::create_symlink(tmp / "outside", root / "src" / "linkdir");
  // The size lstat gives for a symbolic link is the length of the target path it stores, not the
  // 1000 bytes of big.dat behind it.
  const int64_t linkSize = static_cast<int64_t>((tmp / "outside").string().size());

  // "*.dat" and "y" match files that exist only behind the links, so entering a link would show up
  // as extra items.
  auto plan =
      PlanTrashWithRules(root, "r", {"*.tmp", "*.dat", "y"}, {}, Rules({Del("gen", "dir"), Del("linkdir", "dir")}));
  ASSERT_TRUE(plan) << plan.error().Text();
  // The folder goes whole with the link's own size; a link matched by a mask is one file
  // item; a link is never a folder, so a "dir" rule does not take it and nothing behind it
  // is ever planned.
  EXPECT_EQ(Items(*plan), (std::vector<std::string>{"cache.tmp=" + std::to_string(linkSize),
                                                    "gen/=" + std::to_string(2 + linkSize)}));
}

TEST(PlanTrashTest, EmptyPlansAreNoError) {
  TempDir tmp;
  const fs::path root = tmp / "p";
  fs::create_directories(root);

  auto empty = PlanTrash(root, "run-1", {"*.tmp"}, {});
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->items.empty());
  EXPECT_EQ(empty->total_bytes, 0);
  EXPECT_EQ(empty->run_dir, root / "_Zandoric_quarantine" / "run-1");

  // A rule set with just an ignore rule is accepted and plans nothing, whereas PlanTrash with no
  // patterns at all is refused in the next test.
  auto onlyIgnore = PlanTrashWithRules(root, "r", {}, {}, Rules({Ign("*")}));
  ASSERT_TRUE(onlyIgnore);
  EXPECT_TRUE(onlyIgnore->items.empty());
}

TEST(PlanTrashTest, RefusedRequests) {
  TempDir tmp;
  const fs::path root = tmp / "p";
  fs::create_directories(root);
  struct Case {
    std::vector<std::string> patterns;
    std::string runID;
    fs::path root;
    std::string want;
  };
  // Each row breaks one requirement and expects the exact message. A blank mask counts as missing
  // and is numbered from 1, hence rule 2 for the second pattern.
  const Case cases[] = {
      {{}, "r", root, "trash: не заданы шаблоны мусора"},
      {{"*.tmp", " "}, "r", root, "правило 2: не задана маска"},
      {{"*.tmp"}, "", root, "trash: недопустимый run id \"\""},
      {{"*.tmp"}, "a.b", root, "trash: недопустимый run id \"a.b\""},
      {{"*.tmp"}, "a b", root, "trash: недопустимый run id \"a b\""},
      {{"*.tmp"}, "прогон", root, "trash: недопустимый run id \"прогон\""},
      {{"*.tmp"}, "r", tmp / "missing", "trash: папка проекта недоступна: " + (tmp / "missing").string()},
  };
  for (const auto& c : cases) {
    auto got = PlanTrash(c.root, c.runID, c.patterns, {});
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().Text(), c.want);
  }
  WriteFile(tmp / "file", "");
  auto notDir = PlanTrash(tmp / "file", "r", {"x"}, {});
  ASSERT_FALSE(notDir);
  EXPECT_EQ(notDir.error().Text(), "trash: папка проекта недоступна: " + (tmp / "file").string());
}

TEST(PlanTrashTest, UnreadableFolderFailsThePlan) {
  TempDir tmp;
  const fs::path root = tmp / "p";
  WriteFile(root / "locked" / "x.tmp", "");
  // The fault object lives only inside the lambda: the plan is made while it exists, and it is
  // destroyed before the checks run.
  auto locked = [&] {
    platform::sys::FaultForTest denied(platform::sys::Call::kOpen, root / "locked", EACCES);
    return PlanTrash(root, "r", {"*.tmp"}, {});
  }();
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().Text().starts_with("trash: обход " + root.string() + ": ")) << locked.error().Text();
  EXPECT_NE(locked.error().Text().find("locked"), std::string::npos);
}

TEST(PlanTrashTest, TIAProjectFileNames) {
  // The last extension decides, in either letter case: "ap" and then digits only, at least one,
  // after a non-empty stem. So "a.ap1.ap2" passes while ".ap17" and "Plant.ap1x" do not.
  for (const char* yes : {"Plant.ap17", "Line.AP20", "a.ap1.ap2"}) EXPECT_TRUE(IsTIAProjectFile(yes)) << yes;
  for (const char* no : {"Plant.ap", "Plant.apx", "Plant.ap17.bak", ".ap17", "Plant.ap1x"}) {
    EXPECT_FALSE(IsTIAProjectFile(no)) << no;
  }
}

}  // namespace
}  // namespace zandoric::fsops

namespace zandoric::fsops {
namespace {

TEST(PlanTrashTest, AnItemBelowAFolderNamedOutsideUTF8IsRefused) {
  TempDir tmp;
  const fs::path root = tmp / "p";
  WriteFile(root / "ok" / "a.tmp", "a");
  // The file's own name is plain ASCII; the invalid byte sits in a parent folder, so the check has
  // to cover the whole relative path.
  WriteFile(root / "d\xff" / "sub" / "x.tmp", "x");
  auto plan = PlanTrash(root, "r", {"*.tmp"}, {});
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().Text(), "trash: имя не в кодировке UTF-8: \"" + root.string() + "/d\\xff/sub/x.tmp\"");
  // The same folder going whole is refused too; ignored, it is no item and no obstacle.
  plan = PlanTrash(root, "r", {"d*"}, {});
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().Text(), "trash: имя не в кодировке UTF-8: \"" + root.string() + "/d\\xff\"");
  // "d?" matches the two-byte folder name, so the mask treats the invalid byte as one character.
  auto ignored = PlanTrashWithRules(root, "r", {"*.tmp"}, {"d?"}, {});
  ASSERT_TRUE(ignored) << ignored.error().Text();
  ASSERT_EQ(ignored->items.size(), 1u);
  EXPECT_EQ(ignored->items[0].rel_path, "ok/a.tmp");
}

}  // namespace
}  // namespace zandoric::fsops
