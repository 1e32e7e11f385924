// The program's own texts the page shows, as the program makes them: the errors of bound calls
// driven into failure on a small catalogue, the warnings of their replies and the exported
// error sentinels a call can end in. They are kept beside the page's tests
// (frontend/test/program_texts.json), where each is run through the page's translator; this
// test fails when the program's texts no longer match the recording.
// ZANDORIC_RECORD_TEXTS=1 writes the recording anew.

#include <stdlib.h>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/probe.h"
#include "base/json.h"
#include "cmd/zandoric-ui/bridge/fixture_test.h"
#include "cmd/zandoric-ui/shell/seam.h"
#include "fsops/quarantine.h"
#include "fsops/recycle.h"
#include "fsops/restore.h"
#include "store/project_records.h"

namespace zandoric::ui::bridge {
namespace {

// The directory is a macro that the build has to define. The same path is read for the comparison
// and overwritten when the test records.
const fs::path kRecording = fs::path(ZANDORIC_FRONTEND_TEST_DIR) / "program_texts.json";

class ProgramTextsTest : public BridgeTest {};

// One catalogue serves the whole case and the calls build on each other: a failure often needs the
// state an earlier line left, so moving a line can change which error is recorded, or turn it into
// a success. The order of the calls is also the order of the entries in the recording.
TEST_F(ProgramTextsTest, TheRecordingHoldsTheProgramsTexts) {
  SmallCatalogueFolders();
  fs::create_directories(dir / "full");
  testutil::WriteFile(dir / "full/x.txt", "x");
  testutil::WriteFile(dir / "file.txt", "x");
  Json texts = Json::array();
  // A text is dropped only when both its place and its wording are already kept. The same wording
  // under another place stays as an entry of its own.
  auto keep = [&](const std::string& where, const std::string& text) {
    Json t{{"where", where}, {"text", text}};
    if (std::find(texts.begin(), texts.end(), t) == texts.end()) texts.push_back(std::move(t));
  };
  // A call the case drives into failure: its error is the text.
  auto fail = [&](const std::string& where, const std::string& method, json args) {
    // CallMethod gives the whole envelope, with "ok" and "error", where the replies of Call are
    // read as plain results. A call that succeeds against expectation fails the test but does not
    // stop it, and adds no entry.
    Json env = CallMethod(*ui, method, args);
    EXPECT_EQ(env["ok"], false) << where << ": " << env.dump();
    if (env["ok"] == false) keep(where, env.value("error", ""));
  };

  Json added = Call("AddWorkspace", json::array({(dir / "Work").string()}));
  for (const auto& w : added["warnings"]) keep("AddWorkspace: a warning", w.get<std::string>());
  const std::string id = added["project"]["id"].get<std::string>();
  const json folder = added["folders"][0]["id"];
  // This archive run is the material for much that follows: its id, its folder and its archive's
  // name are used for restores, for the odd copies and for the replacements at the end.
  Json run = Call("ArchiveProject", json::array({json{{"ref", id}, {"folder_ids", {folder}}, {"out_dir", ""}}}));
  const std::string run_id = run[0]["run_id"].get<std::string>();
  // The catalogue's first section and its first page. The refusals to delete "the last" section
  // and page further down count on nothing being added beside them.
  const std::string binder = Call("Binders")[0]["id"].get<std::string>();
  const std::string page = Call("PintablesByBinder", json::array({binder}))[0]["id"].get<std::string>();

  // These hub calls must come before the SetHub that succeeds further down, as their error is that
  // of a project with no hub path yet.
  fail("PublishHub without a hub path", "PublishHub", {id});
  fail("ReadHub without a hub path", "ReadHub", {id});
  fail("PullHub without a hub path", "PullHub", {id});
  fail("StageHub without a hub path", "StageHub", {id, run_id, "PC2", "USB"});
  fail("InspectHubInbox without a hub path", "InspectHubInbox", {id});
  fail("OpenProject of an unknown project", "OpenProject", {"Nowhere"});
  fail("RebindProjectFolder of an unknown project", "RebindProjectFolder", {"Nowhere"});
  fail("DeleteArchiveRecord of an unknown run", "DeleteArchiveRecord", {id, "r-unknown"});
  fail("RestoreArchiveRun of an unknown run", "RestoreArchiveRun",
       {"r-unknown", (dir / "out").string(), json::object()});
  fail("RestoreArchiveRun onto a file", "RestoreArchiveRun", {run_id, (dir / "file.txt").string(), json::object()});
  fail("ArchiveManifest of an unknown run", "ArchiveManifest", {"r-unknown"});
  fail("AddStorage without a name", "AddStorage", {id, "", ""});
  fail("AddStorage on a relative path", "AddStorage", {id, "USB", "usb"});
  // This one has to succeed: the next line adds the same path under another name, and SetHub is
  // later refused on it.
  Call("AddStorage", json::array({id, "USB", (dir / "usb").string()}));
  fail("AddStorage on a path already added", "AddStorage", {id, "USB2", (dir / "usb").string()});
  fail("SendSelectedCopies with nothing chosen", "SendSelectedCopies", {id, json::array()});
  fail("RetryCopy of an unknown copy", "RetryCopy", {"c-unknown"});
  fail("SetArchiveNameMode to an unknown mode", "SetArchiveNameMode", {id, "odd"});
  fail("SetProjectStatus to an unknown status", "SetProjectStatus", {id, "odd"});
  fail("SetFolderProfile to an unknown profile", "SetFolderProfile", {id, "odd"});
  fail("SetArchiveOptions with an unknown level", "SetArchiveOptions", {id, "odd", 0});
  fail("SetArchiveOptions with a negative part size", "SetArchiveOptions", {id, "normal", -1});
  fail("SetArchiveOutDir on a relative path", "SetArchiveOutDir", {id, "out"});
  // The setting itself is accepted although the folder lies inside the project; the refusal is
  // expected only when the archive run below starts. That request leaves its own out_dir empty, so
  // the path can only come from here.
  Call("SetArchiveOutDir", json::array({id, (dir / "Work/PROJ_A_V1").string()}));
  fail("ArchiveProject into a folder inside the project", "ArchiveProject",
       {json{{"ref", id}, {"folder_ids", {folder}}, {"out_dir", ""}}});
  // The bad folder is taken back so that it cannot be the reason the next runs fail.
  Call("SetArchiveOutDir", json::array({id, ""}));
  // For the "no folder chosen" error the request's empty folder_ids is not enough; the project's
  // two folders are deselected as well.
  Call("SetFolderArchiveSelected", json::array({id, added["folders"][0]["id"], false}));
  Call("SetFolderArchiveSelected", json::array({id, added["folders"][1]["id"], false}));
  fail("ArchiveProject with no folder chosen", "ArchiveProject",
       {json{{"ref", id}, {"folder_ids", json::array()}, {"out_dir", ""}}});
  fail("ArchiveProject of an unknown project", "ArchiveProject",
       {json{{"ref", "Nowhere"}, {"folder_ids", json::array()}, {"out_dir", ""}}});
  fail("AddBinder without a name", "AddBinder", {""});
  // The name has 41 characters, and the same length is used for pages and groups below. If the
  // program came to accept it, each of these calls would succeed and be reported.
  fail("AddBinder with a long name", "AddBinder", {std::string(41, 'x')});
  fail("DeleteBinder of the last section", "DeleteBinder", {binder});
  fail("RenameBinder of an unknown section", "RenameBinder", {"b-unknown", "X"});
  fail("AddPintableInBinder without a name", "AddPintableInBinder", {binder, ""});
  fail("AddPintableInBinder with a long name", "AddPintableInBinder", {binder, std::string(41, 'x')});
  fail("DeletePintable of the last page", "DeletePintable", {page});
  fail("AddPinboard without a name", "AddPinboard", {"", page});
  fail("AddPinboard with a long name", "AddPinboard", {std::string(41, 'x'), page});
  fail("RenamePinboard of an unknown group", "RenamePinboard", {"g-unknown", "X"});
  fail("MoveProjectToPinboard to an unknown group", "MoveProjectToPinboard", {id, "g-unknown", page});
  // The three retention requests differ in one number at a time: 100000 kept with no age, then 0
  // and 0, then none kept with an age of 100000 days.
  fail("SetHubRetention with too many kept", "SetHubRetention",
       {id, json{{"enabled", true}, {"keep", 100000}, {"days", 0}}});
  fail("SetHubRetention with neither count nor age", "SetHubRetention",
       {id, json{{"enabled", true}, {"keep", 0}, {"days", 0}}});
  fail("SetHubRetention with too long an age", "SetHubRetention",
       {id, json{{"enabled", true}, {"keep", 0}, {"days", 100000}}});
  fail("SaveTrashTemplate without a name", "SaveTrashTemplate", {id, "", json::array({"*.tmp"}), json::array()});
  fail("SaveTrashTemplate without patterns", "SaveTrashTemplate", {id, "Mine", json::array(), json::array()});
  fail("DeleteTrashRule of an unknown rule", "DeleteTrashRule", {id, "t-unknown"});
  fail("KeepTrash of a run without quarantine", "KeepTrash", {run_id});
  fail("RestoreTrash of an unknown run", "RestoreTrash", {"r-unknown"});
  fail("EjectStorage without a path", "EjectStorage", {""});
  // Here the calls succeed and the texts are the warnings in the reply, once for a target that
  // does not exist and once for one that is a file.
  for (const std::string& target : {(dir / "absent").string(), (dir / "file.txt").string()}) {
    Json checked = Call("CheckArchiveTarget", json::array({id, target}));
    for (const auto& w : checked["warnings"]) keep("CheckArchiveTarget: a warning", w.get<std::string>());
  }
  // The restore of an archive into a given folder, as the command line and the worker make it.
  const fs::path archive = fs::path(run[0]["dest_dir"].get<std::string>()) / run[0]["archive"].get<std::string>();
  // One target is a folder that already holds x.txt, the other is a file; the restore has to
  // refuse both. Both go under the same place, so equal wordings would leave one entry.
  for (const fs::path& target : {dir / "full", dir / "file.txt"}) {
    auto restored = fsops::Restore(Context::Background(), archive, target, {});
    EXPECT_FALSE(restored) << target;
    if (!restored) keep("a restore into a given folder", restored.error().Text());
  }
  fail("AddWorkspace of a missing folder", "AddWorkspace", {(dir / "Missing").string()});
  // Work was added at the very start, which is what makes this a duplicate.
  fail("AddWorkspace of a folder already added", "AddWorkspace", {(dir / "Work").string()});
  fail("SetHub on the storage's path", "SetHub", {id, (dir / "usb").string()});
  // From here on the project has a hub path. The StageHub calls below thus fail for their own
  // reasons, the missing or unpublished machine, and not for the lack of a hub.
  Call("SetHub", json::array({id, (dir / "hub").string()}));
  fail("StageHub without a target machine", "StageHub", {id, run_id, "", ""});
  fail("StageHub to a machine not published", "StageHub", {id, run_id, "PC2", "USB"});
  fail("AddStorage on the hub's path", "AddStorage", {id, "Hub", (dir / "hub").string()});
  fail("RenameSession of an unknown session", "RenameSession", {"s-unknown", "X"});
  fail("OpenDoc of an unknown page", "OpenDoc", {"nowhere"});
  fail("RetryTrash of an unknown run", "RetryTrash", {"r-unknown"});
  fail("DeleteProject of an unknown project", "DeleteProject", {"Nowhere"});
  fail("MovePintableToBinder of an unknown page", "MovePintableToBinder", {"p-unknown", binder});
  // The mask opens a bracket and never closes it.
  fail("ValidateTrashMasks with a bad mask", "ValidateTrashMasks", {json::array({"[a"}), json::array()});
  // The run is a real one, so the empty target is what is left to refuse.
  fail("RestoreArchiveRun without a target", "RestoreArchiveRun", {run_id, "", json::object()});

  // The reason the open-files check gives for a lock file before an archive run.
  testutil::WriteFile(dir / "Work/PROJ_A_V1/~$a.docx", "");
  Json open = Call("CheckOpenFiles", json::array({id, json::array({folder})}));
  for (const auto& f : open["files"]) keep("CheckOpenFiles: a reason", f["reason"].get<std::string>());
  // No call is made for this text; it is taken straight from its constant.
  keep("the close-busy event: a reason", kBusyReason);
  // Foreign files beside the archives, in the archive folder and the storage, and an archive
  // without its sidecar: the folder's statistics, the storages' check and the import warn.
  testutil::WriteFile(dir / "Work/0_bk_Work/foreign.zip", "PK");
  testutil::WriteFile(dir / "Work/0_bk_Work/notes.txt", "x");
  testutil::WriteFile(dir / "usb/foreign.zip", "PK");
  testutil::WriteFile(dir / "usb/stray.txt", "x");
  auto lists = [&](const std::string& where, const Json& v) {
    // The lambda calls itself, so it needs a named std::function that it can capture by reference.
    std::function<void(const Json&)> walk = [&](const Json& j) {
      if (j.is_object()) {
        for (const auto& [k, item] : j.items()) {
          // Entries that are not strings are passed over here; objects inside such a list are
          // still reached by the walk below.
          if ((k == "warnings" || k == "problems") && item.is_array())
            for (const auto& w : item)
              if (w.is_string()) keep(where + ": " + k, w.get<std::string>());
          // An empty "error" means there was none and is not recorded.
          if (k == "error" && item.is_string() && !item.get<std::string>().empty())
            keep(where + ": error", item.get<std::string>());
          // The walk goes into every value, so texts nested at any depth are found. They are
          // labelled with the call and the key alone, not with the way to them.
          walk(item);
        }
      } else if (j.is_array()) {
        for (const auto& item : j) walk(item);
      }
    };
    walk(v);
  };
  // These two calls run before the odd copies are made, so their warnings come from the files
  // written above and not from those copies.
  lists("ArchiveFolder", Call("ArchiveFolder", json::array({id, json{{"verify", true}}})));
  lists("CheckStorages", Call("CheckStorages", json::array({id, json{{"verify", true}}})));
  // Copies of the archive whose manifests say other things: no project, another project, a
  // folder the project does not have.
  const std::string name = run[0]["archive"].get<std::string>();
  OddArchiveCopies(run[0]);
  lists("ImportArchives", Call("ImportArchives", json::array({id, json{{"verify", true}}})));
  lists("ArchivePresence", Call("ArchivePresence", json::array({id, json{{"verify", true}, {"limit", 50}}})));
  lists("CompareStorageArchives", Call("CompareStorageArchives", json::array({id})));
  // The sentinels' texts are read from the error objects themselves, without driving a call into
  // them.
  for (const Error* e : {&app::kErrResourceTimeout, &fsops::kErrRecycleUnsupported, &fsops::kErrRecycleUnverified,
                         &fsops::kErrQuarantineRollbackIncomplete, &store::kErrAmbiguousTitle})
    keep("an error sentinel", e->Text());

  // The test's own folder reads as a user's home in the recording, the archive's name as one of
  // a fixed time, the run's id as r1 and the project's as p1.
  std::string text = Json{{"texts", texts}}.dump(2) + "\n";
  // Values that change from run to run would make each comparison fail, so they are swapped for
  // fixed ones. The stem is replaced without its extension, which covers file names that share it.
  // The search resumes at the spot just replaced, so a replacement must not contain the text it
  // stands for: "p" to "p1" would never end.
  for (const auto& [from, to] :
       {std::pair{fs::path(name).stem().string(), std::string("PROJ_A_V1_20260115_090000_vm_dev")},
        std::pair{dir.path().string(), std::string("/home/user")}, std::pair{run_id, std::string("r1")},
        std::pair{id, std::string("p1")}})
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
      text.replace(at, from.size(), to);
  const char* record = std::getenv("ZANDORIC_RECORD_TEXTS");
  // Only the exact value "1" records; with anything else the test compares. A recording run
  // returns before the comparison and so cannot fail on a difference.
  if (record && std::string_view(record) == "1") {
    testutil::WriteFile(kRecording, text);
    return;
  }
  ASSERT_TRUE(fs::exists(kRecording)) << kRecording << " (ZANDORIC_RECORD_TEXTS=1 records it)";
  // The files are compared as whole texts: the order of entries, the indent of two and the closing
  // line break count as well as the wording.
  EXPECT_EQ(testutil::ReadFile(kRecording), text)
      << "the program's texts differ from the page's recording (ZANDORIC_RECORD_TEXTS=1 records them anew)";
}

}  // namespace
}  // namespace zandoric::ui::bridge
