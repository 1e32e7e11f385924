#include "cmd/zandoric-ui/shell/guides.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "testing/testutil.h"

namespace zandoric::ui {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;

TEST(GuidesTest, SafeVersions) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.0.76", "1.0.76"}, {"1 0/76", "1_0_76"}, {"", "dev"},       {"  ", "dev"},
      {"версия 2", "_______2"}, {" 2.0-rc_1 ", "2.0-rc_1"}, {"a\\b:c", "a_b_c"}, {"dev", "dev"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(safeVersion(in), want) << in;
}

TEST(GuidesTest, GuideIdsAreTrimmedButKeepTheirCase) {
  EXPECT_EQ(guideFile(" user "), "Zandoric_USER_GUIDE.html");
  EXPECT_EQ(guideFile("index"), "index.html");
  EXPECT_EQ(guideFile("glossary"), "Zandoric_GLOSSARY.html");
  EXPECT_EQ(guideFile("User"), std::nullopt);
  EXPECT_EQ(guideFile("../x"), std::nullopt);
}

std::vector<EmbeddedFile> Pages() { return {{"index.html", "<p>index</p>"}, {"Zandoric_GLOSSARY.html", "<p>g</p>"}}; }

TEST(GuidesTest, PagesAreWrittenOncePerVersion) {
  testutil::TempDir tmp;
  auto dir = extractDocsTo(tmp.path(), "1.0.76", Pages());
  ASSERT_TRUE(dir) << dir.error().Text();
  EXPECT_EQ(*dir, tmp / "docs" / "1.0.76");
  EXPECT_EQ(testutil::ReadFile(*dir / "index.html"), "<p>index</p>");
  struct stat before {};
  ASSERT_EQ(::stat((*dir / "index.html").c_str(), &before), 0);

  ASSERT_TRUE(extractDocsTo(tmp.path(), "1.0.76", Pages()));
  struct stat after {};
  ASSERT_EQ(::stat((*dir / "index.html").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // untouched, not rewritten

  auto next = extractDocsTo(tmp.path(), "", Pages());
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, tmp / "docs" / "dev");
  std::vector<std::string> versions;
  for (const auto& e : fs::directory_iterator(tmp / "docs")) versions.push_back(e.path().filename().string());
  std::sort(versions.begin(), versions.end());
  EXPECT_THAT(versions, ElementsAre("1.0.76", "dev"));
}

TEST(GuidesTest, AChangedPageOrALinkAtItsNameIsReplaced) {
  testutil::TempDir tmp;
  const fs::path dir = tmp / "docs" / "1.0.76";
  testutil::WriteFile(dir / "index.html", "stale");
  testutil::WriteFile(tmp / "outside.html", "keep");
  fs::create_symlink(tmp / "outside.html", dir / "Zandoric_GLOSSARY.html");
  ASSERT_TRUE(extractDocsTo(tmp.path(), "1.0.76", Pages()));
  EXPECT_EQ(testutil::ReadFile(dir / "index.html"), "<p>index</p>");
  EXPECT_FALSE(fs::is_symlink(dir / "Zandoric_GLOSSARY.html"));
  EXPECT_EQ(testutil::ReadFile(tmp / "outside.html"), "keep");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("Zandoric_GLOSSARY.html", "index.html"));  // no temporary left
}

TEST(GuidesTest, NoPagesOrNoFolder) {
  testutil::TempDir tmp;
  auto none = extractDocsTo(tmp.path(), "1", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "встроенные руководства не найдены");
  testutil::WriteFile(tmp / "file", "x");
  auto blocked = extractDocsTo(tmp / "file", "1", Pages());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().Text().starts_with("папка руководств: ")) << blocked.error().Text();
}

class RecordingOpener : public FolderOpener {
 public:
  Status ShowFolder(const fs::path& folder) override {
    calls.push_back("folder " + folder.string());
    return Ok();
  }
  Status ShowItem(const fs::path& file) override {
    calls.push_back("item " + file.string());
    return Ok();
  }
  std::vector<std::string> calls;
};

TEST(GuidesTest, ArchivePlaces) {
  testutil::TempDir tmp;
  testutil::WriteFile(tmp / "0_bk" / "a.zip", "z");
  const std::string zip = (tmp / "0_bk" / "a.zip").string();
  const std::string folder = (tmp / "0_bk").string();
  const std::string missing = (tmp / "0_bk" / "gone.zip").string();
  struct Case {
    std::string path;
    bool select;
    std::string call;   // empty when it fails
    std::string error;  // the start of the message
  } cases[] = {
      {zip, true, "item " + zip, ""},
      {" " + zip + " ", true, "item " + zip, ""},
      {folder, true, "folder " + folder, ""},
      {missing, true, "", "файл архива недоступен: stat "},
      {zip, false, "folder " + folder, ""},
      {folder, false, "folder " + folder, ""},
      {missing, false, "folder " + folder, ""},
      {(tmp / "nope" / "x.zip").string(), false, "", "папка архива недоступна: stat "},
      {zip + "/inner.zip", false, "", "папка архива недоступна: " + zip + "/inner.zip"},
      {"  ", true, "", "путь архива не задан"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RecordingOpener o;
    auto st = openArchiveInExplorer(o, c.path, c.select);
    if (c.error.empty()) {
      ASSERT_TRUE(st) << st.error().Text();
      EXPECT_THAT(o.calls, ElementsAre(c.call));
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().Text().starts_with(c.error)) << st.error().Text();
      EXPECT_TRUE(o.calls.empty());
    }
  }
}

}  // namespace
}  // namespace zandoric::ui
