#include "roles/roles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>

#include "testing/testutil.h"

namespace zandoric::roles {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;
using testutil::WriteFile;

Options AutoOptions(const fs::path& ws) {
  Options o;
  o.Workspace = ws.string();
  o.Profile = "auto";
  o.ProjectPatterns = {"PROJ_*"};
  o.BackupPatterns = {"0_bk_*"};
  o.DocsPatterns = {"*_DOC*"};
  o.Markers = {"*.ap*", "*.sln"};
  o.MarkerDepth = 1;
  return o;
}

std::vector<std::string> Names(const std::vector<Entry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.Name);
  return out;
}

const Entry* Find(const std::vector<Entry>& es, const std::string& name) {
  for (const auto& e : es) {
    if (e.Name == name) return &e;
  }
  return nullptr;
}

void SetMtime(const fs::path& p, time_t sec) {
  struct timeval tv[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(utimes(p.c_str(), tv), 0);
}

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(ParseVersion, Forms) {
  struct Case {
    std::string name, version;
    std::pair<int, int> rank;
  } cases[] = {
      {"Line_v1r02", "V01R2", {1, 2}},  {"Press V003", "V03", {3, 0}},
      {"A-V123", "V123", {123, 0}},     {"PROJ_Line_V10R1", "V10R1", {10, 1}},
      {"Line.V2-R3", "V02R3", {2, 3}},  {"LineV2", "", {-1, -1}},
      {"PROJ_Misc", "", {-1, -1}},      {"x_V1_V2", "V01", {1, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseVersion(c.name), c.version) << c.name;
    EXPECT_EQ(versionRank(c.name), c.rank) << c.name;
  }
}

TEST(Resolve, ProjectOrderVersionsAndWarnings) {
  TempDir ws;
  for (const char* d : {"PROJ_Line_V2", "PROJ_Line_V10R1", "PROJ_Line_V10", "PROJ_Misc",
                        "PROJ_Copy_v02", ".git", "~tmp", "Notes_DOC"}) {
    fs::create_directories(ws / d);
  }
  WriteFile(ws / "PROJ_Line_V2" / "line.ap17", "x");
  WriteFile(ws / "loose.txt", "not a folder");
  auto r = Resolve(AutoOptions(ws.path()));
  ASSERT_TRUE(r.Exists);
  EXPECT_EQ(Names(r.ProjectFolders),
            (std::vector<std::string>{"PROJ_Line_V10R1", "PROJ_Line_V10", "PROJ_Copy_v02",
                                      "PROJ_Line_V2", "PROJ_Misc"}));
  const Entry* misc = Find(r.ProjectFolders, "PROJ_Misc");
  ASSERT_NE(misc, nullptr);
  EXPECT_EQ(misc->Reason, "proj_prefix");
  EXPECT_TRUE(Contains(misc->Warnings, "версия не распознана в имени папки"));
  EXPECT_TRUE(Contains(misc->Warnings, "маркеры проекта не найдены"));
  EXPECT_TRUE(Contains(r.Warnings, "версия не распознана: PROJ_Misc"));
  // The listing is in name order, so PROJ_Copy_v02 is the first to claim V02.
  const Entry* dup = Find(r.ProjectFolders, "PROJ_Line_V2");
  EXPECT_TRUE(Contains(dup->Warnings, "версия V02 уже встречалась в PROJ_Copy_v02"));
  EXPECT_TRUE(Contains(r.Warnings, "дубликат версии V02: PROJ_Copy_v02 и PROJ_Line_V2"));
  EXPECT_EQ(dup->Markers, std::vector<std::string>{"line.ap17"});
  EXPECT_EQ(Names(r.Docs), std::vector<std::string>{"Notes_DOC"});
  EXPECT_TRUE(r.Other.empty());
  EXPECT_FALSE(r.Backup);
  EXPECT_TRUE(Contains(r.Warnings, "папка архивов не найдена ни по одному шаблону"));
  EXPECT_EQ(r.Warnings.back(), "изменения не проверялись: запустите с -scan");
  EXPECT_TRUE(r.Notes.empty());
  // Never decided by an archive: selected.
  EXPECT_EQ(misc->ArchiveSelected, std::optional<bool>(true));
}

TEST(Resolve, BackupFolderChoice) {
  TempDir root;
  fs::path ws = root / "Work";
  fs::create_directories(ws / "0_bk_Alpha");
  fs::create_directories(ws / "0_BK_work");
  fs::create_directories(ws / "PROJ_A_V1");
  auto r = Resolve(AutoOptions(ws));
  ASSERT_TRUE(r.Backup);
  EXPECT_EQ(r.Backup->Name, "0_BK_work");
  EXPECT_EQ(r.BackupCandidates, (std::vector<std::string>{"0_BK_work", "0_bk_Alpha"}));
  EXPECT_TRUE(Contains(r.Warnings, "найдено несколько папок архивов, выбрана 0_BK_work"));
  // A trailing slash does not hide the workspace folder's name.
  EXPECT_EQ(Resolve(AutoOptions(ws.string() + "/")).Backup->Name, "0_BK_work");
}

TEST(Resolve, MarkersContainersAndOther) {
  TempDir ws;
  fs::create_directories(ws / "Station_V03");
  fs::create_directories(ws / "Cell_V04" / "src");
  WriteFile(ws / "Cell_V04" / "src" / "cell.sln", "");
  fs::create_directories(ws / "Deep_V05" / "a" / "b");
  WriteFile(ws / "Deep_V05" / "a" / "b" / "deep.sln", "");
  fs::create_directories(ws / "Archive" / "PROJ_X");
  fs::create_directories(ws / "Misc");
  auto r = Resolve(AutoOptions(ws.path()));
  const Entry* cell = Find(r.ProjectFolders, "Cell_V04");
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->Reason, "markers");
  EXPECT_EQ(cell->Version, "V04");
  EXPECT_EQ(cell->Markers, std::vector<std::string>{"cell.sln"});
  EXPECT_TRUE(cell->Warnings.empty());
  struct Want {
    std::string name, reason;
  } others[] = {{"Archive", "container"},
                {"Deep_V05", "no_markers"},  // the marker lies two levels down
                {"Misc", "no_version"},
                {"Station_V03", "no_markers"}};
  ASSERT_EQ(r.Other.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.Other[i].Name, others[i].name);
    EXPECT_EQ(r.Other[i].Kind, "other");
    EXPECT_EQ(r.Other[i].Reason, others[i].reason);
  }
}

TEST(Resolve, GenericProfileStillAttachesEvidence) {
  TempDir ws;
  fs::create_directories(ws / "0_bk_x");
  fs::create_directories(ws / "Anything");
  fs::create_directories(ws / "Other_V1");
  WriteFile(ws / "0_bk_x" / "anything_2024.zip", "z");
  auto opts = AutoOptions(ws.path());
  opts.Profile = "generic";
  auto r = Resolve(opts);
  EXPECT_EQ(Names(r.ProjectFolders), (std::vector<std::string>{"Other_V1", "Anything"}));
  for (const auto& e : r.ProjectFolders) {
    EXPECT_EQ(e.Reason, "generic");
    EXPECT_TRUE(e.Warnings.empty()) << e.Name;
    EXPECT_TRUE(e.Markers.empty());
  }
  EXPECT_EQ(Find(r.ProjectFolders, "Anything")->ArchiveEvidence, "prefix");
  EXPECT_EQ(Find(r.ProjectFolders, "Other_V1")->ArchiveEvidence, "none");
  EXPECT_EQ(r.Notes.size(), 1u);
}

TEST(Resolve, ArchiveEvidenceAndSelection) {
  TempDir ws;
  fs::create_directories(ws / "0_bk_w");
  for (const char* d : {"PROJ_Line_V2", "PROJ_Line_V1", "PROJ_Solo_V3"}) {
    fs::create_directories(ws / d);
    WriteFile(ws / d / "main.ap17", "data");
  }
  const fs::path bk = ws / "0_bk_w";
  WriteFile(bk / "proj_line_v2_20240101.zip", "z");
  WriteFile(bk / "old-PROJ_Line_V2.zip", "z");
  WriteFile(bk / "proj_line_v10_2024.zip", "z");
  fs::create_directories(bk / "PROJ_Solo_V3_dir.zip");  // a folder never counts
  SetMtime(bk / "proj_line_v2_20240101.zip", 1700000000);
  SetMtime(bk / "old-PROJ_Line_V2.zip", 1750000000);
  SetMtime(bk / "proj_line_v10_2024.zip", 1600000000);
  // V2's files are older than its archive, V1's newer than its partial match.
  SetMtime(ws / "PROJ_Line_V2" / "main.ap17", 1690000000);
  SetMtime(ws / "PROJ_Line_V1" / "main.ap17", 1650000000);

  auto opts = AutoOptions(ws.path());
  opts.Scan = true;
  auto r = Resolve(opts);
  const Entry* v2 = Find(r.ProjectFolders, "PROJ_Line_V2");
  const Entry* v1 = Find(r.ProjectFolders, "PROJ_Line_V1");
  const Entry* solo = Find(r.ProjectFolders, "PROJ_Solo_V3");
  ASSERT_TRUE(v2 && v1 && solo);
  EXPECT_EQ(v2->ArchiveEvidence, "prefix");
  EXPECT_EQ(v2->LastArchive, FormatLocalRFC3339(Time::FromUnix(1700000000)));
  EXPECT_EQ(v2->ArchiveSelected, std::optional<bool>(false));
  EXPECT_TRUE(v2->Scanned);
  EXPECT_EQ(v2->FileCount, 1);
  EXPECT_EQ(v2->SizeBytes, 4);
  EXPECT_EQ(v1->ArchiveEvidence, "contains");
  EXPECT_TRUE(Contains(v1->Warnings, "архив найден по частичному совпадению имени — проверьте"));
  EXPECT_EQ(v1->ArchiveSelected, std::optional<bool>(true));
  EXPECT_EQ(solo->ArchiveEvidence, "none");
  EXPECT_FALSE(solo->HasArchive);
  EXPECT_FALSE(Contains(r.Warnings, "изменения не проверялись: запустите с -scan"));

  // Without the scan a folder with an archive stays undecided.
  opts.Scan = false;
  auto r2 = Resolve(opts);
  EXPECT_FALSE(Find(r2.ProjectFolders, "PROJ_Line_V2")->ArchiveSelected.has_value());
  EXPECT_EQ(ToJson(*Find(r2.ProjectFolders, "PROJ_Line_V2"))["archive_selected"], nullptr);
}

TEST(Resolve, MissingWorkspace) {
  TempDir root;
  auto r = Resolve(AutoOptions(root / "absent"));
  EXPECT_FALSE(r.Exists);
  ASSERT_EQ(r.Warnings.size(), 2u);
  EXPECT_TRUE(r.Warnings[0].starts_with("рабочая папка недоступна: ")) << r.Warnings[0];
  EXPECT_EQ(r.Warnings[1], "изменения не проверялись: запустите с -scan");
  WriteFile(root / "file", "");
  auto r2 = Resolve(AutoOptions(root / "file"));
  EXPECT_EQ(r2.Warnings[0], "рабочая папка недоступна: нет доступа");
}

}  // namespace
}  // namespace zandoric::roles
