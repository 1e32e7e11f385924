/*
 * Checks the hub from its naming rules and documents up to two machines exchanging archives
 * through one shared folder. The HubRoad fixture gives PC1 and PC2 separate catalogues inside one
 * temporary folder, and most tests follow the same path: PC2 publishes, PC1 stages a run, PC2
 * pulls it, and retention may then clean the inbox. Later tests put damaged, foreign or swapped
 * entries into the hub and compare the surroundings before and after. HubRetentionTest builds on
 * the same fixture but writes the deliveries by hand and fixes the clock, so ages are exact.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <openssl/evp.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app.h"
#include "app/internal/history.h"
#include "app/internal/hub.h"
#include "base/context.h"
#include "base/json.h"
#include "domain/id.h"
#include "fsops/build.h"
#include "fsops/copy_set.h"
#include "store/store.h"
#include "testing/testutil.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;

// Lists every path under root, relative, for "nothing else was written" checks.
std::vector<std::string> Tree(const fs::path& root) {
  // A missing root gives an empty list, so a test can compare without creating the folder. Sorting
  // is needed because directory iteration has no set order.
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    out.push_back(fs::relative(it->path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(HubNaming, ProjectKeysAndMachineFiles) {
  struct Case {
    std::string in, key;
  } keys[] = {
      {"Линия 3 / Пресс", "линия_3___пресс"},
      {"Ёлка", "_лка"},
      {"   ", "project"},
      {"..", "project"},
      {"Линия-2.Ёж", "линия-2._ж"},
      {"Press A", "press_a"},
      {"\u212A9", "k9"},  // KELVIN SIGN lowers to a Latin k
      {"a\xff"
       "b",
       "a_b"},
  };
  // Characters that are not kept become one underscore each, so the blank, slash and blank in the
  // first case give three. Names with nothing usable, such as blanks or "..", fall back to
  // "project".
  for (const auto& c : keys) EXPECT_EQ(safeHubPart(c.in), c.key) << c.in;

  struct Case2 {
    std::string in, file;
  } files[] = {{"ПК-1", "__-1"}, {"..", "machine"}, {"  PC 1 ", "PC_1"}, {"", "machine"}, {"PC2", "PC2"}};
  // Unlike project keys, machine file names keep their letter case. Surrounding blanks go, an
  // inner blank becomes an underscore, and so does each Cyrillic letter.
  for (const auto& c : files) EXPECT_EQ(safeMachineFile(c.in), c.file) << c.in;

  domain::Project p;
  p.title = "Press A";
  EXPECT_EQ(hubProjectKey(p), "press_a");
  // A blank alias counts as none and the key still comes from the title. The next alias, which is
  // not blank, takes precedence.
  p.alias = "  ";
  EXPECT_EQ(hubProjectKey(p), "press_a");
  p.alias = "Линия-2.Ёж";
  EXPECT_EQ(hubProjectKey(p), "линия-2._ж");
}

// Pins both length limits, 8 and 64, and the alphabet of hexadecimal digits and hyphens. Blanks
// around an id pass, which is why StageHub compares an id with its trimmed form as well.
TEST(HubNaming, RunIDRule) {
  EXPECT_FALSE(validRunID("0123456"));
  EXPECT_TRUE(validRunID("01234567"));
  EXPECT_TRUE(validRunID(std::string(64, 'a')));
  EXPECT_FALSE(validRunID(std::string(65, 'a')));
  EXPECT_TRUE(validRunID("  0123-ABCDEF  "));
  EXPECT_FALSE(validRunID("../../x"));
  EXPECT_FALSE(validRunID("0123456g"));
  // Ids this program makes itself must satisfy its own rule, or its runs could not be delivered.
  EXPECT_TRUE(validRunID(domain::NewID()));
}

TEST(HubDocuments, WriteIsAtomicUniqueAndFollowsTheUmask) {
  testutil::TempDir tmp;
  // The umask belongs to the whole process, so it is put back right after the two writes.
  const mode_t old = ::umask(002);
  const fs::path p = tmp / "PC1.json";
  Json v = Json::object();
  v["a"] = 1;
  ASSERT_TRUE(writeHubJSON(p, v));
  v["a"] = 2;
  ASSERT_TRUE(writeHubJSON(p, v));  // replaces
  ::umask(old);
  EXPECT_EQ(testutil::ReadFile(p), "{\n  \"a\": 2\n}");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // 0666 with the bits of 002 cleared is 0664: other members of the group can write the file.
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  // A single entry shows that the writes left no temporary file behind.
  EXPECT_EQ(Tree(tmp.path()), std::vector<std::string>{"PC1.json"});

  // Oversized documents are refused before anything is written.
  EXPECT_FALSE(writeHubJSON(tmp / "big.json", v, 4));
  EXPECT_FALSE(fs::exists(tmp / "big.json"));

  testutil::WriteFile(tmp / "bad.json", "{ nope");
  HubDeliveryDone done;
  auto r = readHubJSON(tmp / "bad.json", done, kHubDeliveryCap);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("invalid JSON: ")) << r.error().Text();

  // Blanks followed by an empty object are well-formed JSON, so only the size can be the reason
  // for the refusal: 2 MiB against a limit of 1048576 bytes.
  testutil::WriteFile(tmp / "big.json", std::string(2 << 20, ' ') + "{}");
  r = readHubJSON(tmp / "big.json", done, kHubDeliveryCap);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("файл больше 1048576 байт"), std::string::npos) << r.error().Text();

  // Member names fold; unknown ones are ignored.
  testutil::WriteFile(tmp / "done.json",
                      R"({"SCHEMA":"zandoric.hub.delivery/1","Status":"done","at":"2026-01-02T03:04:05Z","x":1})");
  // "SCHEMA" and "Status" must reach their fields despite the letter case, and the extra "x" must
  // not cause an error.
  ASSERT_TRUE(readHubJSON(tmp / "done.json", done, kHubDeliveryCap));
  EXPECT_EQ(done.status, "done");
  EXPECT_EQ(FormatRFC3339Nano(done.at), "2026-01-02T03:04:05Z");
}

// Two machines with catalogues of their own and one hub folder between them.
class HubRoad : public ::testing::Test {
 protected:
  // The app works over the store, so the store is declared first and destroyed last.
  struct Machine {
    std::unique_ptr<store::Store> store;
    std::optional<App> app;  // over store, once it is open
    std::string project_id;
    std::string folder_id;
    fs::path ws;
  };

  // Only PC2 gets a storage, because it is the receiver. The machines are opened first, since the
  // storage and the hub path are saved in their catalogues.
  void SetUp() override {
    Open(pc1, "m1", "PC1", "p1");
    Open(pc2, "m2", "PC2", "p2");
    storage = tmp / "storage2";
    fs::create_directories(storage);
    domain::Storage s;
    s.id = "s2";
    s.project_id = "p2";
    s.label = "Main";
    s.path = storage.string();
    s.kind = "local";
    s.enabled = true;
    s.copy_enabled = true;
    s.created_at = s.updated_at = Time::Now();
    ASSERT_TRUE(pc2.store->AddStorage(ctx, s));
    hub = tmp / "hub";
    // The blanks around the path have to be trimmed for PC1 to meet PC2 in the same folder. The
    // hub folder does not exist yet; publishing makes it.
    ASSERT_TRUE(pc1.app->Hub().SetHub(ctx, "p1", "  " + hub.string() + " "));
    ASSERT_TRUE(pc2.app->Hub().SetHub(ctx, "p2", hub.string()));
  }
  void TearDown() override {
    for (auto* m : {&pc1, &pc2}) {
      // A store is missing when opening it failed in SetUp, and TearDown runs even then.
      if (m->store) (void)m->store->Close();
    }
  }

  // Gives a machine its own database and a project with one active folder. Both machines use the
  // title "Line7" with different project ids, so they share the project key "line7" but not the
  // id.
  void Open(Machine& m, const std::string& id, const std::string& name, const std::string& pid) {
    auto s = store::Store::Open(ctx, tmp / (id + ".db"));
    ASSERT_TRUE(s) << s.error().Text();
    m.store = std::move(*s);
    m.app.emplace(*m.store);
    m.app->Core().MachineID = id;
    m.app->Core().MachineName = name;
    m.app->Core().Logger = Logger::Discard();
    m.project_id = pid;
    m.folder_id = "folder-" + pid;
    m.ws = tmp / ("ws-" + id) / "Line7";
    fs::create_directories(m.ws / "F");
    domain::Project p;
    p.id = pid;
    p.title = "Line7";
    p.status = "dev";
    p.created_at = p.updated_at = Time::Now();
    domain::ProjectLocation loc{pid, id, m.ws.string(), true, p.created_at};
    domain::ProjectFolder f;
    f.id = m.folder_id;
    f.project_id = pid;
    f.rel_path = "F";
    f.name = "F";
    f.state = "active";
    f.archive_selected = true;
    f.last_seen = p.created_at;
    ASSERT_TRUE(m.store->CreateProject(ctx, p, loc, {f}, {}));
  }

  // Builds a set of the machine's project into its archive folder and records its run.
  domain::ArchiveRun MakeRun(Machine& m, const std::string& tag, const std::string& workspace = "Line7") {
    // The tag goes into the source folder, the file text and the archive name, so two runs of one
    // machine differ in all three.
    const fs::path src = tmp / ("src-" + tag);
    testutil::WriteFile(src / "a.txt", "drawing " + tag);
    testutil::WriteFile(src / "sub" / "b.txt", std::string(5000, 'b'));
    const fs::path out = m.ws / "0_bk_Line7";
    fs::create_directories(out);
    fsops::Options o;
    o.project_id = m.project_id;
    // The same id is written into the set's manifest and into the catalogue row below. A pull
    // compares the delivery with the set, so the two must agree.
    o.run_id = domain::NewID();
    o.workspace = workspace;
    o.project_folder = "F";
    o.machine = m.app->Core().MachineName;
    o.level = "store";
    auto b = fsops::Build(ctx, src, out / ("Line7_" + tag + ".zip"), o);
    EXPECT_TRUE(b) << b.error().Text();
    domain::ArchiveRun r;
    r.id = o.run_id;
    r.project_id = m.project_id;
    r.project_folder_id = m.folder_id;
    r.batch_id = "batch";
    r.status = "ok";
    r.level = "store";
    r.archive_path = b->archive_path;
    r.manifest_path = b->manifest_path;
    r.size_bytes = b->manifest.size_bytes;
    r.sha256 = b->manifest.sha256;
    r.files = b->manifest.files;
    r.parts = b->manifest.parts;
    r.created_at = Time::Now();
    // The size, digest and counts come from the built manifest, so the row describes the files
    // actually on disk.
    EXPECT_TRUE(m.store->RecordArchiveRun(ctx, r));
    return r;
  }

  // The title "Line7" becomes the key "line7", while the machine folder keeps its upper-case
  // letters.
  fs::path Inbox2() const { return hub / "line7" / "inbox" / "PC2"; }

  int64_t Runs(Machine& m) {
    auto n = m.store->CountArchiveRunsByStatus(ctx, m.project_id, "ok");
    EXPECT_TRUE(n);
    // A count of -1 cannot match an expected number of runs, so a failed query does not pass for
    // zero.
    return n ? *n : -1;
  }

  const Context ctx = Context::Background();
  // Declared before the machines and so destroyed after them: their databases lie in this folder.
  testutil::TempDir tmp;
  Machine pc1, pc2;
  fs::path storage, hub;
};

TEST_F(HubRoad, SetHubTrimsClearsAndRefusesStorageOverlap) {
  auto p = pc2.app->Hub().SetHub(ctx, "p2", "   ");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->hub_path, "");
  // Covers the three kinds of overlap: the storage itself, a folder that contains it and a folder
  // inside it. The trailing slash must not hide any of them.
  for (const fs::path& bad : {storage, storage.parent_path(), storage / "inner"}) {
    auto r = pc2.app->Hub().SetHub(ctx, "p2", bad.string() + "/");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Text(), "hub: путь пересекается с хранилищем \"Main\"; hub и хранилища должны быть разными");
  }
  EXPECT_EQ(pc2.app->Hub().SetHub(ctx, "nope", "/x").error().Text(), "проект \"nope\" не найден");
  // The path cleared at the start is still unset, which shows that the refused calls above stored
  // nothing.
  EXPECT_EQ(pc2.app->Hub().PublishHub(ctx, "p2").error().Text(), "hub: путь не настроен");
}

// Follows one run through its whole life: published target, staging, staging again, pull, pull
// again, retention and a fresh staging. Each part relies on the state left by the one before, so
// the order of the blocks matters.
TEST_F(HubRoad, PublishReadStagePullAndRetention) {
  const mode_t old = ::umask(002);
  auto pub = pc2.app->Hub().PublishHub(ctx, "p2");
  ASSERT_TRUE(pub) << pub.error().Text();
  ASSERT_EQ(pub->storages.size(), 1u);
  // The storage was never checked, and a snapshot calls it reachable only after a check without an
  // error.
  EXPECT_FALSE(pub->storages[0].reachable);
  // An unset time is written as the first moment of year 1 and not left out or set to null.
  EXPECT_EQ(ToJson(pub->storages[0])["checked_at"], "0001-01-01T00:00:00Z");
  EXPECT_TRUE(fs::is_regular_file(hub / "line7" / "machines" / "PC2.json"));

  // Stray entries of the machines folder.
  testutil::WriteFile(hub / "line7" / "machines" / "notes.txt", "x");
  testutil::WriteFile(hub / "line7" / "machines" / "OTHER.JSON",
                      R"({"schema":"zandoric.hub.machine/1","machine":"X","project_key":"other"})");
  auto read = pc1.app->Hub().ReadHub(ctx, "p1");
  ASSERT_TRUE(read) << read.error().Text();
  ASSERT_EQ(read->machines.size(), 1u);
  EXPECT_EQ(read->machines[0].machine, "PC2");
  // The upper-case extension is accepted, so that file is read and rejected for its project key.
  // notes.txt has another extension and is passed over without a warning.
  EXPECT_EQ(read->warnings, std::vector<std::string>{"OTHER.JSON: чужой формат или проект"});

  const auto run = MakeRun(pc1, "one");
  // Machine and storage are given in lower case on purpose. The asserts below expect the published
  // spellings "PC2" and "Main" in the delivery.
  auto staged = pc1.app->Hub().StageHub(ctx, "p1", run.id, "pc2", "main");
  ASSERT_TRUE(staged) << staged.error().Text();
  EXPECT_FALSE(staged->existing);
  const fs::path delivery = Inbox2() / run.id;
  EXPECT_EQ(staged->inbox_dir, delivery.string());
  EXPECT_EQ(staged->delivery.target_machine, "PC2");
  EXPECT_EQ(staged->delivery.storage_label, "Main");
  EXPECT_EQ(staged->delivery.storage_id, "s2");
  EXPECT_EQ(staged->delivery.project_folder, "F");
  EXPECT_EQ(staged->delivery.source_machine, "PC1");
  struct stat st {};
  ASSERT_EQ(::stat(delivery.c_str(), &st), 0);
  // With umask 002 the group keeps write access to the delivery folder.
  EXPECT_EQ(st.st_mode & 0777, 0775u);
  ::umask(old);
  auto stage_row = pc1.store->HubStagesForRuns(ctx, {run.id});
  ASSERT_TRUE(stage_row);
  // The sender's own catalogue remembers where the run was sent.
  EXPECT_EQ(stage_row->at(run.id).target_machine, "PC2");
  const auto inbox_tree = Tree(Inbox2());
  // No name may keep the staging marker once the delivery has its final one.
  for (const auto& e : inbox_tree) EXPECT_EQ(e.find(".part"), std::string::npos) << e;

  // The same run for the same machine finds the folder already there and returns the delivery read
  // from it, without a second copy.
  auto again = pc1.app->Hub().StageHub(ctx, "p1", run.id, "PC2", "");
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_TRUE(again->existing);
  EXPECT_EQ(again->delivery.run_id, run.id);

  auto pull = pc2.app->Hub().PullHub(ctx, "p2");
  ASSERT_TRUE(pull) << pull.error().Text();
  ASSERT_EQ(pull->items.size(), 1u);
  EXPECT_EQ(pull->items[0].status, "pulled") << pull->items[0].error;
  EXPECT_EQ(pull->pulled, 1);
  EXPECT_EQ(pull->items[0].files, run.files);
  auto got = pc2.store->ArchiveRunByID(ctx, run.id);
  ASSERT_TRUE(got && *got);
  // The receiver registers the run under its original id, but in its own project and with the
  // batch "hub" that marks its origin.
  EXPECT_EQ((*got)->batch_id, "hub");
  EXPECT_EQ((*got)->project_id, "p2");
  EXPECT_EQ((*got)->sha256, run.sha256);
  EXPECT_EQ(testutil::ReadFile((*got)->archive_path), testutil::ReadFile(run.archive_path));
  EXPECT_EQ(testutil::ReadFile((*got)->manifest_path), testutil::ReadFile(run.manifest_path));
  HubDeliveryDone done;
  // The pull leaves done.json in the delivery folder. Retention treats a folder without it as
  // pending.
  ASSERT_TRUE(readHubJSON(delivery / "done.json", done, kHubDeliveryCap));
  EXPECT_EQ(done.status, "done");

  auto second = pc2.app->Hub().PullHub(ctx, "p2");
  ASSERT_TRUE(second);
  ASSERT_EQ(second->items.size(), 1u);
  // The run is already in the catalogue, so the second pull reports it and adds no row.
  EXPECT_EQ(second->items[0].status, "existing");
  EXPECT_EQ(Runs(pc2), 1);

  // A second delivery, then retention keeps the newer one.
  const auto run2 = MakeRun(pc1, "two");
  ASSERT_TRUE(pc1.app->Hub().StageHub(ctx, "p1", run2.id, "PC2", ""));
  ASSERT_TRUE(pc2.app->Hub().PullHub(ctx, "p2"));
  // Keep one, no age limit. The second run was pulled later and takes index 0, so the first, at
  // index 1, is the one to go.
  ASSERT_TRUE(pc2.app->Hub().SetHubRetention(ctx, "p2", {true, 1, 0}));
  auto look = pc2.app->Hub().InspectHubInbox(ctx, "p2");
  ASSERT_TRUE(look) << look.error().Text();
  EXPECT_EQ(look->delivered, 2);
  ASSERT_EQ(look->items.size(), 1u);
  EXPECT_EQ(look->items[0].run_id, run.id);
  // An inspection only announces the removal; the status changes to "removed" only when a cleanup
  // does the work.
  EXPECT_EQ(look->items[0].status, "remove");
  auto clean = pc2.app->Hub().CleanupHubInbox(ctx, "p2");
  ASSERT_TRUE(clean) << clean.error().Text();
  EXPECT_EQ(clean->removed, 1);
  EXPECT_GT(clean->freed_bytes, 0);
  EXPECT_FALSE(fs::exists(delivery));
  EXPECT_TRUE(fs::exists(Inbox2() / run2.id));

  // Once removed, the run stages anew.
  auto anew = pc1.app->Hub().StageHub(ctx, "p1", run.id, "PC2", "");
  // Staging looks only at the inbox for an earlier delivery, so the record of the first staging in
  // the catalogue does not prevent a new copy.
  ASSERT_TRUE(anew) << anew.error().Text();
  EXPECT_FALSE(anew->existing);
}

// Mixes machine files of many kinds in one folder to show which are read, which give a warning and
// which are passed over silently.
TEST_F(HubRoad, ReadHubCasesAndMachineFileNames) {
  pc2.app->Core().MachineName = "ПК-1";
  auto pub = pc2.app->Hub().PublishHub(ctx, "p2");
  ASSERT_TRUE(pub) << pub.error().Text();
  EXPECT_EQ(pub->machine, "ПК-1");
  const fs::path machines = hub / "line7" / "machines";
  // Both Cyrillic letters become underscores in the file name, while the name inside the document
  // stays as it was.
  EXPECT_TRUE(fs::is_regular_file(machines / "__-1.json"));
  // A blank machine name falls back to the machine id, so the file is called m2.json.
  pc2.app->Core().MachineName = "  ";
  ASSERT_TRUE(pc2.app->Hub().PublishHub(ctx, "p2"));
  EXPECT_TRUE(fs::is_regular_file(machines / "m2.json"));

  testutil::WriteFile(machines / "A.JSON",
                      R"({"schema":"zandoric.hub.machine/1","machine":"A","project_key":"line7"})");
  // Without a project key the project id decides, and "p1" is the reader's own id.
  testutil::WriteFile(machines / "byid.json", R"({"schema":"zandoric.hub.machine/1","machine":"B","project_id":"p1"})");
  testutil::WriteFile(machines / "otherid.json",
                      R"({"schema":"zandoric.hub.machine/1","machine":"C","project_id":"x"})");
  testutil::WriteFile(machines / "schema.json",
                      R"({"schema":"zandoric.hub.machine/2","machine":"D","project_key":"line7"})");
  testutil::WriteFile(machines / "torn.json", R"({"schema":"zandoric.hub)");
  testutil::WriteFile(machines / "E.json.part", "{");
  // A folder is skipped for its type although its name ends in .json.
  fs::create_directories(machines / "dir.json");
  // The link is refused with a warning, so machine A appears once in the result and not twice.
  fs::create_symlink(machines / "A.JSON", machines / "link.json");
  auto read = pc1.app->Hub().ReadHub(ctx, "p1");
  ASSERT_TRUE(read) << read.error().Text();
  std::vector<std::string> names;
  for (const auto& m : read->machines) names.push_back(m.machine);
  // The order is by bytes: upper-case Latin letters come before lower-case ones, and the Cyrillic
  // name comes last.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "m2", "ПК-1"}));
  // One warning each for the link, the foreign id, the unknown schema and the cut-off JSON, in the
  // order of their names. The folder dir.json and the .part file add none.
  ASSERT_EQ(read->warnings.size(), 4u);
  EXPECT_TRUE(read->warnings[0].starts_with("link.json: ")) << read->warnings[0];
  EXPECT_EQ(read->warnings[1], "otherid.json: чужой формат или проект");
  EXPECT_EQ(read->warnings[2], "schema.json: чужой формат или проект");
  EXPECT_TRUE(read->warnings[3].starts_with("torn.json: invalid JSON: ")) << read->warnings[3];

  // No machines folder yet: nothing, and no warning.
  ASSERT_TRUE(pc1.app->Hub().SetHub(ctx, "p1", (tmp / "emptyhub").string()));
  auto none = pc1.app->Hub().ReadHub(ctx, "p1");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->machines.empty());
  EXPECT_TRUE(none->warnings.empty());
  // An empty list of machines is written as null and not as an empty array.
  EXPECT_TRUE(ToJson(*none)["machines"].is_null());
}

// A machine file is its machine id's: another id under the same name never replaces it; a file
// of an older version, without an id, is nobody's.
TEST_F(HubRoad, AMachineFileOfAnotherIdIsNotReplaced) {
  ASSERT_TRUE(pc2.app->Hub().PublishHub(ctx, "p2"));
  const fs::path file = hub / "line7" / "machines" / "PC2.json";
  const std::string before = testutil::ReadFile(file);
  // PC1 now bears the other machine's name but still has the id m1, and the id is what decides
  // ownership.
  pc1.app->Core().MachineName = "PC2";
  auto pub = pc1.app->Hub().PublishHub(ctx, "p1");
  ASSERT_FALSE(pub);
  EXPECT_EQ(pub.error().Text(), "hub: имя машины \"PC2\" уже занято другой машиной (m2)");
  // The refusal must come before the write, so the file is compared byte for byte.
  EXPECT_EQ(testutil::ReadFile(file), before);

  testutil::WriteFile(hub / "line7" / "machines" / "Old.json",
                      R"({"schema":"zandoric.hub.machine/1","machine":"Old","project_key":"line7"})");
  pc1.app->Core().MachineName = "Old";
  pub = pc1.app->Hub().PublishHub(ctx, "p1");
  // The file without an id may be taken over, and the replacement now carries the id m1.
  ASSERT_TRUE(pub) << pub.error().Text();
  EXPECT_EQ(pub->machine_id, "m1");
  auto read = pc2.app->Hub().ReadHub(ctx, "p2");
  ASSERT_TRUE(read) << read.error().Text();
  std::vector<std::string> ids;
  for (const auto& m : read->machines) ids.push_back(m.machine + "=" + m.machine_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"Old=m1", "PC2=m2"}));
}

// Each refusal has its own exact text, so a failure shows which check stopped the staging. The
// later parts put unusual rows into the sender's catalogue and finally take away the archive.
TEST_F(HubRoad, StagingRefusals) {
  ASSERT_TRUE(pc2.app->Hub().PublishHub(ctx, "p2"));
  const auto run = MakeRun(pc1, "one");
  struct Case {
    std::string run_id, target, label, want;
  } cases[] = {
      {run.id, "  ", "", "hub: не задана целевая машина"},
      {run.id, "PC9", "", "машина \"PC9\" не опубликована в hub"},
      {run.id, "PC2", "Backup", "хранилище \"Backup\" не найдено у машины PC2"},
      {"no-such-run-0000", "PC2", "", "архив \"no-such-run-0000\" не найден или не завершён"},
  };
  // The first three cases use a valid run, so only target or label can be at fault. The last has a
  // valid target and storage, because those are checked before the run.
  for (const auto& c : cases) {
    auto r = pc1.app->Hub().StageHub(ctx, "p1", c.run_id, c.target, c.label);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Text(), c.want);
  }

  // A run of another project of this catalogue is not this project's archive.
  domain::Project other;
  other.id = "p-other";
  other.title = "Other";
  other.status = "dev";
  other.created_at = other.updated_at = Time::Now();
  domain::ProjectFolder of;
  of.id = "folder-other";
  of.project_id = "p-other";
  of.rel_path = of.name = "F";
  of.state = "active";
  ASSERT_TRUE(
      pc1.store->CreateProject(ctx, other, {"p-other", "m1", (tmp / "o").string(), true, other.created_at}, {of}, {}));
  // Copied from a good run with only the ids changed, so nothing but the project can cause the
  // refusal. The text is the same as for an unknown run.
  domain::ArchiveRun foreign = run;
  foreign.id = domain::NewID();
  foreign.project_id = "p-other";
  foreign.project_folder_id = "folder-other";
  ASSERT_TRUE(pc1.store->RecordArchiveRun(ctx, foreign));
  auto r = pc1.app->Hub().StageHub(ctx, "p1", foreign.id, "PC2", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "архив \"" + foreign.id + "\" не найден или не завершён");

  // A row of an older import whose id would leave the inbox.
  domain::ArchiveRun evil = run;
  // Everything but the id is valid: the row is found, successful and of this project, and so the
  // check of the id itself is reached.
  evil.id = "../../x";
  ASSERT_TRUE(pc1.store->RecordArchiveRun(ctx, evil));
  r = pc1.app->Hub().StageHub(ctx, "p1", evil.id, "PC2", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "hub: некорректный run id \"../../x\"");

  // Missing files: the copy fails and no staging folder stays.
  fs::remove(run.archive_path);
  // The manifest remains, so the checks pass and the failure comes during the copy, after the
  // staging folder was made.
  r = pc1.app->Hub().StageHub(ctx, "p1", run.id, "PC2", "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("hub: копирование: ")) << r.error().Text();
  // The inbox folder itself may exist by now, but the staging folder inside it must have been
  // removed.
  EXPECT_TRUE(Tree(Inbox2()).empty());
  EXPECT_EQ(Tree(tmp / "x"), std::vector<std::string>{});
}

// Rewrites the project a set's manifest names; the archive and its digest stay as they were.
void EditManifest(const fs::path& manifest, const std::string& workspace, const std::string& project_id) {
  auto j = JsonParse(testutil::ReadFile(manifest));
  // In a helper an ASSERT leaves only the helper, so the caller goes on with an unchanged manifest
  // while the test is marked failed.
  ASSERT_TRUE(j) << j.error().Text();
  (*j)["workspace"] = workspace;
  if (project_id.empty()) {
    // An empty id means the field is absent, which is a different case from a field holding an
    // empty string.
    j->erase("project_id");
  } else {
    (*j)["project_id"] = project_id;
  }
  testutil::WriteFile(manifest, JsonIndent(*j));
}

// Gives PC2 a series of deliveries with one defect each. Whatever the defect, the pull as a whole
// succeeds, the single item fails, and the storage, the catalogue and the done mark stay as they
// were.
TEST_F(HubRoad, HostileDeliveriesFailWithoutTouchingAnything) {
  ASSERT_TRUE(pc2.app->Hub().PublishHub(ctx, "p2"));
  const auto run = MakeRun(pc1, "one");
  auto staged = pc1.app->Hub().StageHub(ctx, "p1", run.id, "PC2", "");
  ASSERT_TRUE(staged) << staged.error().Text();
  const fs::path good = staged->inbox_dir;
  // A genuine set of the same project but of another run. Its manifest is valid in itself and
  // wrong only for the delivery that borrows it.
  const auto other = MakeRun(pc1, "other");
  Json base = ToJson(staged->delivery);
  base["target_machine"] = "pc2";  // a target in another letter case is this machine

  // Each case: a delivery folder of its own, named as the case says, with a changed
  // "delivery.json" (or a replaced set).
  struct Case {
    // The edit may change the document, the files in the folder or both. want holds the start of
    // the expected error, and an empty one leaves the text to a separate check.
    std::string name;
    std::function<void(Json&, const fs::path&)> edit;
    std::string want;
  };
  const std::string id = run.id;
  const std::vector<Case> cases = {
      {"schema", [](Json& j, const fs::path&) { j["schema"] = "zandoric.hub.delivery/2"; }, "доставка другого проекта"},
      {"key", [](Json& j, const fs::path&) { j["project_key"] = "line8"; }, "доставка другого проекта"},
      {"target", [](Json& j, const fs::path&) { j["target_machine"] = "PC3"; }, "доставка другой машине"},
      {"up", [](Json& j, const fs::path&) { j["manifest_name"] = "../m.manifest.json"; },
       "некорректные имена в delivery.json"},
      {"slash", [](Json& j, const fs::path&) { j["archive_name"] = "a/b"; }, "некорректные имена в delivery.json"},
      {"empty", [](Json& j, const fs::path&) { j["manifest_name"] = ""; }, "некорректные имена в delivery.json"},
      {"short", [](Json& j, const fs::path&) { j["run_id"] = "abc"; }, "некорректные имена в delivery.json"},
      {"nonhex", [](Json& j, const fs::path&) { j["run_id"] = "zzzzzzzzzz"; }, "некорректные имена в delivery.json"},
      {"folder", [](Json& j, const fs::path&) { j["run_id"] = "0123456789abcdef"; },
       "delivery.json не совпадает с набором"},
      {"otherrun",
       [&](Json& j, const fs::path& d) {
         // The set of another run under this delivery's names.
         fs::copy_file(other.manifest_path, d / j["manifest_name"].get<std::string>(),
                       fs::copy_options::overwrite_existing);
       },
       "delivery.json не совпадает с набором"},
      {"otherarchive", [](Json& j, const fs::path&) { j["archive_name"] = "Line7_x.zip"; },
       "delivery.json не совпадает с набором"},
      {"linkarchive",
       [&](Json& j, const fs::path& d) {
         const fs::path a = d / j["archive_name"].get<std::string>();
         // The link leads to the real archive with the right content, so only its being a link can
         // be the reason for the refusal.
         fs::remove(a);
         fs::create_symlink(run.archive_path, a);
       },
       ""},
      {"huge", [](Json& j, const fs::path&) { j["note"] = std::string(2 << 20, 'n'); }, "delivery.json: "},
      // The set's own manifest names another project (its workspace and id), while
      // "delivery.json" still says ours; and one that names no project id at all.
      {"othermanifest",
       [](Json& j, const fs::path& d) { EditManifest(d / j["manifest_name"].get<std::string>(), "Other", "p-other"); },
       "доставка другого проекта"},
      {"anonymousmanifest",
       [](Json& j, const fs::path& d) { EditManifest(d / j["manifest_name"].get<std::string>(), "Other", ""); },
       "доставка другого проекта"},
  };
  const auto runs_before = Runs(pc2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The inbox is emptied so that each pull sees exactly one item, as asserted below.
    for (const auto& e : fs::directory_iterator(Inbox2())) fs::remove_all(e.path());
    Json j = base;
    const fs::path d = Inbox2() / id;
    fs::create_directories(d);
    for (const auto& e : fs::directory_iterator(fs::path(run.manifest_path).parent_path())) {
      const auto n = e.path().filename().string();
      // The archive folder also holds the set "Line7_other". The prefix picks just the files of
      // the first run.
      if (n.starts_with("Line7_one")) fs::copy_file(e.path(), d / n);
    }
    // The edit runs before the document is written because it may change the document, and after
    // the files are copied because it may replace them.
    c.edit(j, d);
    testutil::WriteFile(d / "delivery.json", JsonIndent(j));
    const auto storage_before = Tree(storage);
    auto pull = pc2.app->Hub().PullHub(ctx, "p2");
    ASSERT_TRUE(pull) << pull.error().Text();
    ASSERT_EQ(pull->items.size(), 1u);
    const auto& item = pull->items[0];
    EXPECT_EQ(item.status, "failed");
    if (!c.want.empty()) {
      EXPECT_TRUE(item.error.starts_with(c.want)) << item.error;
    }
    EXPECT_FALSE(item.error.empty());
    if (c.name == "linkarchive") {
      EXPECT_NE(item.error.find("символическая ссылка"), std::string::npos) << item.error;
    }
    // The failure must come before anything reaches the storage; a partial copy would show up in
    // this list.
    EXPECT_EQ(Tree(storage), storage_before);
    EXPECT_FALSE(fs::exists(d / "done.json"));
    EXPECT_EQ(Runs(pc2), runs_before);
  }
  (void)good;

  // A link as delivery folder and a stray file are no deliveries.
  for (const auto& e : fs::directory_iterator(Inbox2())) fs::remove_all(e.path());
  fs::create_directories(tmp / "elsewhere" / id);
  // The link has a valid run id as its name, so its type alone must exclude it.
  fs::create_directory_symlink(tmp / "elsewhere" / id, Inbox2() / id);
  testutil::WriteFile(Inbox2() / "stray.txt", "x");
  auto pull = pc2.app->Hub().PullHub(ctx, "p2");
  ASSERT_TRUE(pull);
  EXPECT_TRUE(pull->items.empty());
  // Only the folder made above is there, so the pull wrote nothing through the link.
  EXPECT_EQ(Tree(tmp / "elsewhere"), std::vector<std::string>{id});
}

// A set made by a sending project of another title that an alias links to this one (its
// manifest names that title and the sender's own project id) is pulled; a set whose manifest
// is of this project by its title is pulled whatever id it records.
TEST_F(HubRoad, SetsOfAliasLinkedProjectsPull) {
  ASSERT_TRUE(pc2.app->Hub().PublishHub(ctx, "p2"));
  // The manifest names the workspace "A-Site" together with PC1's project id, which is also the
  // project id recorded in the delivery document.
  const auto linked = MakeRun(pc1, "linked", "A-Site");
  ASSERT_TRUE(pc1.app->Hub().StageHub(ctx, "p1", linked.id, "PC2", ""));
  const auto titled = MakeRun(pc1, "titled", "LINE7");
  auto staged = pc1.app->Hub().StageHub(ctx, "p1", titled.id, "PC2", "");
  ASSERT_TRUE(staged) << staged.error().Text();
  // Changed in the inbox after staging, because the copy there is what the pull reads. The id
  // "elsewhere" belongs to neither machine, and the title matches apart from letter case.
  EditManifest(fs::path(staged->inbox_dir) / staged->delivery.manifest_name, "LINE7", "elsewhere");
  auto pull = pc2.app->Hub().PullHub(ctx, "p2");
  ASSERT_TRUE(pull) << pull.error().Text();
  // Both sets pass in one call, and the JSON text is printed if the count is off.
  EXPECT_EQ(pull->pulled, 2) << ToJson(*pull).dump();
  for (const auto& item : pull->items) EXPECT_EQ(item.status, "pulled") << item.run_id << ": " << item.error;
  EXPECT_EQ(Runs(pc2), 2);
}

// Every file and folder under root with its type, size and SHA-256, links not followed.
std::vector<std::string> Listing(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    // symlink_status describes the link and not its target, and the iterator does not descend
    // through folder links by default. A link is therefore recorded with its destination and
    // without content.
    const auto st = it->symlink_status();
    if (fs::is_symlink(st)) {
      out.push_back(rel + " link " + fs::read_symlink(it->path()).string());
    } else if (fs::is_directory(st)) {
      out.push_back(rel + " dir");
    } else {
      const std::string data = testutil::ReadFile(it->path());
      unsigned char md[EVP_MAX_MD_SIZE];
      unsigned int n = 0;
      // The digest shows a change that keeps the size, such as one file replaced by another of
      // equal length.
      EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
      out.push_back(fmt::format("{} file {} {:02x}", rel, data.size(), fmt::join(md, md + n, "")));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A hostile peer replaces hub folders with links to a local folder beside the hub (the
// decoy, which holds what a hub command would write or remove there), statically or at a
// named moment of our command. Whatever the row, nothing of the decoy changes.
TEST_F(HubRoad, HubFoldersSwappedForLinksNeverReachOutsideTheHub) {
  const fs::path decoy = tmp / "decoy";
  const fs::path project = hub / "line7";
  // It lies inside the hub, so moving the real folder there is a plain rename, and what the
  // command writes through its descriptor can be found afterwards.
  const fs::path away = hub / "away";  // where the peer moves a real folder, within the hub
  // What a command following a link would meet in the decoy: a machine file of our name,
  // a set's files, many files of the names a delivery folder holds.
  auto fillDecoy = [&] {
    testutil::WriteFile(decoy / "PC2.json", "local file, not a machine file");
    testutil::WriteFile(decoy / "PC2" / "keep.txt", "local");
    testutil::WriteFile(decoy / "delivery.json", "{}");
    // The same names n000 to n299 are later put into a delivery folder, so a removal that went
    // through the link would find its matches here.
    for (int i = 0; i < 300; ++i) testutil::WriteFile(decoy / fmt::format("n{:03}", i), "local");
  };
  fillDecoy();
  // Swaps the hub folder p for a link to the decoy, its real folder moved within the hub.
  auto swap = [&](const fs::path& p) {
    // The earlier target is cleared because a folder cannot be renamed onto one that has entries.
    // The folder p is made if missing, so a row can swap one that no command has created yet.
    fs::remove_all(away);
    fs::create_directories(p);
    fs::rename(p, away);
    fs::create_directory_symlink(decoy, p);
  };
  auto runOf = [&](const fs::path& delivery) { return delivery.filename().string(); };
  int tag = 0;
  auto stagedRun = [&](bool pulled) -> fs::path {
    // The counter gives each run its own archive name, as the archive folder is shared by all
    // rows.
    const auto run = MakeRun(pc1, fmt::format("row{}", ++tag));
    auto staged = pc1.app->Hub().StageHub(ctx, "p1", run.id, "PC2", "");
    EXPECT_TRUE(staged) << staged.error().Text();
    if (!staged) return {};
    // Retention needs a pulled delivery with its run in PC2's catalogue, whereas the pull rows
    // need one that is still waiting.
    if (pulled) {
      auto pull = pc2.app->Hub().PullHub(ctx, "p2");
      EXPECT_TRUE(pull && pull->pulled == 1);
    }
    return staged->inbox_dir;
  };

  // Rows with an empty step are prepared completely by setup. The others swap the folder while the
  // command is running, at the step named.
  struct Row {
    std::string name;
    std::function<void()> setup;       // the static part
    std::string step;                  // the moment the peer swaps the folder in work, if any
    std::function<std::string()> run;  // our command; its error text, "" on success
    std::string want;                  // the start of the error, "" when the command succeeds
  };
  auto stage = [&](int t) {
    // The number is captured by value because the closure outlives the call that made it; the
    // fixture and helpers outlive the closure.
    return [&, t]() -> std::string {
      const auto run = MakeRun(pc1, fmt::format("s{}", t));
      auto r = pc1.app->Hub().StageHub(ctx, "p1", run.id, "PC2", "");
      return r ? "" : r.error().Text();
    };
  };
  auto pull = [&]() -> std::string {
    auto r = pc2.app->Hub().PullHub(ctx, "p2");
    if (!r) return r.error().Text();
    for (const auto& i : r->items) {
      // An item can fail while the pull as a whole succeeds, so the first failed item's text
      // stands for the outcome.
      if (i.status == "failed") return i.error;
    }
    return "";
  };
  auto publish = [&]() -> std::string {
    auto r = pc2.app->Hub().PublishHub(ctx, "p2");
    return r ? "" : r.error().Text();
  };
  // Set by a row's setup and read by later closures and messages, so it is declared before the
  // table.
  fs::path delivery;
  const std::vector<Row> rows = {
      {"stage: <hub>/<key> is a link", [&] { swap(project); }, "", stage(1), "hub: не папка: " + project.string()},
      {"stage: inbox is a link", [&] { swap(project / "inbox"); }, "", stage(2),
       "hub: не папка: " + (project / "inbox").string()},
      {"stage: inbox/<machine> is a link", [&] { swap(Inbox2()); }, "", stage(3),
       "hub: не папка: " + Inbox2().string()},
      {"publish: machines is a link", [&] { swap(project / "machines"); }, "", publish,
       "hub: не папка: " + (project / "machines").string()},
      {"pull: inbox/<machine> is a link",
       [&] {
         // The delivery is staged first, while the inbox is still a real folder, and only then is
         // the inbox swapped.
         stagedRun(false);
         swap(Inbox2());
       },
       "", pull, "hub: не папка: " + Inbox2().string()},
      {"stage: the staging folder swapped before the copy", nullptr, "stage-staging", stage(4),
       "hub: папка доставки подменена"},
      {"stage: the staging folder swapped after the copy", nullptr, "stage-copied", stage(5),
       "hub: папка доставки подменена"},
      {"pull: the delivery folder swapped once opened", [&] { delivery = stagedRun(false); }, "pull-opened", pull, ""},
      {"pull: the delivery folder swapped after the copy", [&] { delivery = stagedRun(false); }, "pull-copied", pull,
       ""},
      {"clean: the delivery folder swapped once examined",
       [&] {
         delivery = stagedRun(true);
         // The rule removes by age alone, from one day on. The done time is set ten days back
         // below, so this delivery is certain to be chosen.
         ASSERT_TRUE(pc2.app->Hub().SetHubRetention(ctx, "p2", {true, 0, 1}));
         HubDeliveryDone old{std::string(kHubDeliverySchema), "done", Time::Now().Add(-std::chrono::hours(24 * 10))};
         ASSERT_TRUE(writeHubJSON(delivery / "done.json", ToJson(old), kHubDeliveryCap));
       },
       "clean-examined",
       [&]() -> std::string {
         auto r = pc2.app->Hub().CleanupHubInbox(ctx, "p2");
         if (!r) return r.error().Text();
         // An empty item list also gives "", which does not match the refusal expected for this
         // row, so a cleanup that chose nothing fails the test.
         return r->items.empty() || r->items[0].status == "removed" ? "" : r->items[0].error;
       },
       "hub: папка доставки подменена"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a new hub. The retention rule lives in the catalogue and would survive
    // that, so it is reset separately, and PC2 publishes again because staging needs its machine
    // file.
    fs::remove_all(hub);
    ASSERT_TRUE(pc2.app->Hub().SetHubRetention(ctx, "p2", {false, 0, 0}));
    ASSERT_TRUE(pc2.app->Hub().PublishHub(ctx, "p2"));
    const auto before = Listing(decoy);
    if (row.setup) row.setup();
    if (!row.step.empty()) {
      // The hook is called with the step's name and the folder in work, and only the row's own
      // step triggers the swap.
      setHubStepHookForTest([&](std::string_view step, const fs::path& folder) {
        if (step == row.step) swap(folder);
      });
    }
    const std::string got = row.run();
    // The hook holds a reference to this row and must be gone before the next one starts.
    setHubStepHookForTest(nullptr);
    // Compared before the outcome is judged: links, sizes and digests beside the hub must be the
    // same whether the command failed or succeeded.
    EXPECT_EQ(Listing(decoy), before);
    if (row.want.empty()) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_TRUE(got.starts_with(row.want)) << got;
    }
    // The peer's moved folder got what our command wrote: the mark of a pull made through
    // the delivery folder it opened.
    if (row.step.starts_with("pull-")) {
      // The folder was moved after the pull had opened it, so the mark must lie in the moved
      // folder and not behind the link.
      EXPECT_TRUE(fs::is_regular_file(away / "done.json")) << runOf(delivery);
    }
  }

  // FIFOs named like hub documents cost nothing: every read of them is refused at once, no
  // probe slot stays taken, and the commands after them work.
  fs::remove_all(hub);
  ASSERT_TRUE(pc2.app->Hub().PublishHub(ctx, "p2"));
  delivery = stagedRun(false);
  fs::remove(delivery / "delivery.json");
  // A plain open of a FIFO for reading waits until a writer comes, so a command that did this
  // would hang here.
  ASSERT_EQ(::mkfifo((delivery / "delivery.json").c_str(), 0600), 0);
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(::mkfifo((project / "machines" / fmt::format("PC{}x.json", i)).c_str(), 0600), 0);
  }
  // Three rounds over six FIFOs make eighteen refused reads for ReadHub alone, enough to show a
  // slot that is not given back.
  for (int i = 0; i < 3; ++i) {
    auto read = pc1.app->Hub().ReadHub(ctx, "p1");
    ASSERT_TRUE(read) << read.error().Text();
    // Only PC2's real file counts. The six others each give a warning and do not end the call.
    EXPECT_EQ(read->machines.size(), 1u);
    ASSERT_EQ(read->warnings.size(), 6u);
    EXPECT_EQ(read->warnings[0],
              "PC0x.json: open " + (project / "machines" / "PC0x.json").string() + ": не обычный файл (канал)");
    EXPECT_TRUE(pull().starts_with("delivery.json: open " + (delivery / "delivery.json").string() +
                                   ": не обычный файл (канал)"));
  }
  EXPECT_EQ(publish(), "");

  // A delivery folder swapped for a link again and again while retention removes it: the
  // decoy holds the names the folder holds, and none of them goes.
  fs::remove_all(hub);
  ASSERT_TRUE(pc2.app->Hub().PublishHub(ctx, "p2"));
  delivery = stagedRun(true);
  for (int i = 0; i < 300; ++i) testutil::WriteFile(delivery / fmt::format("n{:03}", i), "hub");
  // Ten days old against the one-day rule set below, so each round really attempts the removal.
  HubDeliveryDone old{std::string(kHubDeliverySchema), "done", Time::Now().Add(-std::chrono::hours(24 * 10))};
  ASSERT_TRUE(writeHubJSON(delivery / "done.json", ToJson(old), kHubDeliveryCap));
  // A copy is kept because the cleanup may remove the delivery, and the following rounds need it
  // again under the same id.
  const fs::path keep = tmp / "delivery-copy";
  fs::copy(delivery, keep, fs::copy_options::recursive);
  ASSERT_TRUE(pc2.app->Hub().SetHubRetention(ctx, "p2", {true, 0, 1}));
  const auto before = Listing(decoy);
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> done{false};
    // The loop moves the folder aside, puts the link in its place, gives way to the other thread
    // and then restores the folder. The cleanup can therefore meet either state at any of its
    // steps.
    std::thread peer([&] {
      const fs::path moved = Inbox2() / "moved";
      while (!done.load()) {
        // Fails when the folder is gone, for example after the cleanup removed it. The loop then
        // goes on trying until the round ends.
        if (::rename(delivery.c_str(), moved.c_str()) != 0) continue;
        (void)::symlink(decoy.c_str(), delivery.c_str());
        std::this_thread::yield();
        (void)::unlink(delivery.c_str());
        (void)::rename(moved.c_str(), delivery.c_str());
      }
    });
    (void)pc2.app->Hub().CleanupHubInbox(ctx, "p2");
    // The result of the cleanup is not checked, since removal and refusal are both possible here.
    // What counts is the listing below.
    done = true;
    // Joined before the ASSERT, because leaving the scope with a running thread would end the
    // program, and before the listing, so that nothing changes any more.
    peer.join();
    ASSERT_EQ(Listing(decoy), before) << "round " << round;
    // The round may have left parts of the folder, the moved one or a link, so the inbox is
    // rebuilt from the copy. The run's catalogue row is still valid.
    fs::remove_all(Inbox2());
    fs::create_directories(Inbox2());
    fs::copy(keep, delivery, fs::copy_options::recursive);
  }
}

// Machine files are read up to a bound in number and bytes per call; the rest is skipped
// with one warning naming the count.
TEST_F(HubRoad, ReadHubBoundsTheMachineFilesItReads) {
  const fs::path machines = hub / "line7" / "machines";
  // The padding is blanks after the closing brace, which keeps the JSON valid while setting the
  // file's size.
  auto machineFile = [&](const std::string& name, size_t pad) {
    testutil::WriteFile(
        machines / (name + ".json"),
        fmt::format(R"({{"schema":"zandoric.hub.machine/1","machine":"{}","project_key":"line7"}})", name) +
            std::string(pad, ' '));
  };
  // M0000 to M1004 are 1005 files. The first 1000 are read, ending with M0999, and the remaining
  // five are counted in one warning.
  for (int i = 0; i < 1005; ++i) machineFile(fmt::format("M{:04}", i), 0);
  auto read = pc1.app->Hub().ReadHub(ctx, "p1");
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(read->machines.size(), 1000u);
  EXPECT_EQ(read->machines.back().machine, "M0999");
  EXPECT_EQ(read->warnings,
            std::vector<std::string>{"пропущено файлов машин: 5 (за одно чтение не больше 1000 файлов и 64 МиБ)"});

  // 15 MiB each: four fit the 64 MiB, the fifth waits.
  fs::remove_all(machines);
  // Four files take 60 MiB and a little more for their text, which leaves just under 4 MiB, so B4
  // with its 15 MiB does not fit.
  for (int i = 0; i < 5; ++i) machineFile(fmt::format("B{}", i), size_t{15} << 20);
  read = pc1.app->Hub().ReadHub(ctx, "p1");
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(read->machines.size(), 4u);
  EXPECT_EQ(read->warnings,
            std::vector<std::string>{"пропущено файлов машин: 1 (за одно чтение не больше 1000 файлов и 64 МиБ)"});
}

TEST_F(HubRoad, APullKilledAfterItsCopyCompletesNextTime) {
  ASSERT_TRUE(pc2.app->Hub().PublishHub(ctx, "p2"));
  const auto run = MakeRun(pc1, "one");
  auto staged = pc1.app->Hub().StageHub(ctx, "p1", run.id, "PC2", "");
  ASSERT_TRUE(staged) << staged.error().Text();
  // What a pull that died before it registered the run leaves: the set in the storage.
  ASSERT_TRUE(fsops::CopyArchiveSet(ctx, fs::path(staged->inbox_dir) / staged->delivery.manifest_name, storage));
  auto pull = pc2.app->Hub().PullHub(ctx, "p2");
  ASSERT_TRUE(pull);
  ASSERT_EQ(pull->items.size(), 1u);
  // The files already in the storage must not make the delivery fail: the pull completes it and
  // registers the run.
  EXPECT_EQ(pull->items[0].status, "pulled") << pull->items[0].error;
  EXPECT_EQ(Runs(pc2), 1);
}

// Replaces a document over and over while another thread reads it. A reader must find a complete
// old or new version, so every read has to parse.
TEST(HubDocumentsConcurrency, AReaderBesideAWriterNeverSeesTornJSON) {
  testutil::TempDir tmp;
  const fs::path p = tmp / "PC1.json";
  HubMachineState state;
  state.schema = kHubMachineSchema;
  state.machine = "PC1";
  // A document of some 20 KB gives a partial write more chance to be seen than one of a few bytes.
  state.project_key = std::string(20000, 'k');
  ASSERT_TRUE(writeHubJSON(p, ToJson(state)));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      // Only the writer touches state once the thread runs. The reader parses into an object of
      // its own, so the file is all they share.
      state.project_id = std::to_string(i);
      EXPECT_TRUE(writeHubJSON(p, ToJson(state)));
    }
    done = true;
  });
  int reads = 0;
  // Goes on until the writer has finished and at least ten reads were made, in case the writer is
  // done before the reader gets going.
  while (!done || reads < 10) {
    HubMachineState got;
    auto st = readHubJSON(p, got, kHubMachineCap);
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(got.machine, "PC1");
    ++reads;
  }
  writer.join();
  EXPECT_EQ(Tree(tmp.path()), std::vector<std::string>{"PC1.json"});
}

// Retention over delivery folders made by hand, at a fixed clock.
class HubRetentionTest : public HubRoad {
 protected:
  // The base fixture comes first because the clock is set on its PC2. The inbox is made by hand,
  // as no staging happens in these tests.
  void SetUp() override {
    HubRoad::SetUp();
    now = *ParseRFC3339("2026-06-01T12:00:00Z");
    // The clock reads the member at each call, so ages are measured from this moment and not from
    // the real time.
    pc2.app->Core().Clock = [this] { return now; };
    fs::create_directories(Inbox2());
    // One local pair of files serves all the deliveries. Retention asks only that they exist as
    // regular files, so their content does not matter.
    testutil::WriteFile(tmp / "local" / "a.zip", "zip");
    testutil::WriteFile(tmp / "local" / "a.manifest.json", "{}");
  }

  // A received delivery whose run is in PC2's catalogue, done `age` before now.
  std::string Delivered(std::chrono::seconds age, std::string id = "") {
    // A test passes its own id where the order of equal done times matters; otherwise a new one is
    // used.
    if (id.empty()) id = domain::NewID();
    const fs::path d = Inbox2() / id;
    fs::create_directories(d);
    testutil::WriteFile(d / "a.zip", "zipzip");
    HubDelivery del;
    del.schema = kHubDeliverySchema;
    // Must equal the key made from PC2's title "Line7", or the folder would be skipped as foreign.
    del.project_key = "line7";
    del.run_id = id;
    del.target_machine = "PC2";
    del.archive_name = "a.zip";
    del.manifest_name = "a.manifest.json";
    EXPECT_TRUE(writeHubJSON(d / "delivery.json", ToJson(del), kHubDeliveryCap));
    HubDeliveryDone done{std::string(kHubDeliverySchema), "done", now};
    // Calculated from whole seconds of the fixed clock, so a delivery of exactly 30 days reaches
    // the limit of 30.
    done.at = Time::FromUnix(now.UnixSec() - age.count(), 0);
    EXPECT_TRUE(writeHubJSON(d / "done.json", ToJson(done), kHubDeliveryCap));
    domain::ArchiveRun r;
    r.id = id;
    r.project_id = "p2";
    r.project_folder_id = pc2.folder_id;
    r.batch_id = "hub";
    r.status = "ok";
    r.archive_path = (tmp / "local" / "a.zip").string();
    r.manifest_path = (tmp / "local" / "a.manifest.json").string();
    // Without this row the delivery would be skipped, since retention demands a successful run of
    // the project in the local catalogue.
    EXPECT_TRUE(pc2.store->RecordArchiveRun(ctx, r));
    return id;
  }
  // Uses the inspection and not the cleanup, so one set of folders can be judged by several rules
  // in turn.
  std::vector<std::string> Eligible(const domain::HubRetention& rule) {
    std::vector<std::string> out;
    EXPECT_TRUE(pc2.app->Hub().SetHubRetention(ctx, "p2", rule));
    auto r = pc2.app->Hub().InspectHubInbox(ctx, "p2");
    EXPECT_TRUE(r) << r.error().Text();
    if (!r) return out;
    // Each scanned folder falls into exactly one of three groups, and each delivered one is either
    // kept or eligible.
    EXPECT_EQ(r->scanned, r->pending + r->skipped + r->delivered);
    EXPECT_EQ(r->delivered, r->kept + r->eligible);
    for (const auto& i : r->items) out.push_back(i.run_id);
    return out;
  }

  Time now;
};

TEST_F(HubRetentionTest, KeepAndDaysRules) {
  using std::chrono::hours;
  const auto day = [](int64_t n) { return std::chrono::duration_cast<std::chrono::seconds>(hours(24 * n)); };
  const std::string d40 = Delivered(day(40));
  const std::string d30 = Delivered(day(30));
  // 719 hours are 29 full days, so this one stays just under the 30-day limit.
  const std::string d29 = Delivered(day(30) - hours(1));  // 29 d 23 h
  const std::string e1 = Delivered(day(1), "00000000-aaaa");
  const std::string e2 = Delivered(day(1), "00000000-bbbb");  // equal done times: smaller id newer

  // Newest first the order is e1, e2, d29, d30, d40, at indexes 0 to 4. Keeping two leaves the
  // entries from index 2 on.
  EXPECT_EQ(Eligible({true, 2, 0}), (std::vector<std::string>{d29, d30, d40}));
  // Age alone decides: exactly 30 days is enough, 29 days and 23 hours is not.
  EXPECT_EQ(Eligible({true, 0, 30}), (std::vector<std::string>{d30, d40}));
  // Both limits must be passed: d30 is old enough but sits at index 3, so only d40 at index 4
  // goes.
  EXPECT_EQ(Eligible({true, 4, 30}), (std::vector<std::string>{d40}));
  // e1 and e2 were done at the same moment, and the smaller id ranks first, so e1 is the one kept.
  EXPECT_EQ(Eligible({true, 1, 0}), (std::vector<std::string>{e2, d29, d30, d40}));
  EXPECT_TRUE(Eligible({false, 0, 0}).empty());
  (void)e1;
}

// Puts one folder of each kind side by side and runs a single cleanup, so the counters show how
// every kind was judged.
TEST_F(HubRetentionTest, JudgesEachFolder) {
  const std::string ok = Delivered(std::chrono::hours(24 * 5));
  const std::string ancient = Delivered(std::chrono::hours(0));
  // "at" at the first second of year 1: the elapsed time saturates instead of wrapping.
  testutil::WriteFile(Inbox2() / ancient / "done.json",
                      R"({"schema":"zandoric.hub.delivery/1","status":"done","at":"0001-01-01T00:00:01Z"})");
  const std::string future = Delivered(std::chrono::hours(0));
  // A done time after the clock gives age 0, which stays below the three-day limit.
  testutil::WriteFile(Inbox2() / future / "done.json",
                      R"({"schema":"zandoric.hub.delivery/1","status":"done","at":"2099-01-01T00:00:00Z"})");
  const std::string pending = domain::NewID();
  // An empty folder with a valid run id has no done.json, so it is pending and gives no warning.
  fs::create_directories(Inbox2() / pending);
  // This name is no run id, so the folder is skipped with a warning and not removed.
  fs::create_directories(Inbox2() / "backup");
  fs::create_directories(Inbox2() / (pending + ".part-123"));
  testutil::WriteFile(Inbox2() / "stray.txt", "x");
  // Fifty days old and so past the limit, but its archive path is changed below to a file that
  // does not exist. The hub copy must then stay.
  const std::string lost = Delivered(std::chrono::hours(24 * 50));
  ASSERT_TRUE(pc2.store->FinishArchiveRun(ctx, [&] {
    auto r = *pc2.store->ArchiveRunByID(ctx, lost);
    r->archive_path = (tmp / "local" / "gone.zip").string();
    return *r;
  }()));

  ASSERT_TRUE(pc2.app->Hub().SetHubRetention(ctx, "p2", {true, 0, 3}));
  auto r = pc2.app->Hub().CleanupHubInbox(ctx, "p2");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->partial, 1);
  EXPECT_EQ(r->pending, 1);
  // The skipped ones are "backup", for its name, and the delivery whose local archive is gone.
  EXPECT_EQ(r->skipped, 2);
  EXPECT_EQ(r->delivered, 3);
  EXPECT_EQ(r->removed, 2);  // ok (5 days) and ancient
  EXPECT_EQ(r->kept, 1);     // the future one has age 0
  ASSERT_EQ(r->warnings.size(), 2u);
  // The run id is random and may sort before or after "backup", so both positions are tried.
  EXPECT_EQ(r->warnings[0].substr(0, lost.size() + 2) == lost + ": " ||
                r->warnings[1].substr(0, lost.size() + 2) == lost + ": ",
            true);
  bool backup = false, missing = false;
  for (const auto& w : r->warnings) {
    backup |= w == "backup: некорректный run id";
    missing |= w.starts_with(lost + ": локальный архив: ");
  }
  EXPECT_TRUE(backup);
  EXPECT_TRUE(missing);
  EXPECT_FALSE(fs::exists(Inbox2() / ok));
  EXPECT_FALSE(fs::exists(Inbox2() / ancient));
  EXPECT_TRUE(fs::exists(Inbox2() / future));
  // Judged by age alone this folder would have been removed; the missing local file keeps it.
  EXPECT_TRUE(fs::exists(Inbox2() / lost));
}

// Both ends of each range are allowed, as the case with 1000 and 3650 shows. The ranges apply to a
// disabled rule too, whereas two zeros are refused only for an enabled one.
TEST(HubRetentionRule, Validation) {
  struct Case {
    bool enabled;
    int64_t keep, days;
    std::string want;
  } cases[] = {
      {false, -1, 0, "hub: «хранить последних» должно быть от 0 до 1000"},
      {false, 1001, 0, "hub: «хранить последних» должно быть от 0 до 1000"},
      {false, 0, 3651, "hub: срок хранения должен быть от 0 до 3650 дней"},
      {true, 0, 0, "hub: для включённой очистки задайте количество или срок"},
      {false, 0, 0, ""},
      {true, 1000, 3650, ""},
  };
  for (const auto& c : cases) {
    auto st = validateHubRetention(c.enabled, c.keep, c.days);
    if (c.want.empty()) {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), c.want);
    }
  }
}

}  // namespace
}  // namespace zandoric::app
