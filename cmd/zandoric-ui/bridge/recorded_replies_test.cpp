// The replies the page's mock host answers with, recorded from the bridge on a small
// catalogue: one project with two archived folders, a storage holding a copy of one, a hub
// that delivered both to the storage.
// The recording is kept beside the page's tests (frontend/test/recorded_replies.json); this
// test fails when a reply's shape (its keys and the type of each value) no longer matches
// the recording, when a bound method has neither a recording nor a place in the list of
// methods still without one, and when a list or value inside a reply is recorded empty
// without a place in the list of those. ZANDORIC_RECORD_REPLIES=1 writes the recording anew.

#include <stdlib.h>

#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/catalogue.h"
#include "base/json.h"
#include "cmd/zandoric-ui/bridge/fixture_test.h"
#include "cmd/zandoric-ui/shell/back_navigation.h"
#include "cmd/zandoric-ui/shell/guides.h"
#include "cmd/zandoric-ui/shell/sessions.h"
#include "cmd/zandoric-ui/shell/windows.h"

namespace zandoric::ui::bridge {
namespace {

const fs::path kRecording = fs::path(ZANDORIC_FRONTEND_TEST_DIR) / "recorded_replies.json";

// Bound methods without a recording yet: a method leaves the list when its reply is recorded,
// and a new bound method is recorded or named here on purpose.
const std::set<std::string, std::less<>> kUnrecorded = {
    // The update server's answers: the test has no update server to ask.
    "CheckUpdate",
    "InstallUpdate",
    "SkipUpdate",
    // The eject asks UDisks2 for a removable drive; the test's storages are folders on none.
    "EjectStorage",
    // Opens a project window, a process of the window program, which this test runs none of.
    "OpenWindow",
};

// The keys a reply leaves out when they are empty, by where they sit (a method, then "." and
// a key or "[]" for the items of a list): a recording on a small catalogue lacks them, and the
// page reads them all the same. Kept in the recording under "$left_out_when_empty".
const std::vector<std::pair<std::string, std::vector<std::string>>> kLeftOutWhenEmpty = {
    {"LoadSettings",
     {"active_pinboard", "active_pages", "skipped_version", "window_width", "window_height", "window_x", "window_y"}},
    {"ListProjects[]", {"archive_level", "archive_part_size"}},
    {"OpenProject.project", {"archive_level", "archive_part_size"}},
    {"ArchiveManifest", {"machine_alias", "note_file", "part_list", "warnings"}},
    {"Delivery.archives[]", {"hub"}},
    {"AboutInfo", {"notices_path"}},
    {"ArchiveProject[]", {"excluded", "warnings"}},
    {"PullHub", {"cleanup", "warnings"}},
    {"InspectHubInbox.items[]", {"error"}},
    {"Attention.items[]", {"workspace", "deferred"}},
    {"SendSelectedCopies.items[]", {"already_present"}},
    {"SyncPendingCopies.items[]", {"already_present"}},
    {"ArchiveProject[].copies[]", {"already_present", "error", "warnings"}},
    {"PreviewArchiveExclusions[]", {"dir"}},
    {"RetryCopy", {"already_present", "error", "warnings"}},
    {"CleanupHubInbox.items[]", {"error"}},
    {"ImportTrashTemplates", {"canceled"}},  // a cancelled import's alone
    {"ArchiveManifest.file_list[]", {"part"}},
    {"JournalHistory.entries[]",
     {"kind", "action", "project", "result", "duration_ms", "numbers", "error", "process", "runs", "archives",
      "destinations", "sources", "storages", "machines"}},
};

// Lists and values inside a reply the small catalogue leaves empty, by where they sit: the
// page's mock host takes any answer there, as it cannot hold one against the program's. A
// place leaves the list when the recording gives it an item.
const std::set<std::string, std::less<>> kRecordedEmpty = {
    "ScanOrphans.kept_files",  // filled by the clean-up alone: the scan removes nothing, so keeps nothing
};

// The type of a value as the page meets it, and where two shapes differ: keys and types,
// arrays by the shape of their items together.
std::string typeOf(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

// A list's items as one shape: every item's keys, each with a filled value where one item has
// it (the items' order may differ from one recording to the next).
Json itemShape(const Json& list) {
  Json shape = Json::object();
  for (const auto& item : list) {
    if (!item.is_object()) return list[0];
    for (const auto& [k, v] : item.items()) {
      const bool empty = !shape.contains(k) || shape[k].is_null() || (shape[k].is_array() && shape[k].empty());
      if (empty) shape[k] = v;
    }
  }
  return shape;
}

void compareShape(const Json& want, const Json& got, const std::string& at, std::vector<std::string>& out) {
  if (want.is_null() || got.is_null()) return;  // an empty value in either says nothing of the type
  if (typeOf(want) != typeOf(got)) {
    out.push_back(at + ": recorded " + typeOf(want) + ", answered " + typeOf(got));
    return;
  }
  if (want.is_array()) {
    if (!want.empty() && !got.empty()) compareShape(itemShape(want), itemShape(got), at + "[]", out);
    return;
  }
  if (!want.is_object()) return;
  for (const auto& [k, v] : want.items()) {
    if (!got.contains(k))
      out.push_back(at + "." + k + ": recorded, not answered");
    else
      compareShape(v, got[k], at + "." + k, out);
  }
  for (const auto& [k, v] : got.items()) {
    if (!want.contains(k)) out.push_back(at + "." + k + ": answered, not recorded");
  }
}

// The desktop's side stays in the test's folder, set before the shell starts: no session bus
// (every folder goes to the host's default program), and the trash and the locks under the
// folder.
class RecordedRepliesTest : public BridgeTest {
 protected:
  testutil::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()};
  testutil::ScopedEnv data{"XDG_DATA_HOME", (dir / "xdg-data").string()};
  bool runtime_made = fs::create_directories(dir / "run");  // the locks' folder must be there
  testutil::ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir / "run").string()};
};

TEST_F(RecordedRepliesTest, TheRecordingMatchesTheBridge) {
  SmallCatalogueFolders();
  testutil::WriteFile(dir / "Work/PROJ_A_V1/line.sln", "");  // the folder's project marker
  Json recorded = Json::object();
  std::vector<std::string> differences;
  Json kept = Json::object();
  if (fs::exists(kRecording)) {
    auto k = JsonParse(testutil::ReadFile(kRecording));
    ASSERT_TRUE(k && k->is_object()) << kRecording;
    kept = std::move(*k);
  }
  // What a dialog answers for a method that asks one: the file or folder set for it, else the
  // report's file.
  std::map<std::string, std::string, std::less<>> answers = {{"SaveJournal", (dir / "journal.zip").string()}};
  // One call as the page makes it: its reply recorded (the first of a method) and held
  // against the kept recording.
  auto take = [&](const std::string& method, json args) -> Json {
    auto answer = answers.find(method);
    host.answer = answer != answers.end() ? answer->second : (dir / "report.html").string();
    Json env = CallMethod(*ui, method, args);
    EXPECT_EQ(env["ok"], true) << method << ": " << env.dump();
    if (recorded.contains(method)) return env["value"];
    recorded[method] = env["value"];
    if (!kept.contains(method))
      differences.push_back(method + ": no recorded reply");
    else
      compareShape(kept[method], env["value"], method, differences);
    return env["value"];
  };
  // The manifest beside an archive of ArchiveProject's reply.
  auto manifestOf = [](const Json& archived) {
    return fs::path(archived["dest_dir"].get<std::string>()) /
           (fs::path(archived["archive"].get<std::string>()).stem().string() + ".manifest.json");
  };
  Json added = take("AddWorkspace", json::array({(dir / "Work").string()}));
  ASSERT_TRUE(added.contains("project"));
  const std::string id = added["project"]["id"].get<std::string>();
  // The storage comes first, so that each archive's reply lists its copy.
  const std::string storage = take("AddStorage", json::array({id, "USB", (dir / "usb").string()}))["id"];
  std::vector<std::string> runs;
  Json first;
  for (const auto& f : added["folders"]) {
    Json a = take("ArchiveProject",
                  json::array({json{{"ref", id}, {"folder_ids", {f["id"]}}, {"out_dir", ""}, {"note", "заметка"}}}));
    runs.push_back(a[0]["run_id"].get<std::string>());
    if (first.is_null()) first = a[0];
    // The note beside the archive is deleted by hand: each copy of the set warns of it.
    auto m = JsonParse(testutil::ReadFile(manifestOf(a[0])));
    ASSERT_TRUE(m && !(*m)["note_file"].get<std::string>().empty());
    ASSERT_TRUE(fs::remove(manifestOf(a[0]).parent_path() / (*m)["note_file"].get<std::string>()));
  }
  ASSERT_EQ(runs.size(), 2u);
  take("SendSelectedCopies", json::array({id, json::array({runs[0]})}));
  take("SetHub", json::array({id, (dir / "hub").string()}));
  // A second storage whose drive has gone since: the storage check, the comparison and the
  // archives' presence warn of it.
  fs::create_directories(dir / "usb2");
  Json usb2 = CallMethod(*ui, "AddStorage", json::array({id, "USB2", (dir / "usb2").string()}));
  ASSERT_EQ(usb2["ok"], true) << usb2.dump();
  fs::remove_all(dir / "usb2");
  take("CheckStorages", json::array({id, json{{"verify", false}}}));
  const std::string binder = take("Binders", json::array())[0]["id"].get<std::string>();
  Json pages = take("PintablesByBinder", json::array({binder}));
  // The settings the page writes, with lists that give the reads below an item each.
  const json folder = added["folders"][0]["id"];
  testutil::WriteFile(dir / "Work/PROJ_A_V1/old.bak", "");  // left out by the policy's ignore mask
  OddArchiveCopies(first);                                  // which the import warns of
  StorageOnlyCopy(first, dir / "usb");                      // which the comparison offers
  const std::vector<std::pair<std::string, json>> writes = {
      {"SetProjectPolicy",
       json::array(
           {id, json{{"trash_patterns", {"*.tmp"}}, {"trash_exclude", {"keep.tmp"}}, {"ignore_patterns", {"*.bak"}}}})},
      {"SaveTrashTemplate", json::array({id, "Mine", json::array({"*.tmp"}), json::array({"keep.tmp"})})},
      {"SaveTrashRule", json::array({id, json{{"id", ""},
                                              {"action", "ignore"},
                                              {"target", "file"},
                                              {"pattern", "*.log"},
                                              {"scope", ""},
                                              {"neighbor", ""},
                                              {"priority", 0},
                                              {"enabled", true}}})},
      {"ValidateTrashMasks", json::array({json::array({"*.tmp"}), json::array()})},
      {"SetArchiveOutDir", json::array({id, (dir / "Work/0_bk_Work").string()})},
      {"SetArchiveNameMode", json::array({id, "folder"})},
      {"SetArchiveOptions", json::array({id, "normal", 0})},
      {"SetFolderProfile", json::array({id, "auto"})},
      {"SetProjectStatus", json::array({id, "dev"})},
      {"SetFolderArchiveSelected", json::array({id, folder, true})},
      {"SetHubRetention", json::array({id, json{{"enabled", false}, {"keep", 10}, {"days", 90}}})},
      {"SetStorageFlags", json::array({id, storage, json{{"enabled", true}, {"copy_enabled", true}}})},
      {"EnsureProjectArchiveFolder", json::array({id})},
      {"PreviewArchiveExclusions", json::array({json{{"ref", id}, {"folder_ids", {folder}}, {"out_dir", ""}}})},
      {"CompareStorageArchives", json::array({id})},
      {"EnqueueStorageArchives", json::array({id, json::array()})},
      {"ImportArchives", json::array({id, json{{"verify", false}}})},
      {"ScanOrphans", json::array()},
  };
  // Two more workspaces whose folders have gone since: the orphan scan and its clean-up list
  // one as a project without its folder and the other's lost folder as a folder without history.
  for (const char* name : {"Gone", "Thin"}) {
    testutil::WriteFile(dir / name / "PROJ_X_V1/x.txt", "икс");
    testutil::WriteFile(dir / name / "PROJ_Y_V1/y.txt", "игрек");
    fs::create_directories(dir / name / (std::string("0_bk_") + name));
    Json env = CallMethod(*ui, "AddWorkspace", json::array({(dir / name).string()}));
    ASSERT_EQ(env["ok"], true) << env.dump();
  }
  // Thin's first archive is deleted by hand and its manifest made to name another run: the
  // orphan scan lists the run as one whose archive is missing, and the clean-up keeps the
  // manifest that is not the run's.
  std::string parted;  // Thin's second archive, a part set with a part gone, which the restore warns of
  {
    Json thin = CallMethod(*ui, "ListProjects", json::array());
    std::string thin_id;
    for (const auto& p : thin["value"])
      if (p["title"] == "Thin") thin_id = p["id"].get<std::string>();
    Json folders = CallMethod(*ui, "Folders", json::array({thin_id}))["value"];
    Json a = CallMethod(*ui, "ArchiveProject",
                        json::array({json{{"ref", thin_id}, {"folder_ids", {folders[0]["id"]}}, {"out_dir", ""}}}));
    ASSERT_EQ(a["ok"], true) << a.dump();
    const fs::path out = fs::path(a["value"][0]["dest_dir"].get<std::string>());
    fs::remove(out / a["value"][0]["archive"].get<std::string>());
    const fs::path manifest = manifestOf(a["value"][0]);
    auto m = JsonParse(testutil::ReadFile(manifest));
    ASSERT_TRUE(m) << manifest;
    (*m)["run_id"] = "01a00000-0000-7000-8000-000000000004";
    testutil::WriteFile(manifest, m->dump(2));
    // A second archive of the folder, a part set of a file a part, whose last part is deleted
    // by hand: the restore of what is left names the part missing.
    testutil::WriteFile(dir / "Thin/PROJ_X_V1/z.txt", "зет");
    Json p = CallMethod(
        *ui, "ArchiveProject",
        json::array({json{{"ref", thin_id}, {"folder_ids", {folders[0]["id"]}}, {"out_dir", ""}, {"part_size", 1}}}));
    ASSERT_EQ(p["ok"], true) << p.dump();
    parted = p["value"][0]["run_id"].get<std::string>();
    Json parts = CallMethod(*ui, "ArchiveManifest", json::array({parted}))["value"]["part_list"];
    ASSERT_GE(parts.size(), 2u) << parts.dump();
    ASSERT_TRUE(fs::remove(out / parts.back()["name"].get<std::string>()));
    // The project window's tabs, one of a folder that goes below: the orphan scan lists it.
    ASSERT_TRUE(ui->core()->App().Projects().SaveWindow(Context::Background(), thin_id, {50, 50, 690, 530},
                                                        {"PROJ_X_V1", "PROJ_Y_V1"}, 1));
  }
  fs::remove_all(dir / "Gone");
  fs::remove_all(dir / "Thin/PROJ_Y_V1");
  for (const auto& [method, args] : writes) take(method, args);
  // An archive sent through the hub to this machine's own storage: the inbox and the pull
  // list it.
  take("PublishHub", json::array({id}));
  const Json staged = take("StageHub", json::array({id, runs[1], "vm", "USB"}));
  // Beside the delivery, a folder no run is named by, which the inbox's inspection warns of.
  const fs::path inbox = fs::path(staged["inbox_dir"].get<std::string>()).parent_path();
  fs::create_directories(inbox / "not-a-run");
  // The other archive delivered too, and both received by a pull; then a retention that keeps
  // the newest only: the inspection lists the older delivery as one to remove, and the pull
  // below removes it.
  for (const auto& [method, args] : std::vector<std::pair<std::string, json>>{
           {"StageHub", json::array({id, runs[0], "vm", "USB"})},
           {"PullHub", json::array({id})},
           {"SetHubRetention", json::array({id, json{{"enabled", true}, {"keep", 1}, {"days", 0}}})}}) {
    Json env = CallMethod(*ui, method, args);
    ASSERT_EQ(env["ok"], true) << method << ": " << env.dump();
  }
  // A machine file cut short beside this machine's, which the hub's reading warns of.
  testutil::WriteFile(inbox.parent_path().parent_path() / "machines/laptop.json", R"({"schema": )");
  // The board's edits: a second section with a page, a group holding the project.
  const json page = pages[0]["id"];
  const json group = take("AddPinboard", json::array({"Альфа", page}))["id"];
  const json binder2 = take("AddBinder", json::array({"Второй"}))["id"];
  const json page2 = take("AddPintableInBinder", json::array({binder2, "Вторая"}))["id"];
  const std::vector<std::pair<std::string, json>> edits = {
      {"RenamePinboard", json::array({group, "Альфа"})},
      {"SetPinboardComment", json::array({group, "группа"})},
      {"RenamePintable", json::array({page2, "Вторая"})},
      {"SetPintableComment", json::array({page2, "страница"})},
      {"RenameBinder", json::array({binder2, "Второй"})},
      {"SetBinderComment", json::array({binder2, "раздел"})},
      {"MoveBinder", json::array({binder2, -1})},
      {"MovePintableOrder", json::array({page2, -1})},
      {"MoveProjectToPinboard", json::array({id, group, page})},
      {"ReorderPinboards", json::array({json::array({group})})},
      {"ReorderProjects", json::array({group, json::array({id})})},
      {"ApplyArchiveOptionsToAll", json::array({"normal", 0})},
      {"RestoreArchiveRun", json::array({parted, (dir / "restored").string(), json{{"partial", true}}})},
      {"CreateBackup", json::array()},
      {"SetMenuLanguage", json::array({"ru"})},
  };
  for (const auto& [method, args] : edits) take(method, args);
  // A lock file beside the first folder's file: the open-files check names it.
  testutil::WriteFile(dir / "Work/PROJ_A_V1/~$a.docx", "");
  // A manifest whose archive has been deleted by hand: the archive folder's scan names it.
  {
    auto m = JsonParse(testutil::ReadFile(manifestOf(first)));
    ASSERT_TRUE(m);
    (*m)["archive"] = "PROJ_A_V1_gone.zip";
    testutil::WriteFile(manifestOf(first).parent_path() / "PROJ_A_V1_gone.manifest.json", m->dump(2));
  }

  // Each further method the page reads, with the arguments the page gives it.
  const std::vector<std::pair<std::string, json>> calls = {
      {"AppVersion", json::array()},
      {"Info", json::array()},
      {"LoadSettings", json::array()},
      {"CanGoBack", json::array()},
      {"ListProjects", json::array()},
      {"Pintables", json::array()},
      {"Pinboards", json::array({pages[0]["id"]})},
      {"OpenProject", json::array({id})},
      {"Folders", json::array({id})},
      {"Archives", json::array({id})},
      {"ArchiveFolder", json::array({id, json{{"verify", false}}})},
      {"ArchiveManifest", json::array({runs[0]})},
      {"ArchivePresence", json::array({id, json{{"verify", false}, {"limit", 50}}})},
      {"Delivery", json::array({id})},
      {"Copies", json::array({runs[0]})},
      {"PendingCopies", json::array({id})},
      {"PendingReceives", json::array({id})},
      // Before the synchronisation sends the pending copy, which the attention lists.
      {"Attention", json::array()},
      {"Storages", json::array({id})},
      {"InspectHubInbox", json::array({id})},
      {"PublishHub", json::array({id})},
      {"ReadHub", json::array({id})},
      {"PullHub", json::array({id})},
      {"SyncPendingCopies", json::array({id})},
      {"CheckOpenFiles", json::array({id, json::array({added["folders"][0]["id"]})})},
      {"TrashTemplates", json::array({id})},
      {"TrashRules", json::array({id})},
      {"ProjectPolicy", json::array({id})},
      {"Report", json::array({"Work", "30d"})},
      {"JournalHistory", json::array({"24h"})},
      {"SaveReportHTML", json::array({json{{"period", "30d"},
                                           {"project", "Work"},
                                           {"operation", "all"},
                                           {"result", "all"},
                                           {"machine", "all"},
                                           {"storage", "all"}}})},
      {"SaveJournal", json::array({"session", false, json::array()})},
      {"LastBackup", json::array()},
      {"BackupFolder", json::array()},
      {"AboutInfo", json::array()},
  };
  for (const auto& [method, args] : calls) take(method, args);
  // What removes from the catalogue comes after the reads.
  const std::vector<std::pair<std::string, json>> removals = {
      {"DeleteTrashRule", json::array({id, recorded["SaveTrashRule"]["id"]})},
      {"DeleteTrashTemplate", json::array({id, recorded["SaveTrashTemplate"]["id"]})},
      {"CancelPendingCopies", json::array({id})},
      {"DeletePintable", json::array({page2})},
      {"DeleteBinder", json::array({binder2})},
      {"DeletePinboard", json::array({group})},
      {"CleanupOrphans", json::array()},
  };
  for (const auto& [method, args] : removals) take(method, args);

  // ---- The desktop's own methods: the host's dialogs, opener and clipboard, the guides and
  // the back navigation, over the catalogue as the reads left it. ----
  host.docs = {{"index.html", "<p>index</p>"}};
  testutil::WriteFile(dir / "bin/THIRD_PARTY_NOTICES.md", "notices");
  ui->guides().SetExecutableDirForTest(dir / "bin");
  ui->back().SetLastWindowPathForTest(dir / "last-window");
  testutil::WriteFile(ui->logPath(), "");  // the log the program writes as it runs
  const std::string archive = (fs::path(first["dest_dir"].get<std::string>()) / first["archive"].get<std::string>());
  answers["PickFolder"] = (dir / "Work").string();
  answers["PickRestoreFolder"] = (dir / "restored").string();
  answers["PickBackupFile"] = recorded["CreateBackup"]["path"];
  answers["ExportTrashTemplates"] = answers["ImportTrashTemplates"] = (dir / "templates.json").string();
  answers["SaveJournalHTML"] = (dir / "journal.html").string();
  // Two templates go out; one of them is deleted before they come back, so the import takes
  // one and skips the other.
  Call("SaveTrashTemplate", json::array({id, "Свой", json::array({"*.tmp"}), json::array()}));
  const json gone = Call("SaveTrashTemplate", json::array({id, "Старый", json::array({"*.old"}), json::array()}))["id"];
  const std::vector<std::pair<std::string, json>> desktop = {
      {"Trace", json::array({"page trace"})},
      {"MainWindowActivated", json::array()},
      {"GoBack", json::array()},
      {"SaveSettings", json::array({recorded["LoadSettings"]})},
      {"CopyText", json::array({archive})},
      {"OpenLog", json::array()},
      {"OpenDataFolder", json::array()},
      {"OpenNotices", json::array()},
      {"OpenDoc", json::array({"index"})},
      {"OpenBackupsFolder", json::array()},
      {"OpenArchiveFolder", json::array({archive})},
      {"ShowArchiveInFolder", json::array({archive})},
      {"PickFolder", json::array({""})},
      {"PickRestoreFolder", json::array()},
      {"PickBackupFile", json::array()},
      {"ExportTrashTemplates", json::array({id})},
      {"DeleteTrashTemplate", json::array({id, gone})},
      {"ImportTrashTemplates", json::array({id})},
      {"SaveJournalHTML", json::array({"24h"})},
      {"CheckArchiveTarget", json::array({id, (dir / "Work/0_bk_Work").string()})},
  };
  for (const auto& [method, args] : desktop) take(method, args);
  // Files of a mail-sized part each, left sparse: the plan of stored parts, each file in a part
  // of its own, warns of more than twenty; the small files together fill a part with more
  // names than it lists. The second folder is away meanwhile, and its plan fails.
  for (int i = 0; i < 21; ++i) {
    const fs::path big = dir / "Work/PROJ_A_V1/big" / ("part" + std::to_string(i) + ".bin");
    testutil::WriteFile(big, "");
    fs::resize_file(big, 9437184);
    testutil::WriteFile(dir / "Work/PROJ_A_V1/small" / (std::to_string(i) + ".txt"), "s");
  }
  fs::rename(dir / "Work/PROJ_B_V1", dir / "PROJ_B_V1.away");
  take("PreviewParts",
       json::array({id, json::array({folder, added["folders"][1]["id"]}), "store", 9437184, json::array()}));
  fs::rename(dir / "PROJ_B_V1.away", dir / "Work/PROJ_B_V1");
  fs::remove_all(dir / "Work/PROJ_A_V1/big");
  fs::remove_all(dir / "Work/PROJ_A_V1/small");
  // A page made outside any section, then moved into a new one.
  const json page3 = take("AddPintable", json::array({"Третья"}))["id"];
  take("MovePintableToBinder", json::array({page3, Call("AddBinder", json::array({"Третий"}))["id"]}));

  // ---- The trash's quarantines: a file the policy's mask takes, archived with its quarantine
  // kept; one run's quarantine is kept again and then recycled into the test's trash, the
  // other's is put back. ----
  auto quarantined = [&] {
    testutil::WriteFile(dir / "Work/PROJ_A_V1/scratch.tmp", "tmp");
    Json a = Call("ArchiveProject",
                  json::array({json{{"ref", id}, {"folder_ids", {folder}}, {"out_dir", ""}, {"trash_keep", true}}}));
    return a[0]["run_id"].get<std::string>();
  };
  testutil::WriteFile(dir / "Work/PROJ_A_V1/scratch.tmp", "tmp");  // what the preview lists
  take("PreviewTrash", json::array({id, json::array({folder}), json::array({"*.tmp"}), json::array()}));
  const std::string recycled = quarantined();
  take("PendingTrash", json::array({id}));
  take("KeepTrash", json::array({recycled}));
  take("RetryTrash", json::array({recycled}));
  take("RestoreTrash", json::array({quarantined()}));

  // ---- The storage's receives, the hub's inbox and a retried copy. A second archive only the
  // storage holds is queued too, and its file is gone from the drive by the time the queue
  // runs: the first is pulled at once (the import after it warns of the archive folder's odd
  // copies), the queue finds it received and fails the second. The first archive is also
  // delivered through the hub, and the inbox keeps the newer of its two deliveries. ----
  StorageOnlyCopy(first, dir / "usb", "e", "01a00000-0000-7000-8000-000000000004");
  Call("EnqueueStorageArchives", json::array({id, json::array()}));
  fs::remove(dir / "usb" / (fs::path(first["archive"].get<std::string>()).stem().string() + "_e.zip"));
  // The retention is off while the new delivery is pulled, so that the clean-up below has one
  // to remove.
  Call("SetHubRetention", json::array({id, json{{"enabled", false}, {"keep", 1}, {"days", 0}}}));
  Call("StageHub", json::array({id, runs[0], "vm", "USB"}));
  Call("PullHub", json::array({id}));
  Call("SetHubRetention", json::array({id, json{{"enabled", true}, {"keep", 1}, {"days", 0}}}));
  const json receive = recorded["PendingReceives"][0]["run_id"];
  const std::vector<std::pair<std::string, json>> deliveries = {
      {"RetryCopy", json::array({recorded["Copies"][0]["id"]})},
      {"PullStorageArchives", json::array({id, json::array({receive})})},
      {"ProcessStorageReceivesWithProgress", json::array({id})},
      {"RetryStorageReceives", json::array({id})},
      {"ProcessStorageReceives", json::array({id})},
      {"ClearFinishedStorageReceives", json::array({id})},
      {"RetryStorageReceives", json::array({id})},
      {"CancelStorageReceives", json::array({id})},
      {"CleanupHubInbox", json::array({id})},
  };
  for (const auto& [method, args] : deliveries) take(method, args);

  // ---- A saved session of two windows, the second of a project whose folder has gone since:
  // its restore reports that one missing and the first failed, as this test has no window
  // program beside it. ----
  {
    testutil::WriteFile(dir / "Spare/PROJ_S_V1/s.txt", "эс");
    const json spare = Call("AddWorkspace", json::array({(dir / "Spare").string()}))["project"]["id"];
    ui->sessions().captureSession({{id, {10, 20, 810, 620}, true}, {spare.get<std::string>(), {}, false}});
    fs::remove_all(dir / "Spare");
    ASSERT_TRUE(ui->core()->App().Board().MarkStartupSession(Context::Background()));
  }
  const json saved = Call("Sessions")["sessions"][0]["id"];
  const std::vector<std::pair<std::string, json>> sessions = {
      {"OpenSessionWithMode", json::array({saved, "alongside"})},
      {"OpenSession", json::array({saved})},
      {"RestoreLastSessionWithMode", json::array({"alongside"})},
      {"RestoreLastSession", json::array()},
      {"SetSessionPinned", json::array({saved, true})},
      {"RenameSession", json::array({saved, "Вечер"})},
      {"DeleteSession", json::array({saved})},
  };
  for (const auto& [method, args] : sessions) take(method, args);

  // ---- What removes or replaces, last: the project's folder bound anew where it is, the
  // gone drive's storage removed, the record of an archive deleted by hand, the project, then
  // the catalogue put back from its backup and the busy close approved. ----
  answers["RebindProjectFolder"] = (dir / "Work").string();
  Json by_hand = Call("ArchiveProject", json::array({json{{"ref", id}, {"folder_ids", {folder}}, {"out_dir", ""}}}))[0];
  fs::remove(fs::path(by_hand["dest_dir"].get<std::string>()) / by_hand["archive"].get<std::string>());
  // The synchronisation skips that archive, and says so.
  take("SyncAll",
       json::array({id, json{{"verify", false}, {"run_ids", json::array()}, {"storage_ids", json::array()}}}));
  const std::vector<std::pair<std::string, json>> endings = {
      {"RebindProjectFolder", json::array({id})},
      {"RemoveStorage", json::array({id, usb2["value"]["id"]})},
      {"DeleteArchiveRecord", json::array({id, by_hand["run_id"]})},
      {"DeleteProject", json::array({id})},
      {"RestoreBackup", json::array({recorded["CreateBackup"]["path"]})},
      {"ApproveCloseBusy", json::array()},
  };
  for (const auto& [method, args] : endings) take(method, args);
  // The replies about project windows, which the test's host runs none of: the program's own
  // views of two windows and a saved session, as its methods answer them.
  auto view = [&](const std::string& method, Json value) {
    recorded[method] = std::move(value);
    if (!kept.contains(method))
      differences.push_back(method + ": no recorded reply");
    else
      compareShape(kept[method], recorded[method], method, differences);
  };
  for (const char* method : {"ArrangeWindows", "MinimizeAllWindows", "CloseAllWindows"})
    view(method, ToJson(ArrangeResult{2, false}));
  view("OpenWindows", ToJson(std::optional<std::vector<OpenWindowView>>(
                          {{id, "Work", (dir / "Work").string(), pages[0]["id"], "Основная", 0, 4242}})));
  app::SessionSummary session{"s1", "Утро", Time(), 1, 0, {"Work"}, false, false};
  view("Sessions", ToJson(SessionsView{{session}, ""}));
  // Every list and value inside a reply holds an item in some reply of the method, or is named
  // in kRecordedEmpty (a method's whole reply of null is what it answers).
  std::set<std::string, std::less<>> empty;
  std::set<std::string, std::less<>> filled;
  std::function<void(const Json&, const std::string&)> walk = [&](const Json& v, const std::string& at) {
    if (v.is_null() || (v.is_array() && v.empty()))
      empty.insert(at);
    else
      filled.insert(at);
    if (v.is_array())
      for (const auto& item : v) walk(item, at + "[]");
    if (v.is_object())
      for (const auto& [k, item] : v.items()) walk(item, at + "." + k);
  };
  for (const auto& [method, reply] : recorded.items()) walk(reply, method);
  for (const auto& at : empty) {
    if (filled.contains(at) || (recorded.contains(at) && recorded[at].is_null())) continue;
    EXPECT_TRUE(kRecordedEmpty.contains(at)) << at << ": empty in the recording and not named in kRecordedEmpty";
  }
  for (const auto& at : kRecordedEmpty)
    EXPECT_TRUE(empty.contains(at) && !filled.contains(at)) << at << ": named in kRecordedEmpty, recorded with an item";
  recorded["$recorded_empty"] = Json(std::vector<std::string>(kRecordedEmpty.begin(), kRecordedEmpty.end()));
  Json optional = Json::object();
  for (const auto& [at, keys] : kLeftOutWhenEmpty) optional[at] = keys;
  recorded["$left_out_when_empty"] = optional;
  const char* record = std::getenv("ZANDORIC_RECORD_REPLIES");
  if (record && std::string_view(record) == "1") {
    // The test's own folder reads as a user's home in the recording.
    std::string text = recorded.dump(2) + "\n";
    const std::string tmp = dir.path().string();
    for (size_t at = text.find(tmp); at != std::string::npos; at = text.find(tmp, at))
      text.replace(at, tmp.size(), "/home/user");
    testutil::WriteFile(kRecording, text);
    return;
  }
  EXPECT_TRUE(differences.empty()) << "the page's recorded replies differ from the bridge (ZANDORIC_RECORD_REPLIES=1 "
                                      "records them anew):\n"
                                   << [&] {
                                        std::string s;
                                        for (const auto& d : differences) s += "  " + d + "\n";
                                        return s;
                                      }();
  // Every bound method is recorded or named as still without a recording; the list names
  // bound methods only.
  std::set<std::string, std::less<>> have;
  for (const auto& [method, reply] : recorded.items()) have.insert(method);
  for (const auto& row : Methods().Rows()) {
    if (row.name.starts_with("Test")) continue;  // registered by other tests of this program
    EXPECT_TRUE(have.contains(row.name) || kUnrecorded.contains(row.name)) << row.name << " has no recorded reply";
  }
  for (const auto& name : kUnrecorded) {
    EXPECT_TRUE(Methods().contains(name)) << name << " is not a bound method";
    EXPECT_FALSE(have.contains(name)) << name << " is recorded";
  }
}

}  // namespace
}  // namespace zandoric::ui::bridge
