/*
 * Checks the commands that manage storages and the copies sent to them, by running the program and
 * comparing its texts, JSON and catalogue rows. CopyTest starts with two storages and one archive,
 * so two copies wait in the queue; its tests send, retry, fail or cancel them. StorageTest starts
 * with a bare registered workspace and adds storages itself. In both, a storage must be registered
 * before the archive is made for a copy to be queued to it. Failures are provoked by putting a
 * file where a storage folder was or by flipping a bit in a copy.
 */
#include <algorithm>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/cli/cli_fixture.h"

namespace zandoric::clitest {
namespace {

namespace fs = std::filesystem;

// An empty text gives an empty vector, so callers assert the size before they index into the
// result.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A workspace with one project folder and two storages that take copies.
class CopyTest : public CliTest {
 protected:
  // The order matters: the workspace is added first, then the storages, then the archive, whose
  // run puts one copy per storage into the queue. One project folder and two storages make the two
  // copies the tests count on.
  void SetUp() override {
    ws_ = Tmp() / "ws" / "Мост";
    fs::create_directories(ws_ / "0_bk_Мост");
    testutil::WriteFile(ws_ / "A_V01" / "m.ap17", "x");
    ASSERT_EQ(Run({"add", ws_.string()}).exit_code, 0);
    for (const char* label : {"USB1", "USB2"}) {
      fs::create_directories(Tmp() / label);
      auto r = Run({"-json", "storage-add", "Мост", label, (Tmp() / label).string()});
      ASSERT_EQ(r.exit_code, 0) << r.stderr;
      storages_.push_back(nlohmann::json::parse(r.stdout)["id"]);
    }
    auto r = Run({"-json", "archive", "Мост"});
    ASSERT_EQ(r.exit_code, 0) << r.stderr;
    // There is only one project folder, so the first item is the only run; its id is what the
    // copies command takes.
    run_ = nlohmann::json::parse(r.stdout)["items"][0]["run"]["id"];
  }
  std::string Dest(const char* label) const { return (Tmp() / label).string(); }
  // The queued copies, in the order the queue lists them.
  std::vector<nlohmann::json> Queue() const {
    auto r = Run({"-json", "copy-pending", "Мост"});
    EXPECT_EQ(r.exit_code, 0) << r.stderr;
    auto doc = nlohmann::json::parse(r.stdout);
    std::vector<nlohmann::json> out;
    // An empty queue is printed as null rather than as an empty array, and then the result stays
    // empty.
    if (doc.is_array())
      for (auto& e : doc) out.push_back(e);
    return out;
  }

  // The workspace folder; its name is the title by which the commands find the project.
  fs::path ws_;
  std::vector<std::string> storages_;
  std::string run_;
};

TEST_F(CopyTest, UsageErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"copies", "usage: zandoric copies <run-id>"},
      {"copy-pending", "usage: zandoric copy-pending <id|title>"},
      {"copy-sync", "usage: zandoric copy-sync <id|title>"},
      {"copy-cancel", "usage: zandoric copy-cancel <id|title>"},
      {"copy-retry", "usage: zandoric copy-retry <copy-id>"},
      {"storage-add", "usage: zandoric storage-add <id|title> <label> <path> [-no-copy] [-disabled]"},
      {"storage-list", "usage: zandoric storage-list <id|title>"},
      {"storage-remove", "usage: zandoric storage-remove <id|title> <storage-id>"},
      {"storage-flags", "usage: zandoric storage-flags <id|title> <storage-id> [-check=true|false] [-copy=true|false]"},
      {"storage-check", "usage: zandoric storage-check <id|title> [-verify]"},
  };
  // Called with no arguments at all, each command must print exactly its usage line on standard
  // error, nothing on standard output, and exit with 1.
  for (const auto& [word, err] : cases) {
    auto r = Run({word});
    EXPECT_EQ(r.exit_code, 1) << word;
    EXPECT_EQ(r.stdout, "") << word;
    EXPECT_EQ(r.stderr, err + "\n") << word;
  }
  // A title that is given but unknown is a different error from a missing one: it names the
  // project instead of showing the usage.
  auto r = Run({"copy-pending", "Нет такого"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stdout, "");
  EXPECT_EQ(r.stderr, "проект \"Нет такого\" не найден\n");
}

// The queue as the archive left it, sent with its progress, and what the copies then show.
TEST_F(CopyTest, QueueSendAndCopies) {
  // Read before anything is sent, since the destinations and copy ids are needed later, when the
  // queue is already empty.
  auto queue = Queue();
  ASSERT_EQ(queue.size(), 2u);
  std::string pending;
  // The expected text is built from the JSON form in the same order, so both forms must list the
  // queue alike.
  for (const auto& q : queue)
    pending += fmt::format("  {}  A_V01 → {}  в очереди  попыток: 0\n", q["copy_id"].get<std::string>(),
                           q["dest"].get<std::string>());
  auto r = Run({"copy-pending", "Мост"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_EQ(r.stdout, pending);

  // The argument is a run id: a title finds nothing.
  r = Run({"copies", "Мост"});
  EXPECT_EQ(r.stdout, "Копий нет.\n");
  EXPECT_EQ(Run({"-json", "copies", "Мост"}).stdout, "null\n");
  r = Run({"copies", run_});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  // Nothing has been sent yet, so both copies show 0 files and 0 attempts. After the send below
  // the same lines show 2 files and 1 attempt.
  for (const auto& l : Lines(r.stdout)) EXPECT_TRUE(l.ends_with("  в очереди  0 файлов, 0.0 МБ  попыток: 0")) << l;
  EXPECT_EQ(Lines(r.stdout).size(), 2u);

  // Under -json the progress lines go to standard error; standard output is the report.
  r = Run({"-json", "copy-sync", "Мост"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  // Progress follows the order of the queue, with a counter that starts at 1 and the total after
  // the slash.
  EXPECT_EQ(r.stderr, fmt::format("  [1/2] A_V01 → {}\n  [2/2] A_V01 → {}\n", queue[0]["dest"].get<std::string>(),
                                  queue[1]["dest"].get<std::string>()));
  auto doc = nlohmann::json::parse(r.stdout);
  EXPECT_EQ(doc["synced"], 2);
  EXPECT_EQ(doc["failed"], 0);
  EXPECT_TRUE(fs::exists(Tmp() / "USB1") && !fs::is_empty(Tmp() / "USB1"));

  // Unlike the commands that refuse leftover words, copies accepts one after the run id and gives
  // the same listing.
  r = Run({"copies", run_, "ignored"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  for (const auto& l : Lines(r.stdout))
    EXPECT_NE(l.find("  скопировано  2 файлов, 0.0 МБ  попыток: 1"), std::string::npos) << l;

  r = Run({"copy-pending", "Мост"});
  EXPECT_EQ(r.stdout, "Неразосланных копий нет.\n");
  EXPECT_EQ(Run({"-json", "copy-pending", "Мост"}).stdout, "null\n");
  // Sending or cancelling with an empty queue is no error: the commands report zeros.
  r = Run({"copy-sync", "Мост"});
  EXPECT_EQ(r.stdout, "Проект: Мост; отправлено 0, ошибок 0\n");
  r = Run({"copy-cancel", "Мост"});
  EXPECT_EQ(r.stdout, "Очередь копий отменена: 0.\n");
  r = Run({"-json", "copy-cancel", "Мост"});
  // The inner pair starts with a string, so nlohmann::json builds the object {"canceled": 0} from
  // the braces and not an array.
  EXPECT_EQ(nlohmann::json::parse(r.stdout), nlohmann::json({{"canceled", 0}}));
}

// Without -json the progress lines share standard output with the report and come before it, while
// standard error stays empty. Under -json they move to standard error, as QueueSendAndCopies
// checks.
TEST_F(CopyTest, TextSendPrintsProgressThenItems) {
  auto queue = Queue();
  ASSERT_EQ(queue.size(), 2u);
  auto r = Run({"copy-sync", "Мост"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_EQ(r.stderr, "");
  const std::string d0 = queue[0]["dest"], d1 = queue[1]["dest"];
  // The destinations appear twice, first in the progress lines and then in the result lines, both
  // times in queue order.
  EXPECT_EQ(r.stdout, fmt::format("  [1/2] A_V01 → {}\n  [2/2] A_V01 → {}\n"
                                  "Проект: Мост; отправлено 2, ошибок 0\n"
                                  "  A_V01 → {}: скопировано (2 файлов, 0.0 МБ)\n"
                                  "  A_V01 → {}: скопировано (2 файлов, 0.0 МБ)\n",
                                  d0, d1, d0, d1));
}

// A copy that fails prints its line and is then the command's error; -json changes nothing.
TEST_F(CopyTest, FailingRetryPrintsItsLine) {
  auto queue = Queue();
  ASSERT_EQ(queue.size(), 2u);
  const std::string id = queue[0]["copy_id"], dest = queue[0]["dest"];
  // With a plain file in place of the folder nothing can be created below that path, whatever
  // rights the test runs with.
  fs::remove_all(dest);
  testutil::WriteFile(dest, "a file where the storage was");
  auto r = Run({"-json", "copy-retry", id});
  EXPECT_EQ(r.exit_code, 1);
  // The line, the copy's warnings under it, then the error once more on standard error.
  auto lines = Lines(r.stdout);
  ASSERT_FALSE(lines.empty());
  // Fatal, because the error text is cut out of this line below by the length of its prefix.
  ASSERT_TRUE(lines[0].starts_with("Копия " + dest + ": ошибка — ")) << r.stdout;
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with("  ! ")) << lines[i];
  // Standard error carries only the reason, without the "Копия ..." prefix: the first line of
  // standard output with its beginning cut off.
  EXPECT_EQ(r.stderr, lines[0].substr(("Копия " + dest + ": ошибка — ").size()) + "\n");

  r = Run({"copies", run_});
  // The failure is also recorded, so a later listing shows the state and the warning under the
  // copy.
  EXPECT_NE(r.stdout.find("  " + id + "  " + dest + "  ошибка  "), std::string::npos) << r.stdout;
  EXPECT_NE(r.stdout.find("\n    ! "), std::string::npos) << r.stdout;

  // The second storage is intact, and the failure of the first copy must not keep this one from
  // being sent. The result is plain text even under -json.
  const std::string other = queue[1]["copy_id"];
  r = Run({"-json", "copy-retry", other});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_EQ(r.stdout, "Копия " + queue[1]["dest"].get<std::string>() + ": 2 файлов, 0.0 МБ\n");

  r = Run({"copy-retry", "no-such-copy"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stdout, "");
  EXPECT_NE(r.stderr, "");

  // The failed copy stays queued until it is cancelled.
  r = Run({"copy-cancel", "Мост"});
  // One copy was sent and one failed, so only the failed one is left to cancel.
  EXPECT_EQ(r.stdout, "Очередь копий отменена: 1.\n");
  EXPECT_EQ(Run({"copy-pending", "Мост"}).stdout, "Неразосланных копий нет.\n");
}

// A send with failures prints its whole report, then fails.
TEST_F(CopyTest, SyncWithAFailureExitsOne) {
  // Only USB2 is broken. The send has to go on past a failure, which gives one sent and one failed
  // whichever comes first in the queue.
  const std::string dest = Dest("USB2");
  fs::remove_all(dest);
  testutil::WriteFile(dest, "a file where the storage was");
  auto r = Run({"copy-sync", "Мост"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr, "copy-sync: ошибок в отчёте: 1\n");
  EXPECT_NE(r.stdout.find("Проект: Мост; отправлено 1, ошибок 1\n"), std::string::npos) << r.stdout;
  EXPECT_NE(r.stdout.find(" → " + dest + ": ошибка — "), std::string::npos) << r.stdout;
}

// Has no storage and no archive at the start; the usb folder exists on disk but is not registered,
// so tests choose its flags themselves.
class StorageTest : public CliTest {
 protected:
  void SetUp() override {
    ws_ = Tmp() / "ws" / "Мост";
    fs::create_directories(ws_ / "0_bk_Мост");
    testutil::WriteFile(ws_ / "A_V01" / "m.ap17", "x");
    ASSERT_EQ(Run({"add", ws_.string()}).exit_code, 0);
    fs::create_directories(Tmp() / "usb");
  }
  // id, enabled, copy_enabled of the stored storage with the label.
  std::string Stored(const std::string& label) const {
    // Gives two columns and a line break: "0|1\n" means checking off, copying on. The label goes
    // into the query as it is, so it must not contain a single quote. An unknown label gives an
    // empty text.
    return Sql("select enabled, copy_enabled from project_storages where label = '" + label + "'");
  }
  fs::path ws_;
};

TEST_F(StorageTest, AddListRemove) {
  auto r = Run({"storage-list", "Мост"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_EQ(r.stdout, "Хранилища не настроены.\n");
  EXPECT_EQ(Run({"-json", "storage-list", "Мост"}).stdout, "null\n");

  const std::string usb = (Tmp() / "usb").string();
  // The switches come after the three arguments. Both are turned off here, which the catalogue
  // then shows as "0|0".
  r = Run({"-json", "storage-add", "Мост", "USB", usb, "-disabled", "-no-copy"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  const std::string id = nlohmann::json::parse(r.stdout)["id"];
  EXPECT_EQ(Stored("USB"), "0|0\n");
  // The archive folder never takes copies, asked or not.
  const std::string bk = (ws_ / "0_bk_Мост").string();
  r = Run({"storage-add", "Мост", "Архив", bk});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  // The id is 36 characters long; cutting there drops the line break that sqlite3 prints after it.
  const std::string bk_id = Sql("select id from project_storages where label = 'Архив'").substr(0, 36);
  EXPECT_EQ(r.stdout, "Хранилище добавлено: Архив → " + bk + " (" + bk_id + "), проверка=true, копирование=false\n");

  r = Run({"storage-list", "Мост"});
  // Storages are listed in the order they were added, including the disabled one.
  EXPECT_EQ(r.stdout, "  " + id + "  USB → " + usb + "  проверка=false, копирование=false\n" + "  " + bk_id +
                          "  Архив → " + bk + "  проверка=true, копирование=false\n");

  // Words left after the flags are refused before anything is stored.
  r = Run({"storage-add", "Мост", "X", (Tmp() / "x").string(), "-no-copy", "extra"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr, "usage: zandoric storage-add <id|title> <label> <path> [-no-copy] [-disabled]\n");
  // Still the two storages from above: the refused command must not have stored X.
  EXPECT_EQ(Sql("select count(*) from project_storages"), "2\n");
  r = Run({"storage-add", "Мост", "X", (Tmp() / "x").string(), "-nope"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(r.stderr.starts_with("flag provided but not defined: -nope\nUsage of storage-add:\n")) << r.stderr;

  r = Run({"-json", "storage-remove", "Мост", id});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  // The answer is plain text even under -json. No archive was made in this test, so there are no
  // queued copies to cancel.
  EXPECT_EQ(r.stdout, "Хранилище удалено из реестра; отменено копий: 0.\n");
  EXPECT_EQ(Sql("select label from project_storages"), "Архив\n");
}

// A relative path names a folder under the caller's working folder and is stored absolute,
// so that every program, wherever it runs, finds the same folder.
TEST_F(StorageTest, RelativePathIsStoredAgainstTheCallersFolder) {
  fs::create_directories(Tmp() / "usb" / "sub");
  fs::create_directories(Tmp() / "usb" / "sub2");
  // storage-add run in Tmp()/usb.
  auto addFromUsb = [&](const std::string& label, const std::string& path) {
    // Run has no parameter for the working folder, so a shell changes to it first. "sh" fills $0
    // and the folder is $1; shift drops it and leaves the program with its words for exec. The &&
    // keeps the program from running in the wrong folder if cd fails, and exec makes its exit code
    // the one returned. CliPath() has to be absolute here, as a relative path would be looked up
    // from usb.
    std::vector<std::string> argv = {"/bin/sh",
                                     "-c",
                                     "cd \"$1\" && shift && exec \"$@\"",
                                     "sh",
                                     (Tmp() / "usb").string(),
                                     CliPath(),
                                     "-json",
                                     "storage-add",
                                     "Мост",
                                     label,
                                     path};
    return testutil::RunProcess(argv, std::nullopt, Env());
  };
  // The folder x in the second case does not exist, so "x/.." must be resolved in the text of the
  // path and not on disk; the trailing slash goes too. ".." leads from usb up to the temporary
  // folder itself.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sub", (Tmp() / "usb" / "sub").string()},
      {"./x/../sub2/", (Tmp() / "usb" / "sub2").string()},
      {"..", Tmp().string()},
  };
  int n = 0;
  for (const auto& [given, stored] : cases) {
    // Labels S0, S1 and S2 let the catalogue be asked for the row just added.
    const std::string label = "S" + std::to_string(n++);
    auto r = addFromUsb(label, given);
    ASSERT_EQ(r.exit_code, 0) << given << ": " << r.stderr;
    EXPECT_EQ(nlohmann::json::parse(r.stdout)["path"], stored) << given;
    EXPECT_EQ(Sql("select path from project_storages where label = '" + label + "'"), stored + "\n") << given;
  }
  // The same folder named another way is the same storage.
  auto again = addFromUsb("S9", "./sub");
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.stderr, "storage: хранилище с таким путём уже добавлено: " + (Tmp() / "usb" / "sub").string() + "\n");
}

// A switch that is not named keeps its stored value.
TEST_F(StorageTest, FlagsKeepTheSwitchNotNamed) {
  const std::string usb = (Tmp() / "usb").string();
  auto r = Run({"-json", "storage-add", "Мост", "USB", usb});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  const std::string id = nlohmann::json::parse(r.stdout)["id"];

  // One call of storage-flags and what it should leave behind, both in its answer and in the
  // catalogue.
  struct Case {
    std::vector<std::string> flags;
    std::string line;    // the printed switches
    std::string stored;  // enabled|copy_enabled afterwards
  };
  // The cases work on one storage and build on each other, so their order matters: from 1|1 to
  // 0|1, 0|0, 0|0, 1|0 and 0|1. No flags at all just prints the current state. A bare --check
  // means true, two dashes count as one, and 1 and F are accepted as boolean values.
  const std::vector<Case> cases = {
      {{"-check=false"}, "проверка=false, копирование=true", "0|1\n"},
      {{"-copy=false"}, "проверка=false, копирование=false", "0|0\n"},
      {{}, "проверка=false, копирование=false", "0|0\n"},
      {{"--check"}, "проверка=true, копирование=false", "1|0\n"},
      {{"-copy=1", "-check=F"}, "проверка=false, копирование=true", "0|1\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"storage-flags", "Мост", id};
    words.insert(words.end(), c.flags.begin(), c.flags.end());
    r = Run(words);
    ASSERT_EQ(r.exit_code, 0) << r.stderr;
    EXPECT_EQ(r.stdout, "Хранилище " + id + ": " + c.line + ".\n");
    EXPECT_EQ(Stored("USB"), c.stored);
  }

  // A boolean takes its value only after "=": "false" is a stray word, and nothing changes.
  r = Run({"storage-flags", "Мост", id, "-copy", "false"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr, "usage: zandoric storage-flags <id|title> <storage-id> [-check=true|false] [-copy=true|false]\n");
  EXPECT_EQ(Stored("USB"), "0|1\n");

  // The project is right but the storage id is not, and the error names the id.
  r = Run({"storage-flags", "Мост", "нет-такого", "-copy=false"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stdout, "");
  EXPECT_EQ(r.stderr, "хранилище нет-такого не найдено\n");

  // The archive folder keeps copying off when only checking is switched.
  const std::string bk = (ws_ / "0_bk_Мост").string();
  // Added without -no-copy, yet copying is off from the start for this path.
  ASSERT_EQ(Run({"storage-add", "Мост", "Архив", bk}).exit_code, 0);
  const std::string bk_id = Sql("select id from project_storages where label = 'Архив'").substr(0, 36);
  r = Run({"storage-flags", "Мост", bk_id, "-check=false"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_EQ(r.stdout, "Хранилище " + bk_id + ": проверка=false, копирование=false.\n");
  // Switching copying on is refused outright with an error instead of being quietly ignored.
  r = Run({"storage-flags", "Мост", bk_id, "-copy=true"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr, "хранилище является папкой архивов проекта: копирование отключено и заблокировано\n");
}

TEST_F(StorageTest, Check) {
  const std::string usb = (Tmp() / "usb").string();
  // The storage must be there before the archive is made, or no copy would be queued for copy-sync
  // to send.
  ASSERT_EQ(Run({"storage-add", "Мост", "USB", usb}).exit_code, 0);
  ASSERT_EQ(Run({"archive", "Мост"}).exit_code, 0);
  ASSERT_EQ(Run({"copy-sync", "Мост"}).exit_code, 0);
  testutil::WriteFile(Tmp() / "usb" / "чужой.txt", "x");

  auto r = Run({"storage-check", "Мост", "-verify"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  auto lines = Lines(r.stdout);
  ASSERT_EQ(lines.size(), 2u) << r.stdout;
  EXPECT_TRUE(lines[0].starts_with("Хранилища проекта Мост, проверено ")) << lines[0];
  // The copy counts as one of ours, and the stray text file is the one plain file; the copy's own
  // files are not in that last number.
  EXPECT_EQ(lines[1], "  USB → " + usb + ": своих 1, чужих 0, без id 0, файлов 1");

  r = Run({"-json", "storage-check", "Мост"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  auto doc = nlohmann::json::parse(r.stdout);
  // The JSON field matched carries the number the text shows after "своих".
  EXPECT_EQ(doc["storages"][0]["matched"], 1);

  r = Run({"storage-check", "Мост", "x"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr, "usage: zandoric storage-check <id|title> [-verify]\n");

  // A damaged copy: the whole report, its warning, then the failure.
  fs::path copy;
  // One archive was sent to one storage, so there is a single .zip to find, at whatever depth the
  // program put it.
  for (const auto& e : fs::recursive_directory_iterator(usb))
    if (e.path().extension() == ".zip") copy = e.path();
  ASSERT_FALSE(copy.empty());
  std::string bytes = testutil::ReadFile(copy);
  // The length stays the same, so only reading the content can reveal the change.
  bytes[bytes.size() / 2] ^= 0x20;
  fs::remove(copy);
  testutil::WriteFile(copy, bytes);
  r = Run({"storage-check", "Мост", "-verify"});
  EXPECT_EQ(r.exit_code, 1);
  // The service's log line of the copy it marks missing comes first.
  EXPECT_TRUE(r.stderr.ends_with("\nstorage-check: ошибок в отчёте: 1\n")) << r.stderr;
  lines = Lines(r.stdout);
  ASSERT_GE(lines.size(), 3u) << r.stdout;
  // The damaged copy is still counted as ours, as belonging to the project and being intact are
  // reported separately.
  EXPECT_EQ(lines[1], "  USB → " + usb + ": своих 1, чужих 0, без id 0, файлов 1");
  // The warning names the manifest by its path inside the storage. replace_extension swaps only
  // the last extension, so "name.zip" becomes "name.manifest.json".
  const std::string manifest = fs::relative(copy, usb).replace_extension(".manifest.json").string();
  EXPECT_NE(r.stdout.find("    ! " + manifest + ": архив не прошёл проверку\n"), std::string::npos) << r.stdout;
  // A second check of the same damage fails again, and the JSON document is still printed in full.
  r = Run({"-json", "storage-check", "Мост", "-verify"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(nlohmann::json::parse(r.stdout)["storages"][0]["matched"], 1);
  // Without -verify the copy's digest is not read: nothing fails.
  EXPECT_EQ(Run({"storage-check", "Мост"}).exit_code, 0);
}

}  // namespace
}  // namespace zandoric::clitest
