// The hub road between two machines, each a process of its own with its own catalogue,
// over one temporary hub folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "testing/testutil.h"

namespace zandoric {
namespace {

namespace fs = std::filesystem;

// Machines as processes of the test peer, each with its catalogue under tmp.
class Peers : public ::testing::Test {
 protected:
  // The peer's path comes from the environment, so the test runner must export it. The hub path is
  // only named here, not created.
  void SetUp() override {
    const char* p = std::getenv("ZANDORIC_HUB_PEER");
    ASSERT_NE(p, nullptr) << "ZANDORIC_HUB_PEER is not set";
    peer = p;
    hub = tmp / "hub";
  }

  // Each call is a fresh process, so nothing survives in memory between two commands. A machine's
  // state lives in its own database, tmp/PC1.db for PC1, and the machines meet through the hub
  // folder.
  testutil::ProcessResult Peer(const std::string& machine, std::vector<std::string> args) {
    std::vector<std::string> argv = {peer, "-db", (tmp / (machine + ".db")).string(), "-machine", machine};
    argv.insert(argv.end(), args.begin(), args.end());
    return testutil::RunProcess(argv);
  }
  // The command's JSON; fails the test when it did not succeed.
  Json Ok(const std::string& machine, std::vector<std::string> args) {
    auto r = Peer(machine, args);
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value. The test goes on with an empty Json after a failure, and the peer's error text is in
    // the report.
    EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.stderr;
    auto j = JsonParse(r.stdout);
    EXPECT_TRUE(j) << r.stdout;
    return j ? *j : Json();
  }

  // Collects bare names at every depth, folders included, so a leftover temporary is found
  // wherever it lies. The folder must exist, or the iterator throws.
  std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
  }

  testutil::TempDir tmp;
  std::string peer;
  fs::path hub;
};

// Starts each test with two machines already joined: PC1 holds the files, PC2 has an empty folder
// F and one storage. Both projects are titled Line7 and have no alias, so they share the hub key
// line7.
class HubPeers : public Peers {
 protected:
  void SetUp() override {
    Peers::SetUp();
    storage = tmp / "pc2-storage";
    fs::create_directories(storage);
    testutil::WriteFile(tmp / "ws1" / "Line7" / "F" / "a.txt", "drawing one");
    // With a.txt this makes two files, one of them in a sub-folder, which is the count the
    // delivery document has to report.
    testutil::WriteFile(tmp / "ws1" / "Line7" / "F" / "sub" / "b.bin", std::string(70000, 'b'));
    fs::create_directories(tmp / "ws2" / "Line7" / "F");
    Ok("PC1", {"init", "Line7", (tmp / "ws1" / "Line7").string()});
    Ok("PC2", {"init", "Line7", (tmp / "ws2" / "Line7").string()});
    Ok("PC1", {"hub-set", "Line7", hub.string()});
    Ok("PC2", {"hub-set", "Line7", hub.string()});
    Ok("PC2", {"storage-add", "Line7", "Main", storage.string()});
    Ok("PC2", {"storage-check", "Line7"});
    // Comes last, so that what PC2 publishes already includes its storage. PC1 does not publish in
    // these tests, which is why hub-read is expected to list a single machine.
    Ok("PC2", {"hub-publish", "Line7"});
  }

  // The id links the steps: it names the delivery folder in the inbox and is the argument of
  // hub-stage.
  std::string NewRun() { return Ok("PC1", {"make-run", "Line7", "F"})["id"].get<std::string>(); }
  // The project part of the path is the lower-case key, while the machine part keeps the spelling
  // PC2.
  fs::path Inbox() const { return hub / "line7" / "inbox" / "PC2"; }

  fs::path storage;
};

// Follows one run through staging, pulling, a repeated pull and publishing back, then adds a
// second run to exercise retention. Later steps depend on the files and catalogue rows left by
// earlier ones, so their order matters.
TEST_F(HubPeers, TheRoadFromOneMachineToAnother) {
  const std::string run = NewRun();
  const Json read = Ok("PC1", {"hub-read", "Line7"});
  ASSERT_EQ(read["machines"].size(), 1u);
  EXPECT_EQ(read["machines"][0]["machine"], "PC2");

  // Machine and storage are given in lower case on purpose: they must still match PC2 and Main,
  // and the delivery must land under the published name.
  const Json staged = Ok("PC1", {"hub-stage", "Line7", run, "pc2", "main"});
  EXPECT_EQ(staged["existing"], false);
  const fs::path delivery = Inbox() / run;
  ASSERT_EQ(staged["inbox_dir"], delivery.string());
  // The document as another machine meets it: members in their order, the published
  // spelling of the target.
  auto doc = JsonParse(testutil::ReadFile(delivery / "delivery.json"));
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc->items()) keys.push_back(k);
  // Compares the whole list, so a member that is added, dropped or moved fails the test. The
  // expected order is not alphabetical, so this also relies on the parser keeping the document's
  // order.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema",         "project_key",    "project_id",     "run_id",
                                            "source_machine", "target_machine", "storage_id",     "storage_label",
                                            "storage_path",   "project_folder", "archive_name",   "manifest_name",
                                            "level",          "files",          "parts",          "size_bytes",
                                            "sha256",         "note",           "run_created_at", "created_at"}));
  EXPECT_EQ((*doc)["schema"], "zandoric.hub.delivery/1");
  EXPECT_EQ((*doc)["project_key"], "line7");
  EXPECT_EQ((*doc)["source_machine"], "PC1");
  EXPECT_EQ((*doc)["target_machine"], "PC2");
  EXPECT_EQ((*doc)["storage_label"], "Main");
  EXPECT_EQ((*doc)["storage_path"], storage.string());
  EXPECT_EQ((*doc)["project_folder"], "F");
  EXPECT_EQ((*doc)["files"], 2);

  const Json pull = Ok("PC2", {"hub-pull", "Line7"});
  ASSERT_EQ(pull["items"].size(), 1u);
  EXPECT_EQ(pull["items"][0]["status"], "pulled") << pull.dump();
  EXPECT_EQ(pull["items"][0]["dest"], storage.string());
  EXPECT_EQ(pull["items"][0]["source_machine"], "PC1");
  // Both files must arrive in the storage under the names they had in the delivery, byte for byte.
  for (const auto& name : {(*doc)["archive_name"].get<std::string>(), (*doc)["manifest_name"].get<std::string>()}) {
    auto cmp = testutil::RunProcess({"cmp", (delivery / name).string(), (storage / name).string()});
    EXPECT_EQ(cmp.exit_code, 0) << name << cmp.stdout << cmp.stderr;
  }
  // Python parses the file as a reader independent of this code base. The first two characters of
  // the time are the century, so any year from 2000 to 2099 prints 20.
  auto py = testutil::RunProcess({"python3", "-c",
                                  "import json,sys; d=json.load(open(sys.argv[1])); "
                                  "print(d['schema'], d['status'], d['at'][:2])",
                                  (delivery / "done.json").string()});
  EXPECT_EQ(py.exit_code, 0) << py.stderr;
  EXPECT_EQ(py.stdout, "zandoric.hub.delivery/1 done 20\n");
  // Tests the entries against their checksums without extracting them, again with an outside tool.
  auto unzip = testutil::RunProcess({"unzip", "-tq", (storage / (*doc)["archive_name"].get<std::string>()).string()});
  EXPECT_EQ(unzip.exit_code, 0) << unzip.stdout << unzip.stderr;

  // The pulled delivery is still in the inbox, so a second pull meets it again and must report it
  // as present instead of failing or copying it anew.
  const Json again = Ok("PC2", {"hub-pull", "Line7"});
  ASSERT_EQ(again["items"].size(), 1u);
  EXPECT_EQ(again["items"][0]["status"], "existing");

  // Once PC2 checked and published, PC1 reads the set on PC2's storage.
  Ok("PC2", {"storage-check", "Line7"});
  // The check has to come first, since the new archive should be in what PC2 publishes.
  Ok("PC2", {"hub-publish", "Line7"});
  const Json seen = Ok("PC1", {"hub-read", "Line7"});
  ASSERT_EQ(seen["machines"].size(), 1u);
  const Json& archives = seen["machines"][0]["storages"][0]["archives"];
  ASSERT_TRUE(archives.is_array()) << seen.dump();
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(archives[0]["run_id"], run);
  EXPECT_EQ(seen["machines"][0]["storages"][0]["reachable"], true);

  // A second delivery; retention keeping one removes the older.
  const std::string run2 = NewRun();
  // No storage is named this time, and PC2 has just one.
  Ok("PC1", {"hub-stage", "Line7", run2, "PC2"});
  // Pulled before the cleanup, so both deliveries are finished when retention looks at them.
  Ok("PC2", {"hub-pull", "Line7"});
  Ok("PC2", {"hub-retention", "Line7", "on", "1", "0"});
  const Json clean = Ok("PC2", {"hub-clean", "Line7"});
  // Two deliveries minus the one to keep leaves one removal, and the next two lines make sure it
  // was the older.
  EXPECT_EQ(clean["removed"], 1) << clean.dump();
  EXPECT_FALSE(fs::exists(delivery));
  EXPECT_TRUE(fs::exists(Inbox() / run2));

  // Removed from the inbox, the run stages anew.
  EXPECT_EQ(Ok("PC1", {"hub-stage", "Line7", run, "PC2"})["existing"], false);
}

// Races whole processes, not threads of one program: each thread merely starts a peer and waits
// for it. The contention is therefore over the machine's database file and the shared folders.
TEST_F(HubPeers, ConcurrentPullsAndStagings) {
  const std::string run = NewRun();
  // Two stagings of one run at once: one delivery, no staging folder left.
  testutil::ProcessResult s1, s2;
  {
    // Each thread writes its own result variable, and both are read only after the joins, so the
    // test needs no lock.
    std::thread a([&] { s1 = Peer("PC1", {"hub-stage", "Line7", run, "PC2"}); });
    std::thread b([&] { s2 = Peer("PC1", {"hub-stage", "Line7", run, "PC2"}); });
    a.join();
    b.join();
  }
  // One success is enough, because the process that loses the race may be refused. What counts is
  // the state left on disk.
  EXPECT_TRUE(s1.exit_code == 0 || s2.exit_code == 0) << s1.stderr << s2.stderr;
  for (const auto& n : Names(Inbox())) EXPECT_EQ(n.find(".part"), std::string::npos) << n;
  EXPECT_TRUE(fs::exists(Inbox() / run / "delivery.json"));

  // Two pulls at once: one run, no temporary of the copy, then "existing".
  testutil::ProcessResult p1, p2;
  {
    std::thread a([&] { p1 = Peer("PC2", {"hub-pull", "Line7"}); });
    std::thread b([&] { p2 = Peer("PC2", {"hub-pull", "Line7"}); });
    a.join();
    b.join();
  }
  // Stricter than for the stagings: both pulls must succeed, whichever of them does the copying.
  EXPECT_EQ(p1.exit_code, 0) << p1.stderr;
  EXPECT_EQ(p2.exit_code, 0) << p2.stderr;
  for (const auto& n : Names(storage)) {
    EXPECT_EQ(n.find(".copy-"), std::string::npos) << n;
    EXPECT_FALSE(n.ends_with(".part")) << n;
  }
  // Which of the two pulls did the work is not predictable, so the status is checked on a third
  // one, run alone.
  const Json after = Ok("PC2", {"hub-pull", "Line7"});
  ASSERT_EQ(after["items"].size(), 1u);
  EXPECT_EQ(after["items"][0]["status"], "existing");
  EXPECT_TRUE(fs::exists(Inbox() / run / "done.json"));
}

// Checks the exact text that reaches standard error, with the newline that the peer adds. The run
// id doesn't exist either, so this also fixes that the unknown machine is what gets reported.
TEST_F(HubPeers, RefusalsReachTheUser) {
  auto r = Peer("PC1", {"hub-stage", "Line7", "0123456789", "PC9"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr, "машина \"PC9\" не опубликована в hub\n");
  // A machine file larger than the cap is refused by the reader with the file's name.
  testutil::WriteFile(hub / "line7" / "machines" / "BIG.json", std::string(20 << 20, ' '));
  // The file is 20 << 20 = 20971520 bytes, above the cap of 16777216. The read as a whole must
  // still succeed, with one warning and with PC2 still listed.
  const Json read = Ok("PC1", {"hub-read", "Line7"});
  ASSERT_TRUE(read["warnings"].is_array());
  ASSERT_EQ(read["warnings"].size(), 1u);
  EXPECT_TRUE(read["warnings"][0].get<std::string>().starts_with("BIG.json: файл больше 16777216 байт")) << read.dump();
  EXPECT_EQ(read["machines"].size(), 1u);
}

// Workspaces named apart ("A-Site" on PC1, "B-Site" on PC2) linked by one alias: the hub
// key "line7" is the project on both machines, whatever the sets' manifests name.
TEST_F(Peers, ProjectsLinkedByAliasExchange) {
  // Built on Peers and not on HubPeers, because the projects need different titles and an alias
  // from the start.
  const fs::path storage = tmp / "pc2-storage";
  fs::create_directories(storage);
  testutil::WriteFile(tmp / "ws1" / "A-Site" / "F" / "a.txt", "drawing one");
  fs::create_directories(tmp / "ws2" / "B-Site" / "F");
  // The last argument is the alias. It decides the hub key, while the commands below still name
  // the project by its title.
  Ok("PC1", {"init", "A-Site", (tmp / "ws1" / "A-Site").string(), "Line7"});
  Ok("PC2", {"init", "B-Site", (tmp / "ws2" / "B-Site").string(), "Line7"});
  Ok("PC1", {"hub-set", "A-Site", hub.string()});
  Ok("PC2", {"hub-set", "B-Site", hub.string()});
  Ok("PC2", {"storage-add", "B-Site", "Main", storage.string()});
  Ok("PC2", {"hub-publish", "B-Site"});

  // Two deliveries in a row: the second meets the first in the storage and must take it
  // for the project's own.
  std::vector<std::string> runs;
  for (int i = 0; i < 2; ++i) {
    // Adds the pass number to a failure message, telling the first delivery from the second.
    SCOPED_TRACE(i);
    const std::string run = Ok("PC1", {"make-run", "A-Site", "F"})["id"].get<std::string>();
    Ok("PC1", {"hub-stage", "A-Site", run, "PC2"});
    const Json pull = Ok("PC2", {"hub-pull", "B-Site"});
    // On the second pass the inbox holds two deliveries, yet the count must be 1 again, so one
    // that was already taken is not counted twice.
    EXPECT_EQ(pull["pulled"], 1) << pull.dump();
    EXPECT_EQ(pull["failed"], 0) << pull.dump();
    EXPECT_TRUE(fs::exists(hub / "line7" / "inbox" / "PC2" / run / "done.json"));
    // Inserted at the front, because history prints the newest first: after two passes the list is
    // second run, first run.
    runs.insert(runs.begin(), run);
  }
  // The ids were made on PC1, so a pull has to record the run in PC2's catalogue under its
  // original id.
  EXPECT_EQ(Ok("PC2", {"history", "B-Site"}), Json(runs));

  // The storage check counts both sets as the project's.
  const Json check = Ok("PC2", {"storage-check", "B-Site"});
  const Json& c = check["storages"][0];
  // One match for each of the two passes above, although the sets were built under the title
  // A-Site and not B-Site.
  EXPECT_EQ(c["matched"], 2) << check.dump();
  EXPECT_EQ(c["mismatched"], 0) << check.dump();
  EXPECT_EQ(c["archives"].size(), 2u) << check.dump();

  // A third project's delivery, under its own key, put into this project's inbox: refused.
  const fs::path storage3 = tmp / "pc2-other";
  fs::create_directories(storage3);
  testutil::WriteFile(tmp / "ws1" / "Other" / "F" / "o.txt", "other drawing");
  fs::create_directories(tmp / "ws2" / "Other" / "F");
  // Without an alias the key comes from the title, so this project lives under "other" in the hub.
  Ok("PC1", {"init", "Other", (tmp / "ws1" / "Other").string()});
  Ok("PC2", {"init", "Other", (tmp / "ws2" / "Other").string()});
  Ok("PC1", {"hub-set", "Other", hub.string()});
  Ok("PC2", {"hub-set", "Other", hub.string()});
  Ok("PC2", {"storage-add", "Other", "Main", storage3.string()});
  Ok("PC2", {"hub-publish", "Other"});
  const std::string third = Ok("PC1", {"make-run", "Other", "F"})["id"].get<std::string>();
  Ok("PC1", {"hub-stage", "Other", third, "PC2"});
  const fs::path misplaced = hub / "line7" / "inbox" / "PC2" / third;
  // Moves the finished delivery whole, so its document still describes the other project while its
  // place claims line7. The target's parent folder exists thanks to the two earlier deliveries.
  fs::rename(hub / "other" / "inbox" / "PC2" / third, misplaced);
  const Json pull = Ok("PC2", {"hub-pull", "B-Site"});
  // Just the misplaced delivery fails. The two finished ones neither fail nor count as pulled
  // again.
  EXPECT_EQ(pull["failed"], 1) << pull.dump();
  EXPECT_EQ(pull["pulled"], 0) << pull.dump();
  // Finished deliveries can be listed as well, so the refused one is picked out by its run id.
  for (const auto& item : pull["items"]) {
    if (item["run_id"] == third) {
      EXPECT_EQ(item["status"], "failed");
      EXPECT_EQ(item["error"], "доставка другого проекта");
    }
  }
  // A refusal must leave no completion mark, and the history below must be the same two runs as
  // before.
  EXPECT_FALSE(fs::exists(misplaced / "done.json"));
  EXPECT_EQ(Ok("PC2", {"history", "B-Site"}), Json(runs));
}

}  // namespace
}  // namespace zandoric
