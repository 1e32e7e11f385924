/*
 * Sends archives from one catalogue to another through a shared hub folder and checks each step by
 * its printed text, its JSON and the files it leaves. The usual path is: both machines set the
 * hub, B publishes its storage, A archives and stages a run into B's inbox, and B pulls it into
 * that storage. A pulled delivery stays in the inbox until the retention rule and hub-clean remove
 * it. Some tests change the catalogues through sqlite3 or write a machine file by hand, to reach
 * states that two real computers would produce. The last tests check that control characters in
 * names and paths are printed in escaped form.
 */
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_fixture.h"

namespace zandoric::clitest {
namespace {

namespace fs = std::filesystem;

// Two machines, A and B, each with its own catalogue, on one hub folder. They run on one
// host, so each catalogue is given its own machine name, as two computers would have.
class HubTest : public CliTest {
 protected:
  void SetUp() override {
    hub_ = Tmp() / "hub";
    main_ = Tmp() / "main";
    fs::create_directories(hub_);
    fs::create_directories(main_);
    // Both workspaces end in the same folder name, so "Мост" finds the project in either
    // catalogue. Only ws1 gets a version folder, A_V01, so A is the side with something to
    // archive.
    fs::create_directories(Tmp() / "ws1" / "Мост" / "0_bk_Мост");
    testutil::WriteFile(Tmp() / "ws1" / "Мост" / "A_V01" / "m.ap17", "drawing");
    fs::create_directories(Tmp() / "ws2" / "Мост" / "0_bk_Мост");
    for (const char* m : {"A", "B"}) {
      const char* ws = std::string(m) == "A" ? "ws1" : "ws2";
      auto r = On(m, {"add", (Tmp() / ws / "Мост").string()});
      ASSERT_EQ(r.exit_code, 0) << r.stderr;
      // This has to follow add, which leaves the environment record in the catalogue. On a table
      // without rows the update would change nothing and still succeed.
      auto s = testutil::RunProcess(
          {"sqlite3", Catalogue(m).string(), std::string("update environments set display_name = '") + m + "'"});
      ASSERT_EQ(s.exit_code, 0) << s.stderr;
    }
  }
  fs::path Catalogue(const std::string& m) const { return Tmp() / (m + ".db"); }
  // The catalogue file and the machine id come from the same m, so a test can't pair A's data with
  // B's identity. These flags are global and must stand before the command word: On("B",
  // {"hub-pull", "Мост"}) runs "-db …/B.db -machine B hub-pull Мост".
  testutil::ProcessResult On(const std::string& m, const std::vector<std::string>& words) const {
    std::vector<std::string> all = {"-db", Catalogue(m).string(), "-machine", m};
    all.insert(all.end(), words.begin(), words.end());
    return Run(all);
  }
  // Both machines on the hub, B with its storage published.
  void Connect() {
    for (const char* m : {"A", "B"}) {
      auto r = On(m, {"hub-set", "Мост", hub_.string()});
      ASSERT_EQ(r.exit_code, 0) << r.stderr;
      EXPECT_EQ(r.stdout, "Hub проекта Мост: " + hub_.string() + "\n");
    }
    // The storage is added before publishing, because the publication is a snapshot that must
    // already contain it ("хранилищ 1"). A does not publish here, so B is the only machine that
    // hub-read finds afterwards.
    ASSERT_EQ(On("B", {"storage-add", "Мост", "Main", main_.string()}).exit_code, 0);
    auto r = On("B", {"hub-publish", "Мост"});
    ASSERT_EQ(r.exit_code, 0) << r.stderr;
    EXPECT_EQ(r.stdout, "Опубликовано: B, хранилищ 1\n");
  }
  // A new archive on A, its run id.
  std::string NewRun() {
    // EXPECT is used because the ASSERT macros return without a value and can't stand in a
    // function that returns a string. If the command fails and prints nothing, the JSON parser
    // throws and the test ends there.
    auto r = On("A", {"-json", "archive", "Мост"});
    EXPECT_EQ(r.exit_code, 0) << r.stderr;
    // A has one version folder, so the first item is the whole run. Each call archives anew and
    // gives a different id, even when the folder has not changed.
    return nlohmann::json::parse(r.stdout)["items"][0]["run"]["id"];
  }
  // The project's folder on the hub is the title in lower case, "мост" for "Мост". B serves as
  // both id and display name here, so the two can't be told apart by this path.
  fs::path Inbox() const { return hub_ / "мост" / "inbox" / "B"; }

  // hub_ is shared by both machines; main_ is the storage that belongs to B, where pulled archives
  // land.
  fs::path hub_, main_;
};

TEST_F(HubTest, UsageErrors) {
  // The rows up to hub-clean have missing or surplus words. The last two are complete, and fail
  // because this test never sets a hub path.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"hub-set", "Мост"}, "usage: zandoric hub-set <id|title> <path>"},
      {{"hub-publish"}, "usage: zandoric hub-publish <id|title>"},
      {{"hub-read"}, "usage: zandoric hub-read <id|title>"},
      {{"hub-stage", "Мост", "run"}, "usage: zandoric hub-stage <id|title> <run-id> <machine> [storage-label]"},
      {{"hub-pull"}, "usage: zandoric hub-pull <id|title>"},
      {{"hub-retention"}, "usage: zandoric hub-retention <id|title> [-enabled=true|false] [-keep N] [-days N]"},
      {{"hub-retention", "Мост", "-keep", "1", "x"},
       "usage: zandoric hub-retention <id|title> [-enabled=true|false] [-keep N] [-days N]"},
      {{"hub-clean"}, "usage: zandoric hub-clean <id|title> [-dry-run] [-yes]"},
      {{"hub-read", "Мост"}, "hub: путь не настроен"},
      {{"hub-retention", "Мост", "-keep", "3"}, "hub: путь не настроен"},
  };
  for (const auto& [words, err] : cases) {
    auto r = On("A", words);
    EXPECT_EQ(r.exit_code, 1) << words[0];
    EXPECT_EQ(r.stdout, "") << words[0];
    EXPECT_EQ(r.stderr, err + "\n") << words[0];
  }
  // Flags that can't be parsed end with 2, in contrast to the 1 of the rows above.
  auto r = On("A", {"hub-clean", "Мост", "-keep"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(r.stderr.starts_with("flag provided but not defined: -keep\nUsage of hub-clean:\n")) << r.stderr;
  // The number has 20 digits and is larger than any 64-bit integer, so it must be refused while
  // parsing and not wrap round or be cut to a limit.
  r = On("A", {"hub-retention", "Мост", "-keep", "99999999999999999999"});
  EXPECT_EQ(r.exit_code, 2);
}

// Publish, read, stage and pull: the archive arrives on B's storage byte for byte.
TEST_F(HubTest, TheRoadFromAToB) {
  Connect();
  auto r = On("A", {"hub-read", "Мост"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  // The text in the parentheses varies from run to run, so only the parts before and after it are
  // compared.
  ASSERT_TRUE(r.stdout.starts_with("  B [B] (")) << r.stdout;
  EXPECT_TRUE(r.stdout.ends_with("): хранилищ 1\n    Main → " + main_.string() + ": архивов 0\n")) << r.stdout;

  // Nothing addressed to B yet.
  r = On("B", {"hub-pull", "Мост"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_EQ(r.stdout, "Из hub: получено 0, уже было 0, ошибок 0\n");

  const std::string run = NewRun();
  const std::string delivery = (Inbox() / run).string();
  // Without a label B's storage is picked; with one it is named.
  for (const auto& words : {std::vector<std::string>{"hub-stage", "Мост", run, "B"},
                            std::vector<std::string>{"hub-stage", "Мост", run, "B", "Main"}}) {
    r = On("A", words);
    ASSERT_EQ(r.exit_code, 0) << r.stderr;
    EXPECT_EQ(r.stdout, "В hub для B: Main → " + delivery + "\n");
  }
  r = On("A", {"-json", "hub-stage", "Мост", run, "B"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  // This is the third staging of the same run. The plain output reads the same each time, and the
  // JSON field is what tells that the delivery was already there.
  EXPECT_EQ(nlohmann::json::parse(r.stdout)["existing"], true);

  r = On("B", {"hub-pull", "Мост"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  // The archived folder holds one file of 7 bytes, which is why the size rounds to 0.0.
  EXPECT_EQ(r.stdout, "Из hub: получено 1, уже было 0, ошибок 0\n  " + run + ": A_V01 → " + main_.string() +
                          " (1 файлов, 0.0 МБ)\n");
  // Counting the archives keeps the loop from passing without having compared any. Each file is
  // matched by name with A's own archive, and cmp returns 0 only when the bytes are identical.
  int zips = 0;
  for (const auto& e : fs::directory_iterator(main_)) {
    if (e.path().extension() != ".zip") continue;
    ++zips;
    auto cmp = testutil::RunProcess(
        {"cmp", e.path().string(), (Tmp() / "ws1" / "Мост" / "0_bk_Мост" / e.path().filename()).string()});
    EXPECT_EQ(cmp.exit_code, 0) << cmp.stdout << cmp.stderr;
  }
  EXPECT_EQ(zips, 1);

  r = On("B", {"-json", "hub-pull", "Мост"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  auto doc = nlohmann::json::parse(r.stdout);
  // Pulling does not empty the inbox: the same delivery is seen again and counted as existing, not
  // fetched twice.
  EXPECT_EQ(doc["pulled"], 0);
  EXPECT_EQ(doc["existing"], 1);

  // A blank path clears the hub folder.
  r = On("A", {"hub-set", "Мост", ""});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_EQ(r.stdout, "Hub проекта Мост: \n");
  r = On("A", {"-json", "hub-set", "Мост", hub_.string()});
  EXPECT_EQ(nlohmann::json::parse(r.stdout)["hub_path"], hub_.string());
}

// Each value not given keeps the stored one; a word that is not a boolean changes nothing.
TEST_F(HubTest, RetentionMatrix) {
  // A hub path must be set first, since hub-retention refuses to work without one.
  Connect();
  struct Case {
    std::vector<std::string> flags;
    int exit_code;
    std::string out;  // standard output, or standard error on failure
  };
  const std::string yes_no = "hub-retention: -enabled должен быть true или false";
  // The rows share B's stored policy and depend on their order. From the initial off, 10 and 90,
  // "-keep 0" stores 0, and "-keep -1" is raised to 0. A blank -enabled counts as not given, but "
  // true" with a space is refused. Turning the rule on with "-days 0" fails because keep is
  // already 0, which would leave no limit at all. Later, "-keep 3 -days 0" passes and stays on,
  // because one limit is enough.
  const std::vector<Case> cases = {
      {{}, 0, "Политика inbox: выключена; хранить последних: 10; старше дней: 90"},
      {{"-keep", "0"}, 0, "Политика inbox: выключена; хранить последних: 0; старше дней: 90"},
      {{"-keep", "-1"}, 0, "Политика inbox: выключена; хранить последних: 0; старше дней: 90"},
      {{"-enabled=yes"}, 1, yes_no},
      {{"-enabled", " true"}, 1, yes_no},
      {{"-enabled", "  "}, 0, "Политика inbox: выключена; хранить последних: 0; старше дней: 90"},
      {{"-enabled", "T", "-days", "0"}, 1, "hub: для включённой очистки задайте количество или срок"},
      {{"--enabled=True", "-days=7"}, 0, "Политика inbox: включена; хранить последних: 0; старше дней: 7"},
      {{"-keep", "3", "-days", "0"}, 0, "Политика inbox: включена; хранить последних: 3; старше дней: 0"},
      {{"-enabled=0"}, 0, "Политика inbox: выключена; хранить последних: 3; старше дней: 0"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"hub-retention", "Мост"};
    words.insert(words.end(), c.flags.begin(), c.flags.end());
    auto r = On("B", words);
    EXPECT_EQ(r.exit_code, c.exit_code) << testing::PrintToString(c.flags);
    // The expected exit code chooses the stream that c.out describes.
    EXPECT_EQ(c.exit_code == 0 ? r.stdout : r.stderr, c.out + "\n") << testing::PrintToString(c.flags);
    if (c.exit_code != 0) {
      EXPECT_EQ(r.stdout, "");
    }
  }
  auto r = On("B", {"-json", "hub-retention", "Мост"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  // The last row's state, read back without changing it.
  EXPECT_EQ(nlohmann::json::parse(r.stdout), nlohmann::json({{"enabled", false}, {"keep", 3}, {"days", 0}}));
}

// Two deliveries pulled, one kept by the rule: inspect, the refusals, then the removal.
TEST_F(HubTest, CleanInspectsAndRemoves) {
  Connect();
  // Both runs are staged and pulled one after the other, so both count as delivered and first is
  // the older one.
  const std::string first = NewRun();
  ASSERT_EQ(On("A", {"hub-stage", "Мост", first, "B"}).exit_code, 0);
  ASSERT_EQ(On("B", {"hub-pull", "Мост"}).exit_code, 0);
  const std::string second = NewRun();
  ASSERT_EQ(On("A", {"hub-stage", "Мост", second, "B"}).exit_code, 0);
  ASSERT_EQ(On("B", {"hub-pull", "Мост"}).exit_code, 0);
  // With days at 0 the count alone decides: 2 delivered, 1 kept, so 1 is to be removed.
  ASSERT_EQ(On("B", {"hub-retention", "Мост", "-enabled=true", "-keep", "1", "-days", "0"}).exit_code, 0);

  for (const auto& words :
       {std::vector<std::string>{"hub-clean", "Мост"}, std::vector<std::string>{"hub-clean", "Мост", "-dry-run"}}) {
    // hub-clean without -yes only inspects, exactly as with -dry-run.
    auto r = On("B", words);
    ASSERT_EQ(r.exit_code, 0) << r.stderr;
    EXPECT_TRUE(
        r.stdout.starts_with("Inbox: проверено 2, ещё не получено 0, доставлено 2, к удалению 1, останется 1, "
                             "пропущено 0\nБудет удалено: "))
        << r.stdout;
    // The delivery named for removal must be the older one. Sizes are skipped in the comparison
    // because they depend on the archive.
    EXPECT_NE(r.stdout.find(" МБ. Для удаления повторите с -yes.\n  " + first + ": 0 дн., "), std::string::npos)
        << r.stdout;
    EXPECT_TRUE(r.stdout.ends_with(" МБ — будет удалено\n")) << r.stdout;
  }
  // The global -yes with -dry-run, and a stray word, are refused before anything is looked at.
  auto r = On("B", {"-yes", "hub-clean", "Мост", "-dry-run"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr, "hub-clean: нельзя одновременно указать -dry-run и -yes\n");
  // Two mistakes at once: the stray x, and -yes together with -dry-run. The usage message has to
  // win.
  r = On("B", {"-yes", "hub-clean", "Мост", "x", "-dry-run"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr, "usage: zandoric hub-clean <id|title> [-dry-run] [-yes]\n");
  // Neither the inspections nor the refusals may have removed anything.
  EXPECT_TRUE(fs::exists(Inbox() / first));

  r = On("B", {"-yes", "hub-clean", "Мост"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_TRUE(
      r.stdout.starts_with("Inbox: проверено 2, ещё не получено 0, доставлено 2, к удалению 1, останется 1, "
                           "пропущено 0\nУдалено: 1, ошибок: 0, освобождено: "))
      << r.stdout;
  EXPECT_TRUE(r.stdout.ends_with(" МБ — удалено\n")) << r.stdout;
  EXPECT_FALSE(fs::exists(Inbox() / first));
  EXPECT_TRUE(fs::exists(Inbox() / second));

  // Here -yes stands after the command; above it was the global flag, and both confirm. One
  // delivery is left and the rule keeps one, so nothing is removed, and items is expected to be
  // null, not an empty array.
  r = On("B", {"-json", "hub-clean", "Мост", "-yes"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  auto doc = nlohmann::json::parse(r.stdout);
  EXPECT_EQ(doc["removed"], 0);
  EXPECT_EQ(doc["items"], nullptr);
}

// Two catalogues under one host name (a second user of the host, a cloned machine): the
// second publication would replace the first one's machine file, and is refused.
TEST_F(HubTest, AMachineNameTakenByAnotherMachineIsRefused) {
  // Connect() is not used here, because the names have to clash before either machine publishes
  // for the first time.
  for (const char* m : {"A", "B"}) {
    auto s = testutil::RunProcess({"sqlite3", Catalogue(m).string(), "update environments set display_name = 'PC'"});
    ASSERT_EQ(s.exit_code, 0) << s.stderr;
    ASSERT_EQ(On(m, {"hub-set", "Мост", hub_.string()}).exit_code, 0);
  }
  auto r = On("A", {"hub-publish", "Мост"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  // The file is named after the display name, while the machine id is stored inside it. That id is
  // what tells a machine's own earlier publication from another's.
  const fs::path file = hub_ / "мост" / "machines" / "PC.json";
  const std::string published = testutil::ReadFile(file);
  EXPECT_EQ(nlohmann::json::parse(published)["machine_id"], "A");
  // Publishing again under one's own id replaces one's own file.
  ASSERT_EQ(On("A", {"hub-publish", "Мост"}).exit_code, 0);

  r = On("B", {"hub-publish", "Мост"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stdout, "");
  EXPECT_EQ(r.stderr, "hub: имя машины \"PC\" уже занято другой машиной (A)\n");
  EXPECT_EQ(nlohmann::json::parse(testutil::ReadFile(file))["machine_id"], "A");
  // The refused attempt must leave neither a second machine file nor a partly written one in the
  // folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"PC.json"});

  // Renamed, B publishes beside A; the reader sees both machines with their ids.
  auto s = testutil::RunProcess({"sqlite3", Catalogue("B").string(), "update environments set display_name = 'PC-2'"});
  ASSERT_EQ(s.exit_code, 0) << s.stderr;
  ASSERT_EQ(On("B", {"hub-publish", "Мост"}).exit_code, 0);
  r = On("A", {"hub-read", "Мост"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  // A comes first although both were published under the same hub; the order is checked again in
  // the JSON below.
  EXPECT_TRUE(r.stdout.starts_with("  PC [A] (")) << r.stdout;
  EXPECT_NE(r.stdout.find("\n  PC-2 [B] ("), std::string::npos) << r.stdout;
  r = On("A", {"-json", "hub-read", "Мост"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  auto doc = nlohmann::json::parse(r.stdout);
  EXPECT_EQ(doc["machines"][0]["machine_id"], "A");
  EXPECT_EQ(doc["machines"][1]["machine_id"], "B");
}

// What another machine published reaches the terminal with its controls escaped.
TEST_F(HubTest, PeerTextPrintsEscaped) {
  Connect();
  // B's real publication serves as the template, so everything apart from the three edited fields
  // stays valid, including the machine id B.
  auto state = nlohmann::json::parse(testutil::ReadFile(hub_ / "мост" / "machines" / "B.json"));
  state["machine"] = "C\x1b[31m";
  // The bytes c2 9b are UTF-8 for the single control character U+009B, which terminals may treat
  // like ESC followed by "[". It must be printed by its code, \x9b, not as two separate bytes.
  state["storages"][0]["label"] = "L\x07\xc2\x9b";
  state["storages"][0]["path"] = "/p\x7f";
  // The file is written beside B.json, so the reader finds two machines with the id B, and this
  // one comes second.
  testutil::WriteFile(hub_ / "мост" / "machines" / "C__31m.json", state.dump());
  auto r = On("A", {"hub-read", "Мост"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_NE(r.stdout.find("\n  C\\x1b[31m [B] ("), std::string::npos) << r.stdout;
  EXPECT_NE(r.stdout.find("\n    L\\x07\\x9b → /p\\x7f: архивов 0\n"), std::string::npos) << r.stdout;
  EXPECT_EQ(r.stdout.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.stdout.find('\x7f'), std::string::npos);
  r = On("A", {"-json", "hub-read", "Мост"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  // JSON output is for programs and keeps the name intact: after parsing, the ESC byte is back.
  EXPECT_EQ(nlohmann::json::parse(r.stdout)["machines"][1]["machine"], "C\x1b[31m");
}

// Names, paths and labels print through the same escaping whether they come from another
// machine or from the user's own arguments.
TEST_F(HubTest, OwnArgumentsAndFolderNamesPrintEscaped) {
  // ESC ]0; … BEL is the sequence that sets a terminal's window title. If it were printed raw, the
  // terminal would act on it instead of showing it.
  const std::string esc = "\x1b]0;x\x07";
  const std::string shown = "\\x1b]0;x\\x07";
  struct Row {
    std::vector<std::string> words;
    std::string want;  // in the output
  };
  const fs::path odd = Tmp() / ("out" + esc);
  fs::create_directories(odd);
  // Here the control characters sit in a version folder on disk, so they reach the output through
  // the folder scan and not through an argument.
  testutil::WriteFile(Tmp() / "ws3" / "Лес" / ("B" + esc + "_V01") / "b.txt", "b");
  // Order matters: storage-list shows what storage-add stored, and folders needs the project "Лес"
  // that the add row creates. The folders given to hub-set and storage-add are not created by this
  // test, unlike odd, which check-target and archive use.
  const std::vector<Row> rows = {
      {{"hub-set", "Мост", hub_.string() + esc}, "Hub проекта Мост: " + hub_.string() + shown + "\n"},
      {{"storage-add", "Мост", "L" + esc, (Tmp() / ("s" + esc)).string()},
       "L" + shown + " → " + (Tmp() / "s").string() + shown},
      {{"storage-list", "Мост"}, "L" + shown + " → "},
      {{"check-target", "Мост", odd.string()}, "Папка: " + (Tmp() / "out").string() + shown},
      {{"trash-template-add", "Мост", "T" + esc, "*.tmp"}, "Шаблон сохранён: T" + shown},
      {{"archive", "Мост", "-out", odd.string(), "-folders", "A_V01"},
       "Папка архивов: " + (Tmp() / "out").string() + shown},
      {{"add", (Tmp() / "ws3" / "Лес").string()}, "    - B" + shown + "_V01 (V01)\n"},
      {{"folders", "Лес"}, "B" + shown + "_V01"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.words[0]);
    auto r = On("A", row.words);
    // A failed row stops the test, since later rows rely on what earlier ones stored.
    ASSERT_EQ(r.exit_code, 0) << r.stderr;
    EXPECT_NE(r.stdout.find(row.want), std::string::npos) << r.stdout;
    // The search covers the whole output, so a raw copy elsewhere fails the test even when the
    // escaped form was found.
    EXPECT_EQ(r.stdout.find('\x1b'), std::string::npos) << r.stdout;
    EXPECT_EQ(r.stdout.find('\x07'), std::string::npos) << r.stdout;
  }
}

}  // namespace
}  // namespace zandoric::clitest
