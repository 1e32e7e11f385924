/*
 * Runs the command line with -json against temporary workspaces and checks what a script reading
 * standard output would get. The first test walks a table of commands over one workspace, so later
 * entries work on the state left by earlier ones, and the run id printed by archive feeds a second
 * round of commands that need one. A Python process judges the output, apart from the C++ JSON
 * library used to pick values out. The second test takes a failure partway through archive, where
 * the output is text.
 */
#include <nlohmann/json.hpp>

#include "tests/cli/cli_fixture.h"

namespace zandoric::clitest {
namespace {

namespace fs = std::filesystem;

using JsonTest = CliTest;

// json.load reads standard input to its end and raises on text after the first document, so exit
// code 0 means exactly one document; two printed in a row give false.
bool PythonReadsJson(const std::string& text) {
  auto r = testutil::RunProcess({"python3", "-c", "import json,sys; json.load(sys.stdin)"}, text);
  return r.exit_code == 0;
}

// Every command with a JSON form prints exactly one document on success.
TEST_F(JsonTest, EveryCommandPrintsOneDocument) {
  fs::path ws = Tmp() / "ws" / "Линия <A&B>";
  fs::create_directories(ws / "0_bk_Линия <A&B>");
  testutil::WriteFile(ws / "PROJ_A_V01" / "a.ap17", "x");
  const std::string ref = ws.string();
  const std::string usb = (Tmp() / "usb <&>").string();
  fs::create_directories(usb);
  struct Case {
    std::vector<std::string> words;
    std::string exact;  // the whole output when it is known
  };
  // The order matters: the first list prints null because nothing is added yet, the second
  // copy-pending prints null because copy-sync has sent the copies, hub-set comes before the other
  // hub commands, and trash-template-import reads the t.json that the export wrote.
  const std::vector<Case> cases = {
      {{"-json", "list"}, "null\n"},
      {{"-json", "add", ref}, ""},
      {{"-json", "list"}, ""},
      {{"-json", "folders", ref}, ""},
      {{"-json", "open", ref}, ""},
      {{"-json", "stats", ref}, ""},
      {{"-json", "storage-list", ref}, "null\n"},
      {{"-json", "storage-add", ref, "USB", usb}, ""},
      {{"-json", "archive", ref}, ""},
      {{"-json", "copy-pending", ref}, ""},
      {{"-json", "copy-sync", ref}, ""},
      {{"-json", "copy-pending", ref}, "null\n"},
      {{"-json", "copy-cancel", ref}, ""},
      {{"-json", "storage-list", ref}, ""},
      {{"-json", "storage-check", ref, "-verify"}, ""},
      {{"-json", "hub-set", ref, (Tmp() / "hub").string()}, ""},
      {{"-json", "hub-publish", ref}, ""},
      {{"-json", "hub-read", ref}, ""},
      {{"-json", "hub-pull", ref}, ""},
      {{"-json", "hub-retention", ref, "-keep", "2"}, ""},
      {{"-json", "hub-clean", ref}, ""},
      {{"-json", "sync-all", ref, "-verify"}, ""},
      {{"-json", "check-target", ref, (ws / "0_bk_Линия <A&B>").string()}, ""},
      {{"-json", "stats", ref, "-verify"}, ""},
      {{"-json", "import", ref}, ""},
      {{"-json", "parts", ref, "-part-size", "1MB"}, ""},
      {{"-json", "trash-templates", ref}, ""},
      {{"-json", "trash-template-add", ref, "Мой", "*.bak"}, ""},
      {{"-json", "trash-template-export", ref, (Tmp() / "t.json").string()}, ""},
      {{"-json", "trash-template-import", ref, (Tmp() / "t.json").string()}, ""},
  };
  std::string run;
  for (const auto& c : cases) {
    auto r = Run(c.words);
    const std::string& word = c.words[1];
    ASSERT_EQ(r.exit_code, 0) << word << ": " << r.stderr;
    EXPECT_TRUE(PythonReadsJson(r.stdout)) << word << ":\n" << r.stdout;
    // Stricter than the parser: a bare number or string is valid JSON but fails here, and so does
    // a missing final newline.
    EXPECT_TRUE(r.stdout.ends_with("}\n") || r.stdout.ends_with("]\n") || r.stdout == "null\n") << word;
    if (!c.exact.empty()) {
      EXPECT_EQ(r.stdout, c.exact) << word;
    }
    // The title travels escaped: no raw "<", ">" or "&" in any document.
    EXPECT_EQ(r.stdout.find_first_of("<>&"), std::string::npos) << word << ":\n" << r.stdout;
    if (word == "archive") run = nlohmann::json::parse(r.stdout)["items"][0]["run"]["id"];
    // The escaped title must be present, which shows that the check above passed because of
    // escaping and not because the title was left out.
    if (word == "add") {
      EXPECT_NE(r.stdout.find("\\u003cA\\u0026B\\u003e"), std::string::npos) << r.stdout;
    }
  }
  // These take a run id, which exists only after the table's archive entry has run, so they cannot
  // stand in the table.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-json", "manifest", run}, std::vector<std::string>{"-json", "copies", run},
        std::vector<std::string>{"-json", "restore", run, "-out", (Tmp() / "r").string()}}) {
    auto r = Run(words);
    ASSERT_EQ(r.exit_code, 0) << words[1] << ": " << r.stderr;
    EXPECT_TRUE(PythonReadsJson(r.stdout)) << words[1] << ":\n" << r.stdout;
    EXPECT_EQ(r.stdout.find_first_of("<>&"), std::string::npos) << words[1] << ":\n" << r.stdout;
  }
}

// A failed archive shows what it archived before the failure as text, even under -json,
// and the error on standard error: the exit code tells a script not to parse.
TEST_F(JsonTest, FailedArchiveAfterTwoFoldersPrintsText) {
  fs::path ws = Tmp() / "ws" / "Три";
  fs::create_directories(ws / "0_bk_Три");
  // The bad name goes into C_V03, the last folder, so that two have already been reported when the
  // failure comes.
  for (const char* f : {"A_V01", "B_V02", "C_V03"}) testutil::WriteFile(ws / f / "m.ap17", "x");
  ASSERT_EQ(Run({"add", ws.string()}).exit_code, 0);
  // A name the archive format cannot hold stops the third folder.
  testutil::WriteFile(ws / "C_V03" / "bad\xff.txt", "");
  auto r = Run({"-json", "archive", "Три"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.stdout.starts_with("Проект: Три\nПапка архивов: " + (ws / "0_bk_Три").string() + "\n  A_V01_"))
      << r.stdout;
  EXPECT_NE(r.stdout.find("\n  B_V02_"), std::string::npos) << r.stdout;
  EXPECT_EQ(r.stdout.find("C_V03"), std::string::npos) << r.stdout;
  EXPECT_FALSE(PythonReadsJson(r.stdout));
  // The service's log line, then the error as the last line.
  EXPECT_TRUE(r.stderr.ends_with("C_V03: archive: подсчёт файлов: имя файла не в кодировке UTF-8: \"" +
                                 (ws / "C_V03").string() + "/bad\\xff.txt\"\n"))
      << r.stderr;
  EXPECT_NE(r.stderr.find(" ERROR archive failed project=Три folder=C_V03 error="), std::string::npos) << r.stderr;
}

}  // namespace
}  // namespace zandoric::clitest
