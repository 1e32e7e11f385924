/*
 * Takes a workspace through add, list, folders, open, close and delete, and compares much of the
 * printed text in full. The fixture makes the workspace files and can register them; ids are made
 * at run time, so the tests read them from JSON output and splice them into the expected text. The
 * last test repeats delete with different words to fix what counts as confirmation, and reads the
 * database to see whether the project is really gone.
 */
#include <nlohmann/json.hpp>

#include "tests/cli/cli_fixture.h"

namespace zandoric::clitest {
namespace {

namespace fs = std::filesystem;

class ProjectTest : public CliTest {
 protected:
  // A workspace with a versioned and an unversioned project folder.
  fs::path Workspace(const std::string& name = "Линия") {
    // No directory is made here, so the helper relies on WriteFile to create the parents.
    fs::path ws = Tmp() / "ws" / name;
    testutil::WriteFile(ws / "Cell_V04" / "src" / "cell.sln", "");
    testutil::WriteFile(ws / "PROJ_Line" / "line.ap17", "x");
    return ws;
  }
  // Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
  // function that returns a string. After a failed add the parse can throw, which ends the test.
  std::string AddID(const fs::path& ws) {
    auto r = Run({"-json", "add", ws.string()});
    EXPECT_EQ(r.exit_code, 0) << r.stderr;
    return nlohmann::json::parse(r.stdout)["project"]["id"].get<std::string>();
  }
};

TEST_F(ProjectTest, AddListFoldersText) {
  fs::path ws = Workspace();
  auto r = Run({"add", ws.string()});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  auto list = nlohmann::json::parse(Run({"-json", "list"}).stdout);
  ASSERT_EQ(list.size(), 1u);
  const std::string id = list[0]["project"]["id"];
  // The workspace has no archive folder and PROJ_Line has no version in its name; both give a "!"
  // line on standard output, and the command still succeeds.
  EXPECT_EQ(r.stdout,
            "Добавлена рабочая папка: Линия\n"
            "  id:    " +
                id +
                "\n"
                "  path:  " +
                ws.string() +
                "\n"
                "  папок проекта: 2\n"
                "    - Cell_V04 (V04)\n"
                "    - PROJ_Line (без версии)\n"
                "  ! папка архивов не найдена ни по одному шаблону\n"
                "  ! версия не распознана: PROJ_Line\n");
  EXPECT_EQ(r.stderr, "");

  // The ID column is as wide as the id: for 36 characters the header would get 34 spaces of
  // padding plus the two-space gap. The title column counts letters and not bytes: "Линия" has 5
  // letters against 8 in the header, so 3 + 2 spaces follow it.
  std::string pad(id.size() - 2, ' ');
  r = Run({"list"});
  EXPECT_EQ(r.stdout, "ID" + pad + "  НАЗВАНИЕ  ПАПОК  ПУТЬ\n" + id + "  Линия     2      " + ws.string() + "\n");

  for (const std::string& ref : {std::string("Линия"), id, ws.string()}) {
    r = Run({"folders", ref});
    EXPECT_EQ(r.exit_code, 0) << r.stderr;
    EXPECT_EQ(r.stdout,
              "ПАПКА      ВЕРСИЯ  СОСТОЯНИЕ  АРХИВ  МАРКЕРЫ\n"
              "Cell_V04   V04     active     да     cell.sln\n"
              "PROJ_Line  -       active     да     line.ap17\n")
        << ref;
  }

  r = Run({"add", ws.string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stdout, "");
  EXPECT_EQ(r.stderr, "рабочая папка \"" + ws.string() + "\" уже добавлена (id " + id + ")\n");
}

TEST_F(ProjectTest, OpenClose) {
  fs::path ws = Workspace();
  const std::string id = AddID(ws);
  auto r = Run({"open", "Линия"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_EQ(r.stdout, "Проект: Линия (" + id +
                          ")\n"
                          "Путь:   " +
                          ws.string() +
                          "\n"
                          "Окно:   новое состояние (вкладки из папок проекта)\n"
                          "Границы: 120,120 1000x660\n"
                          "  * Cell_V04\n"
                          "    PROJ_Line\n");
  // This second open still reports a new state, so open alone does not make the window restorable;
  // the text changes to restored only after the close below.
  auto j = nlohmann::json::parse(Run({"-json", "open", id}).stdout);
  EXPECT_EQ(j["is_new"], true);
  EXPECT_EQ(j["path_missing"], false);
  EXPECT_EQ(j["folders"].size(), 2u);

  r = Run({"-json", "close", "Линия"});
  EXPECT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_EQ(r.stdout, "Окно проекта помечено закрытым; состояние сохранено.\n");
  r = Run({"open", "Линия"});
  EXPECT_NE(r.stdout.find("Окно:   восстановлено\n"), std::string::npos) << r.stdout;
}

TEST_F(ProjectTest, EmptyWorkspaceAndJson) {
  fs::path ws = Tmp() / "ws" / "Пусто";
  fs::create_directories(ws);
  auto r = Run({"-json", "add", ws.string()});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  auto j = nlohmann::json::parse(r.stdout);
  EXPECT_EQ(j["path"], ws.string());
  r = Run({"folders", "Пусто"});
  // With no project folders the table is still printed with its header, while the JSON form gives
  // null and not an empty array.
  EXPECT_EQ(r.stdout, "ПАПКА  ВЕРСИЯ  СОСТОЯНИЕ  АРХИВ  МАРКЕРЫ\n");
  r = Run({"-json", "folders", "Пусто"});
  EXPECT_EQ(r.stdout, "null\n");
}

TEST_F(ProjectTest, UsageAndUnknownReference) {
  ASSERT_EQ(Run({"help"}).exit_code, 0);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"add"}, "usage: zandoric add <path>"},
      {{"folders"}, "usage: zandoric folders <id|title>"},
      {{"open"}, "usage: zandoric open <id|title>"},
      {{"close"}, "usage: zandoric close <id|title>"},
      {{"delete"}, "usage: zandoric delete <id|title> -yes"},
      {{"-yes", "delete"}, "usage: zandoric delete <id|title> -yes"},
      {{"folders", "нет"}, "проект \"нет\" не найден"},
      {{"open", "нет"}, "проект \"нет\" не найден"},
      {{"close", "нет"}, "проект \"нет\" не найден"},
      {{"delete", "нет", "-yes"}, "проект \"нет\" не найден"},
  };
  for (const auto& [words, err] : cases) {
    auto r = Run(words);
    EXPECT_EQ(r.exit_code, 1) << words.back();
    EXPECT_EQ(r.stdout, "") << words.back();
    EXPECT_EQ(r.stderr, err + "\n") << words.back();
  }
}

TEST_F(ProjectTest, DeleteConfirmation) {
  fs::path ws = Workspace();
  AddID(ws);
  const std::string refuse = "удаление конфигурации необратимо: повторите с -yes\n";
  const std::string done = "Проект удалён из конфигурации. Файлы на диске не тронуты.\n";
  const std::string misplaced =
      "usage: zandoric delete: \"-yes\" стоит на месте аргумента; флаги команды ставятся после её аргументов, "
      "общие флаги (-db, -machine, -json, -yes) — перед командой\n";
  struct Case {
    std::vector<std::string> words;
    std::string out, err;
    bool deleted;
  };
  // "yes" and "-y" do not confirm, "--yes" does, and spare words after the reference are accepted.
  // The refused cases before the first deletion share the project added above, so none of them may
  // delete it.
  const std::vector<Case> cases = {
      {{"delete", "Линия"}, "", refuse, false},
      {{"-json", "delete", "Линия", "yes", "-y"}, "", refuse, false},
      // Written before the reference, -yes is refused as a flag in its place.
      {{"delete", "-yes", "Линия"}, "", misplaced, false},
      {{"-yes", "delete", "-yes", "Линия"}, "", misplaced, false},
      {{"delete", "Линия", "other", "--yes"}, done, "", true},
      {{"-yes", "delete", "Линия"}, done, "", true},
      {{"-json", "delete", "{id}", "-yes"}, done, "", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = c.words;
    if (c.deleted) {
      // A deleting case starts from an empty data directory, since add refuses a path already in
      // the catalogue. The id is known only after adding, so "{id}" is replaced here.
      fs::remove_all(Data());
      std::string id = AddID(ws);
      for (auto& w : words)
        if (w == "{id}") w = id;
    }
    auto r = Run(words);
    EXPECT_EQ(r.exit_code, c.err.empty() ? 0 : 1) << c.words.back();
    EXPECT_EQ(r.stdout, c.out) << c.words.back();
    EXPECT_EQ(r.stderr, c.err) << c.words.back();
    EXPECT_EQ(Sql("select count(*) from projects"), c.deleted ? "0\n" : "1\n") << c.words.back();
  }
  // The files on disk stay.
  EXPECT_TRUE(fs::exists(ws / "PROJ_Line" / "line.ap17"));
}

}  // namespace
}  // namespace zandoric::clitest
