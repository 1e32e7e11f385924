/*
 * Tests how archive sets are attributed to a project and how a destination folder is judged. The
 * identity and FAT32 tests feed hand-made values to the rules, while the TargetCheck tests build
 * real sets on disk and run the public checks over them through the fixture's app and store. The
 * large folder test also follows a look-alike warning into the stored project and back out again.
 * Expected texts are compared in full and in order, so a change of wording or sequence in the
 * checks shows up here.
 */
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/internal/archive.h"
#include "app/testutil/archive_fixture.h"
#include "base/json.h"
#include "fsops/build.h"
#include "testing/testutil.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testlib::ArchiveTest;

// Fills just the two fields that identity depends on; the rest keep their defaults.
fsops::ArchiveFile Set(std::string project_id, std::string workspace) {
  fsops::ArchiveFile f;
  f.project_id = std::move(project_id);
  f.workspace = std::move(workspace);
  return f;
}

domain::Project Proj(std::string id, std::string title, std::string alias = "") {
  domain::Project p;
  p.id = std::move(id);
  p.title = std::move(title);
  p.alias = std::move(alias);
  return p;
}

TEST(ProjectIdentity, ClassesOfTheRules) {
  // The rows pin the precedence. Ids compare in any letter case, and a matching name makes a set
  // the project's own even when its id is "other". Two empty names do not match. Space, underscore
  // and hyphen count as the same separator, yet "--" and "__", which hold nothing else, are
  // foreign to each other while "--" still equals itself.
  struct Case {
    fsops::ArchiveFile set;
    domain::Project project;
    int want;
  } cases[] = {
      {Set("P1-ABC", "whatever"), Proj("p1-abc", "Pump"), kIdentityOwn},
      {Set("other", "pump"), Proj("p1", "Pump"), kIdentityOwn},
      {Set("", " Alias 2 "), Proj("p1", "Pump", "alias 2"), kIdentityOwn},
      {Set("", ""), Proj("p1", "", ""), kIdentityForeign},
      {Set("", "Line_3 Pump"), Proj("p1", "line-3-pump"), kIdentitySeparator},
      {Set("", "Line_3"), Proj("p1", "X", "line-3"), kIdentitySeparator},
      {Set("", "\u0420ump"), Proj("p1", "Pump"), kIdentityConfusable},
      {Set("", "--"), Proj("p1", "__"), kIdentityForeign},
      {Set("", "--"), Proj("p1", "--"), kIdentityOwn},
      {Set("", "Pump"), Proj("p1", "Valve"), kIdentityForeign},
      {Set("", "Проект-1 "), Proj("p1", "ПРОЕКТ 1"), kIdentitySeparator},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(projectIdentityMatch(c.set, c.project), c.want) << c.set.workspace << " / " << c.project.title;
  }
}

TEST(ProjectIdentity, EveryLookAlikeLetterReadsAsItsLatinLetter) {
  const std::pair<const char*, const char*> letters[] = {
      {"\u0430", "a"}, {"\u0432", "b"}, {"\u0435", "e"}, {"\u0451", "e"}, {"\u043A", "k"}, {"\u043C", "m"},
      {"\u043D", "h"}, {"\u04BB", "h"}, {"\u043E", "o"}, {"\u0440", "p"}, {"\u0441", "c"}, {"\u0442", "t"},
      {"\u0443", "y"}, {"\u0445", "x"}, {"\u0455", "s"}, {"\u0456", "i"}, {"\u04CF", "i"}, {"\u0458", "j"},
  };
  for (const auto& [cyr, lat] : letters) {
    // The capital Z checks lower-casing along with the letter: "Z", the Cyrillic letter and "1"
    // must read as "z", its Latin twin and "1".
    const std::string ws = std::string("Z") + cyr + "1";
    EXPECT_EQ(confusableProjectName(ws), std::string("z") + lat + "1") << cyr;
    // The title differs from the workspace in script as well as case, so the result must be the
    // look-alike class and not a plain match.
    EXPECT_EQ(projectIdentityMatch(Set("", ws), Proj("p", std::string("z") + lat + "1")), kIdentityConfusable) << cyr;
  }
  // Capitals are lower-cased first.
  EXPECT_EQ(confusableProjectName("\u0420\u0410"), "pa");
  // A letter outside the table stays itself.
  EXPECT_EQ(confusableProjectName("\u0434"), "\u0434");
}

TEST(Fat32, Boundaries) {
  // The limit itself still fits, and the trailing space and small letters show that the file
  // system name is trimmed and compared in any case.
  EXPECT_FALSE(fat32PartSizeError("fat32 ", 4294967295LL));
  auto big = fat32PartSizeError("fat32 ", 4294967296LL);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->Text(), "FAT32: размер части больше 4 ГиБ и не поместится на носитель");
  EXPECT_FALSE(fat32PartSizeError("exFAT", int64_t{1} << 40));
  // Zero stands for no parts, so there is no part size to refuse.
  EXPECT_FALSE(fat32PartSizeError("FAT32", 0));

  std::vector<fsops::ArchiveSetFile> files = {{"a.zip", 4294967295LL}, {"a.manifest.json", 10}};
  EXPECT_FALSE(fat32LimitError("FAT32", files));
  // One byte over the limit and last in the list, so the check has to go past the files that fit
  // and name this one.
  files.push_back({"a_part02of02.zip", 4294967296LL});
  auto over = fat32LimitError(" fat32", files);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->Text(), "FAT32: файл a_part02of02.zip больше 4 ГиБ и не поместится на носитель");
  EXPECT_FALSE(fat32LimitError("exFAT", files));
}

class TargetCheck : public ArchiveTest {
 protected:
  // A real set of one file, with the identity given.
  void MakeSet(const fs::path& dir, const std::string& name, const std::string& project_id,
               const std::string& workspace) {
    // The source lies outside the target folder, so f.txt is not counted there as a foreign file.
    const fs::path src = tmp / ("src-" + name);
    testutil::WriteFile(src / "f.txt", "data " + name);
    fsops::Options o;
    o.project_id = project_id;
    o.run_id = "run-" + name;
    o.workspace = workspace;
    o.project_folder = "F";
    o.machine = "m";
    o.level = "store";
    auto b = fsops::Build(ctx, src, dir / (name + ".zip"), o);
    // A failed ASSERT returns from this helper alone; the test that called it carries on without
    // the set.
    ASSERT_TRUE(b) << b.error().Text();
  }
};

TEST_F(TargetCheck, CountsWarningsAndBlockOverAFixtureFolder) {
  MakeProject({"PROJ_A"});
  // This is the name detection looks for in workspace Line7, so the folder view further down
  // reaches the same folder without being given a path.
  const fs::path out = fs::path(ws) / "0_bk_Line7";
  fs::create_directories(out);
  MakeSet(out, "own", "p1", "Line7");
  MakeSet(out, "own-by-name", "", "line7");
  MakeSet(out, "separator", "", "Line_7");
  MakeSet(out, "lookalike", "", "L\u0456ne7");
  MakeSet(out, "foreign", "p2", "Other");
  MakeSet(out, "unknown", "", "");
  testutil::WriteFile(out / "drawing.pdf", "%PDF");

  auto c = app.Archives().CheckArchiveTarget(ctx, "p1", out.string());
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_TRUE(c->exists);
  // The counts add up to the six sets built: 3 matched, 2 mismatched and 1 unknown. The PDF is no
  // set and is counted apart as a foreign file.
  EXPECT_EQ(c->matched, 3);
  EXPECT_EQ(c->mismatched, 2);
  EXPECT_EQ(c->unknown, 1);
  EXPECT_EQ(c->foreign_files, 1);
  EXPECT_TRUE(c->blocked);
  const std::string tail = "; приведите имена к одному виду и перепривяжите проект (кнопка «Папка…»)";
  // ElementsAre fixes the order too: separator differences first, then look-alike letters, then
  // the counts of foreign and unknown sets.
  EXPECT_THAT(c->warnings,
              ElementsAre("workspace «Line_7» и имя проекта «Line7» отличаются разделителями (1)" + tail,
                          "workspace «L\u0456ne7» и имя проекта «Line7» отличаются похожими по "
                          "начертанию буквами (кириллица/латиница) (1)" +
                              tail,
                          "в папке есть архивы другого проекта: 2", "в папке есть архивы без project_id/workspace: 1"));

  // The folder view stores the look-alike warning, then clears it once the names agree.
  auto rep = app.Archives().ArchiveFolder(ctx, "p1", {});
  ASSERT_TRUE(rep) << rep.error().Text();
  EXPECT_EQ(rep->path, out.string());
  EXPECT_EQ(rep->mismatched, 2);
  EXPECT_EQ(rep->unknown, 1);
  // The folder view words the two counts differently and puts the foreign one first, but its name
  // warnings must be identical to those of the target check.
  EXPECT_THAT(rep->inventory.warnings, ElementsAre("найдены архивы другого проекта: 2", c->warnings[0], c->warnings[1],
                                                   "архивов без project_id/workspace: 1"));
  auto stored = store->Project(ctx, "p1", "m1");
  ASSERT_TRUE(stored && *stored);
  // Of the two name warnings it is the look-alike one that is stored, together with the workspace
  // spelling that caused it.
  EXPECT_EQ((*stored)->project.workspace_warning, c->warnings[1]);
  EXPECT_EQ((*stored)->project.workspace_warning_name, "L\u0456ne7");
  EXPECT_EQ(ToJson(*rep)["mismatched"], 2);

  // Matching by prefix removes every file of the two sets, not just the zips, so nothing of them
  // is left for the next scan.
  for (const auto& e : fs::directory_iterator(out)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with("lookalike") || n.starts_with("separator")) fs::remove(e.path());
  }
  ASSERT_TRUE(app.Archives().ArchiveFolder(ctx, "p1", {}));
  // Read again from the store, because the earlier result holds the project as it was before the
  // second view.
  stored = store->Project(ctx, "p1", "m1");
  EXPECT_EQ((*stored)->project.workspace_warning, "");
  EXPECT_EQ((*stored)->project.workspace_warning_name, "");
}

TEST_F(TargetCheck, MissingFileEmptyAndForeignOnlyFolders) {
  MakeProject({"PROJ_A"});
  // A folder that does not exist yet is reported, not refused: the call succeeds, and blocked
  // stays false since the folder may still be created.
  auto missing = app.Archives().CheckArchiveTarget(ctx, "p1", (tmp / "nope").string());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->exists);
  EXPECT_FALSE(missing->blocked);
  EXPECT_THAT(missing->warnings, ElementsAre("папка не найдена; будет создана или недоступна"));

  testutil::WriteFile(tmp / "file", "x");
  auto file = app.Archives().CheckArchiveTarget(ctx, "p1", (tmp / "file").string());
  ASSERT_TRUE(file);
  // A plain file in place of the folder blocks, unlike a missing path.
  EXPECT_TRUE(file->blocked);
  EXPECT_THAT(file->warnings, ElementsAre("путь не является папкой"));

  fs::create_directories(tmp / "empty");
  auto empty = app.Archives().CheckArchiveTarget(ctx, "p1", (tmp / "empty").string());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->exists);
  EXPECT_FALSE(empty->blocked);
  EXPECT_THAT(empty->warnings, IsEmpty());
  EXPECT_TRUE(ToJson(*empty)["warnings"].is_null());

  testutil::WriteFile(tmp / "foreign" / "a.pdf", "x");
  auto foreign = app.Archives().CheckArchiveTarget(ctx, "p1", (tmp / "foreign").string());
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(foreign->blocked);
  EXPECT_THAT(foreign->warnings, ElementsAre("в папке нет архивов текущего проекта, но есть чужие файлы"));

  auto blank = app.Archives().CheckArchiveTarget(ctx, "p1", "  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Text(), "target: не задана папка");
  // The project is resolved before the path is looked at, so the unknown reference decides the
  // error.
  auto unknown = app.Archives().CheckArchiveTarget(ctx, "ghost", "/x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "проект \"ghost\" не найден");
}

TEST_F(TargetCheck, Fat32TargetThroughTheFileSystemSeam) {
  const fs::path dir = tmp / "sets";
  fs::create_directories(dir);
  MakeSet(dir, "big", "p1", "Line7");
  const fs::path zip = dir / "big.zip";
  std::string fsName = "FAT32";
  // The lambda captures fsName by reference, so assigning to the variable later switches the
  // reported file system without installing a new function.
  app.Core().FilesystemName = [&](std::string_view) { return fsName; };

  // truncate extends the zip to the wanted length without writing data, so on a file system with
  // sparse files this takes hardly any space. The zip's content is spoilt, which does not matter
  // to a check of sizes.
  ASSERT_EQ(::truncate(zip.c_str(), 4294967295LL), 0);
  EXPECT_FALSE(checkFat32Target(app.Core(), zip, tmp / "dest"));
  ASSERT_EQ(::truncate(zip.c_str(), 4294967296LL), 0);
  auto over = checkFat32Target(app.Core(), zip, tmp / "dest");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->Text(), "FAT32: файл big.zip больше 4 ГиБ и не поместится на носитель");
  fsName = "exFAT";
  EXPECT_FALSE(checkFat32Target(app.Core(), zip, tmp / "dest"));
  // Set back to FAT32 so that the last check gets past the file system test and its empty result
  // comes from the set that cannot be listed.
  fsName = "FAT32";
  EXPECT_FALSE(checkFat32Target(app.Core(), dir / "missing.zip", tmp / "dest"));  // unreadable: no refusal
}

}  // namespace
}  // namespace zandoric::app
