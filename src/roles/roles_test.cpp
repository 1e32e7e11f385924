/*
 * Checks workspace classification by building small folder trees in temporary directories, running
 * Resolve on them and comparing the returned report. A shared set of options gives the tests their
 * patterns, markers and depth, and single tests then change the profile or turn the scan on.
 * Entries are looked up by folder name, so a test can check one folder's reason, version, markers,
 * warnings and archive decision apart from the order of the lists. Archive decisions depend on
 * file times, so the test for them sets those times explicitly before it calls Resolve.
 */
#include "roles/roles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>

#include "base/json.h"
#include "testing/testutil.h"

namespace zandoric::roles {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;
using testutil::WriteFile;

// The scan stays off here, so a test that needs file counts or archive decisions must set it
// itself.
Options AutoOptions(const fs::path& ws) {
  Options o;
  o.workspace = ws.string();
  o.profile = "auto";
  o.project_patterns = {"PROJ_*"};
  o.backup_patterns = {"0_bk_*"};
  o.docs_patterns = {"*_DOC*"};
  o.markers = {"*.ap*", "*.sln"};
  // Depth 1 reaches one level of sub-folders: Cell_V04/src/cell.sln is found,
  // Deep_V05/a/b/deep.sln is not.
  o.marker_depth = 1;
  return o;
}

std::vector<std::string> Names(const std::vector<Entry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.name);
  return out;
}

// The pointer leads into the given vector, so the report must outlive it and its list must stay
// unchanged. A missing name gives nullptr.
const Entry* Find(const std::vector<Entry>& es, const std::string& name) {
  for (const auto& e : es) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// ASSERT_EQ returns from the function it stands in, so a failure here ends this helper and marks
// the test failed, but the test body runs on.
void SetMtime(const fs::path& p, time_t sec) {
  struct timeval tv[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(utimes(p.c_str(), tv), 0);
}

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The major number is padded to two digits and the minor loses its padding, so "v1r02" becomes
// "V01R2" and "V003" becomes "V03". The V needs a separator before it, which is why "LineV2" has
// no version, and of two versions the first counts.
TEST(ParseVersion, Forms) {
  struct Case {
    std::string name, version;
    std::pair<int, int> rank;
  } cases[] = {
      {"Line_v1r02", "V01R2", {1, 2}},       {"Press V003", "V03", {3, 0}},   {"A-V123", "V123", {123, 0}},
      {"PROJ_Line_V10R1", "V10R1", {10, 1}}, {"Line.V2-R3", "V02R3", {2, 3}}, {"LineV2", "", {-1, -1}},
      {"PROJ_Misc", "", {-1, -1}},           {"x_V1_V2", "V01", {1, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseVersion(c.name), c.version) << c.name;
    EXPECT_EQ(VersionRank(c.name), c.rank) << c.name;
  }
}

TEST(Resolve, ProjectOrderVersionsAndWarnings) {
  TempDir ws;
  // The last three names are not projects: .git and ~tmp must appear in no list, and Notes_DOC
  // goes to the documents.
  for (const char* d : {"PROJ_Line_V2", "PROJ_Line_V10R1", "PROJ_Line_V10", "PROJ_Misc", "PROJ_Copy_v02", ".git",
                        "~tmp", "Notes_DOC"}) {
    fs::create_directories(ws / d);
  }
  // Only this folder gets a marker file, so PROJ_Misc can show the warning about missing markers.
  WriteFile(ws / "PROJ_Line_V2" / "line.ap17", "x");
  WriteFile(ws / "loose.txt", "not a folder");
  auto r = Resolve(AutoOptions(ws.path()));
  ASSERT_TRUE(r.exists);
  // Higher versions come first: (10,1), (10,0), then the two (2,0) folders in name order, and last
  // PROJ_Misc with rank (-1,-1).
  EXPECT_EQ(Names(r.project_folders), (std::vector<std::string>{"PROJ_Line_V10R1", "PROJ_Line_V10", "PROJ_Copy_v02",
                                                                "PROJ_Line_V2", "PROJ_Misc"}));
  const Entry* misc = Find(r.project_folders, "PROJ_Misc");
  ASSERT_NE(misc, nullptr);
  EXPECT_EQ(misc->reason, "proj_prefix");
  EXPECT_TRUE(Contains(misc->warnings, "версия не распознана в имени папки"));
  EXPECT_TRUE(Contains(misc->warnings, "маркеры проекта не найдены"));
  EXPECT_TRUE(Contains(r.warnings, "версия не распознана: PROJ_Misc"));
  // The listing is in name order, so PROJ_Copy_v02 is the first to claim V02.
  const Entry* dup = Find(r.project_folders, "PROJ_Line_V2");
  // Duplicates are compared in normalised form: "V2" and "v02" both become V02.
  EXPECT_TRUE(Contains(dup->warnings, "версия V02 уже встречалась в PROJ_Copy_v02"));
  EXPECT_TRUE(Contains(r.warnings, "дубликат версии V02: PROJ_Copy_v02 и PROJ_Line_V2"));
  EXPECT_EQ(dup->markers, std::vector<std::string>{"line.ap17"});
  EXPECT_EQ(Names(r.docs), std::vector<std::string>{"Notes_DOC"});
  EXPECT_TRUE(r.other.empty());
  EXPECT_FALSE(r.backup);
  EXPECT_TRUE(Contains(r.warnings, "папка архивов не найдена ни по одному шаблону"));
  EXPECT_EQ(r.warnings.back(), "изменения не проверялись: запустите с -scan");
  EXPECT_TRUE(r.notes.empty());
  // Never decided by an archive: selected.
  EXPECT_EQ(misc->archive_selected, std::optional<bool>(true));
}

TEST(Resolve, BackupFolderChoice) {
  TempDir root;
  // The workspace needs a known name of its own, because the expected archive folder is the one
  // whose ending repeats "Work" without regard to case.
  fs::path ws = root / "Work";
  fs::create_directories(ws / "0_bk_Alpha");
  fs::create_directories(ws / "0_BK_work");
  fs::create_directories(ws / "PROJ_A_V1");
  auto r = Resolve(AutoOptions(ws));
  ASSERT_TRUE(r.backup);
  // Both folders match 0_bk_* in spite of the different case. The chosen one also leads the
  // candidate list.
  EXPECT_EQ(r.backup->name, "0_BK_work");
  EXPECT_EQ(r.backup_candidates, (std::vector<std::string>{"0_BK_work", "0_bk_Alpha"}));
  EXPECT_TRUE(Contains(r.warnings, "найдено несколько папок архивов, выбрана 0_BK_work"));
  // A trailing slash does not hide the workspace folder's name.
  EXPECT_EQ(Resolve(AutoOptions(ws.string() + "/")).backup->name, "0_BK_work");
}

TEST(Resolve, MarkersContainersAndOther) {
  TempDir ws;
  fs::create_directories(ws / "Station_V03");
  fs::create_directories(ws / "Cell_V04" / "src");
  // An empty file is enough, since a marker is recognised by its name.
  WriteFile(ws / "Cell_V04" / "src" / "cell.sln", "");
  fs::create_directories(ws / "Deep_V05" / "a" / "b");
  WriteFile(ws / "Deep_V05" / "a" / "b" / "deep.sln", "");
  // The PROJ_X child makes the difference between "container" here and "no_version" for Misc.
  fs::create_directories(ws / "Archive" / "PROJ_X");
  fs::create_directories(ws / "Misc");
  auto r = Resolve(AutoOptions(ws.path()));
  const Entry* cell = Find(r.project_folders, "Cell_V04");
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->reason, "markers");
  EXPECT_EQ(cell->version, "V04");
  EXPECT_EQ(cell->markers, std::vector<std::string>{"cell.sln"});
  EXPECT_TRUE(cell->warnings.empty());
  struct Want {
    std::string name, reason;
  } others[] = {{"Archive", "container"},
                {"Deep_V05", "no_markers"},  // the marker lies two levels down
                {"Misc", "no_version"},
                {"Station_V03", "no_markers"}};
  // The loop below indexes four elements, so a wrong size has to stop the test first.
  ASSERT_EQ(r.other.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.other[i].name, others[i].name);
    EXPECT_EQ(r.other[i].kind, "other");
    EXPECT_EQ(r.other[i].reason, others[i].reason);
  }
}

TEST(Resolve, GenericProfileStillAttachesEvidence) {
  TempDir ws;
  fs::create_directories(ws / "0_bk_x");
  fs::create_directories(ws / "Anything");
  fs::create_directories(ws / "Other_V1");
  WriteFile(ws / "0_bk_x" / "anything_2024.zip", "z");
  auto opts = AutoOptions(ws.path());
  // The project patterns and markers stay filled in, yet the generic profile must report neither
  // markers nor warnings about them.
  opts.profile = "generic";
  auto r = Resolve(opts);
  // Versions still set the order: Other_V1 has rank (1,0) and Anything (-1,-1).
  EXPECT_EQ(Names(r.project_folders), (std::vector<std::string>{"Other_V1", "Anything"}));
  for (const auto& e : r.project_folders) {
    EXPECT_EQ(e.reason, "generic");
    EXPECT_TRUE(e.warnings.empty()) << e.name;
    EXPECT_TRUE(e.markers.empty());
  }
  // "anything_2024.zip" starts with the folder's name once case is ignored.
  EXPECT_EQ(Find(r.project_folders, "Anything")->archive_evidence, "prefix");
  EXPECT_EQ(Find(r.project_folders, "Other_V1")->archive_evidence, "none");
  EXPECT_EQ(r.notes.size(), 1u);
}

TEST(Resolve, ArchiveEvidenceAndSelection) {
  TempDir ws;
  fs::create_directories(ws / "0_bk_w");
  for (const char* d : {"PROJ_Line_V2", "PROJ_Line_V1", "PROJ_Solo_V3"}) {
    fs::create_directories(ws / d);
    WriteFile(ws / d / "main.ap17", "data");
  }
  const fs::path bk = ws / "0_bk_w";
  // This name starts with PROJ_Line_V2, while the next one only contains it. The prefix match must
  // win although the other archive is given a later time.
  WriteFile(bk / "proj_line_v2_20240101.zip", "z");
  WriteFile(bk / "old-PROJ_Line_V2.zip", "z");
  // "proj_line_v10" begins with the letters of PROJ_Line_V1, but a further digit follows, so it
  // counts as a partial match and not as a prefix.
  WriteFile(bk / "proj_line_v10_2024.zip", "z");
  fs::create_directories(bk / "PROJ_Solo_V3_dir.zip");  // a folder never counts
  // Files written by the test would all carry nearly the same time, so the order of archives and
  // sources is set by hand.
  SetMtime(bk / "proj_line_v2_20240101.zip", 1700000000);
  SetMtime(bk / "old-PROJ_Line_V2.zip", 1750000000);
  SetMtime(bk / "proj_line_v10_2024.zip", 1600000000);
  // V2's files are older than its archive, V1's newer than its partial match.
  SetMtime(ws / "PROJ_Line_V2" / "main.ap17", 1690000000);
  SetMtime(ws / "PROJ_Line_V1" / "main.ap17", 1650000000);

  auto opts = AutoOptions(ws.path());
  opts.scan = true;
  auto r = Resolve(opts);
  const Entry* v2 = Find(r.project_folders, "PROJ_Line_V2");
  const Entry* v1 = Find(r.project_folders, "PROJ_Line_V1");
  const Entry* solo = Find(r.project_folders, "PROJ_Solo_V3");
  ASSERT_TRUE(v2 && v1 && solo);
  EXPECT_EQ(v2->archive_evidence, "prefix");
  EXPECT_EQ(v2->last_archive, FormatLocalRFC3339(Time::FromUnix(1700000000)));
  // The newest file, 1690000000, is older than the archive at 1700000000, so nothing has changed
  // since and the folder is not selected.
  EXPECT_EQ(v2->archive_selected, std::optional<bool>(false));
  EXPECT_TRUE(v2->scanned);
  EXPECT_EQ(v2->file_count, 1);
  EXPECT_EQ(v2->size_bytes, 4);
  EXPECT_EQ(v1->archive_evidence, "contains");
  EXPECT_TRUE(Contains(v1->warnings, "архив найден по частичному совпадению имени — проверьте"));
  // Here the file at 1650000000 is newer than the archive at 1600000000, so the folder is selected
  // even on partial evidence.
  EXPECT_EQ(v1->archive_selected, std::optional<bool>(true));
  EXPECT_EQ(solo->archive_evidence, "none");
  EXPECT_FALSE(solo->has_archive);
  EXPECT_FALSE(Contains(r.warnings, "изменения не проверялись: запустите с -scan"));

  // Without the scan a folder with an archive stays undecided.
  opts.scan = false;
  auto r2 = Resolve(opts);
  // The archive exists but no file times were read, so the choice stays absent, which differs from
  // false. In JSON it reads as null.
  EXPECT_FALSE(Find(r2.project_folders, "PROJ_Line_V2")->archive_selected.has_value());
  EXPECT_EQ(ToJson(*Find(r2.project_folders, "PROJ_Line_V2"))["archive_selected"], nullptr);
}

TEST(Resolve, MissingWorkspace) {
  TempDir root;
  auto r = Resolve(AutoOptions(root / "absent"));
  EXPECT_FALSE(r.exists);
  ASSERT_EQ(r.warnings.size(), 2u);
  // Only the start is compared, as the text after it is the detail of the failure.
  EXPECT_TRUE(r.warnings[0].starts_with("рабочая папка недоступна: ")) << r.warnings[0];
  EXPECT_EQ(r.warnings[1], "изменения не проверялись: запустите с -scan");
  // A path that exists but is a regular file must also be reported as an unavailable workspace.
  WriteFile(root / "file", "");
  auto r2 = Resolve(AutoOptions(root / "file"));
  EXPECT_EQ(r2.warnings[0], "рабочая папка недоступна: нет доступа");
}

}  // namespace
}  // namespace zandoric::roles
