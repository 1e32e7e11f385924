/*
 * Runs the command-line program as a user would and pins down what surrounds its commands: flag
 * parsing, help, exit codes, which stream gets which text, and when the catalogue file comes into
 * being. Each test builds its input under the temporary folder, calls the program through the
 * fixture, then looks at the result and at the file system or the database. The table-driven tests
 * wipe the data folder before a run wherever its absence afterwards is part of the check. One test
 * skips the command line for its input and writes projects through the store, which must be closed
 * again before the program reads them.
 */
#include <sys/stat.h>

#include "base/json.h"
#include "store/store.h"
#include "tests/cli/cli_fixture.h"

namespace zandoric::clitest {
namespace {

namespace fs = std::filesystem;

using FrameTest = CliTest;

TEST_F(FrameTest, UsageText) {
  const std::string u = UsageText();
  // This goes first because the count below equals the number of lines only if the last line is
  // closed too. Adding or dropping a line of the usage text means changing 52 as well.
  ASSERT_TRUE(u.ends_with("\n"));
  EXPECT_EQ(std::count(u.begin(), u.end(), '\n'), 52);
  EXPECT_TRUE(
      u.starts_with("Zandoric M1 — ядро и CLI\n\n  zandoric-cli [-db path] [-machine id] [-json] [-yes] <команда> "
                    "[аргументы] [флаги]\n"));
  // This system's names and paths, as the README gives them.
  EXPECT_NE(u.find(" [-exe <zandoric-worker>] "), std::string::npos);
  EXPECT_NE(u.find("\n  -db       путь к SQLite (по умолчанию Zandoric/zandoric.db в $LOCALAPPDATA, иначе в "
                   "$XDG_DATA_HOME, иначе в ~/.local/share)\n"),
            std::string::npos);
  // The text must stay free of Windows forms, both the program suffix and backslash paths.
  EXPECT_EQ(u.find(".exe"), std::string::npos);
  EXPECT_EQ(u.find('\\'), std::string::npos);
  EXPECT_TRUE(u.ends_with("\n  -yes      подтвердить необратимое действие (delete, hub-clean)\n"));
}

// Exit code, standard output and standard error of the frame's ways out.
TEST_F(FrameTest, Table) {
  const std::string u = UsageText();
  // A regular file placed where the -db case needs a directory. Its database path is
  // plain-file/zandoric.db, so creating the parent fails with "Not a directory". Unlike a
  // permission bit, this stops root as well.
  fs::path file = Tmp() / "plain-file";
  testutil::WriteFile(file, "x");
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string out;
    std::string err;
    // Whether DB() exists after the run. False asks for more than a missing database: the whole
    // data folder must be absent.
    bool creates_catalogue;
  };
  // Help that was asked for ends with 0, a missing or unknown command with 1, and a flag that
  // can't be parsed with 2; the usage text goes to standard error in each of these rows that shows
  // it. The word help differs from the flag -h: it is a command, so the catalogue is created
  // before it prints. "Add" also leaves a catalogue behind, which shows that command names are
  // case-sensitive and are looked up only after the catalogue is opened.
  const std::vector<Case> cases = {
      {{}, 1, "", u, false},
      {{"-h"}, 0, "", u, false},
      {{"-help"}, 0, "", u, false},
      {{"--help"}, 0, "", u, false},
      {{"-json", "-h", "list"}, 0, "", u, false},
      {{"-nope"}, 2, "", "flag provided but not defined: -nope\n" + u, false},
      {{"-db"}, 2, "", "flag needs an argument: -db\n" + u, false},
      {{"-json=maybe", "list"}, 2, "", "invalid boolean value \"maybe\" for -json: parse error\n" + u, false},
      {{"---json", "list"}, 2, "", "bad flag syntax: ---json\n" + u, false},
      {{"-json"}, 1, "", u, false},
      {{"-db", (file / "zandoric.db").string(), "list"},
       1,
       "",
       "create db dir: mkdir " + file.string() + ": Not a directory\n",
       false},
      {{"Add"}, 1, "", "unknown command \"Add\"\n", true},
      {{"help"}, 0, "", u, true},
      {{"-h", "x"}, 0, "", u, false},
      {{"--", "help"}, 0, "", u, true},
      {{"list"}, 0, "Проектов нет. Добавьте: zandoric add <path>\n", "", true},
      {{"-json", "list"}, 0, "null\n", "", true},
      {{"--json", "list"}, 0, "null\n", "", true},
      // After the command word -json is no global flag; list takes no flags and ignores it.
      {{"list", "-json"}, 0, "Проектов нет. Добавьте: zandoric add <path>\n", "", true},
  };
  for (const auto& c : cases) {
    // The joined words label each failure, since the cases share the same expectation lines.
    std::string joined;
    for (const auto& w : c.words) joined += " " + w;
    // Without this a catalogue left by an earlier case would still be there, and the existence
    // check would say nothing about the current one.
    fs::remove_all(Data());
    auto r = Run(c.words);
    EXPECT_EQ(r.exit_code, c.code) << joined;
    EXPECT_EQ(r.stdout, c.out) << joined;
    EXPECT_EQ(r.stderr, c.err) << joined;
    EXPECT_EQ(fs::exists(DB()), c.creates_catalogue) << joined;
    if (!c.creates_catalogue) {
      EXPECT_FALSE(fs::exists(Data())) << joined;
    }
  }
}

// -h, -help or --help anywhere after a command word shows that command's flags on standard
// output and does nothing else: no catalogue is opened, the command does not run.
TEST_F(FrameTest, CommandHelp) {
  // The list is kept by hand, so a new command is covered only once its name is added here.
  const std::vector<std::string> commands = {"add",
                                             "list",
                                             "folders",
                                             "open",
                                             "close",
                                             "delete",
                                             "archive",
                                             "stats",
                                             "check-target",
                                             "import",
                                             "restore",
                                             "manifest",
                                             "parts",
                                             "presence",
                                             "trash",
                                             "trash-templates",
                                             "trash-template-add",
                                             "trash-template-remove",
                                             "trash-template-export",
                                             "trash-template-import",
                                             "copies",
                                             "copy-pending",
                                             "copy-sync",
                                             "copy-cancel",
                                             "copy-retry",
                                             "storage-add",
                                             "storage-list",
                                             "storage-remove",
                                             "storage-flags",
                                             "storage-check",
                                             "sync-all",
                                             "hub-set",
                                             "hub-publish",
                                             "hub-read",
                                             "hub-stage",
                                             "hub-pull",
                                             "hub-retention",
                                             "hub-clean",
                                             "worker",
                                             "autostart"};
  for (const std::string& w : commands) {
    fs::remove_all(Data());
    auto r = Run({w, "-h"});
    EXPECT_EQ(r.exit_code, 0) << w;
    EXPECT_EQ(r.stderr, "") << w;
    // The help repeats the command name at the start of its second line. The space after it makes
    // the match exact: for trash, a line beginning with trash-templates would not pass.
    EXPECT_TRUE(r.stdout.starts_with("Usage of " + w + ":\n  " + w + " ")) << w << "\n" << r.stdout;
    EXPECT_FALSE(fs::exists(Data())) << w;
  }
  struct Case {
    std::vector<std::string> words;
    std::string head;  // the output starts so
    std::string has;   // and holds this
  };
  // The help flag is tried after arguments, after other flags and after a subcommand. The words
  // before it need not make sense: no project "Линия" can exist in a wiped data folder, yet the
  // exit code is 0. "autostart enable" has a heading and flags of its own, while "autostart
  // disable" falls back to the general autostart help.
  const std::vector<Case> cases = {
      {{"list", "-help"}, "Usage of list:\n  list              список проектов\n", ""},
      {{"delete", "Линия", "-h"},
       "Usage of delete:\n  delete <id|title> -yes  удалить проект из конфигурации (файлы не трогаются)\n",
       ""},
      {{"restore", "RUN", "-out", "x", "-help"},
       "Usage of restore:\n  restore <run-id> -out <empty-dir> [-partial]\n",
       "Флаги (после аргументов команды):\n"},
      {{"storage-add", "P", "L", "/p", "--help"}, "Usage of storage-add:\n", "  -no-copy\n"},
      {{"autostart", "enable", "-h"}, "Usage of autostart enable:\n", "  -exe string\n    \tпуть к zandoric-worker\n"},
      {{"autostart", "disable", "-h"}, "Usage of autostart:\n  autostart status|enable|disable", ""},
      {{"worker", "-once", "-h"}, "Usage of worker:\n", "  -once\n"},
  };
  for (const auto& c : cases) {
    fs::remove_all(Data());
    auto r = Run(c.words);
    EXPECT_EQ(r.exit_code, 0) << c.words[0];
    EXPECT_EQ(r.stderr, "") << c.words[0];
    EXPECT_TRUE(r.stdout.starts_with(c.head)) << r.stdout;
    EXPECT_NE(r.stdout.find(c.has), std::string::npos) << r.stdout;
    EXPECT_FALSE(fs::exists(Data())) << c.words[0];
  }
}

// A flag written where a command expects what it names is refused, saying where flags go.
TEST_F(FrameTest, FlagInPlaceOfAReference) {
  // The second string is the middle of the expected message: the command, then the offending word
  // in quotes. Some of these flags are valid elsewhere, such as -json before the command or -out
  // after the run id, so it is the position that is refused. No project P was ever added, so this
  // message also has to come ahead of any complaint about an unknown project.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"folders", "-json"}, "folders: \"-json\""},
      {{"restore", "-out", "x", "RUN"}, "restore: \"-out\""},
      {{"storage-remove", "P", "--yes"}, "storage-remove: \"--yes\""},
      {{"hub-stage", "P", "RUN", "-m"}, "hub-stage: \"-m\""},
  };
  for (const auto& [words, where] : cases) {
    auto r = Run(words);
    // The exit code is 1, not the 2 of a flag that fails to parse.
    EXPECT_EQ(r.exit_code, 1) << where;
    EXPECT_EQ(r.stdout, "") << where;
    EXPECT_EQ(r.stderr, "usage: zandoric " + where +
                            " стоит на месте аргумента; флаги команды ставятся после её аргументов, общие флаги "
                            "(-db, -machine, -json, -yes) — перед командой\n");
  }
}

// help on a fresh machine creates and migrates the catalogue and records this machine.
TEST_F(FrameTest, HelpCreatesCatalogueAndEnvironment) {
  // The spaces around the id are deliberate; the record below must hold it trimmed.
  auto r = Run({"-machine", "  bench-3 ", "help"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_EQ(r.stderr, UsageText());
  struct stat st {};
  ASSERT_EQ(::stat(DB().parent_path().c_str(), &st), 0);
  // The data folder holds every path and machine name: the user's alone, whatever the umask.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // SQLite yields 1 for a true comparison. The two names depend on the host, so they are only
  // required to be non-empty, while the id must be exact.
  EXPECT_EQ(Sql("select id, hostname <> '', display_name <> '' from environments"), "bench-3|1|1\n");
  EXPECT_NE(Sql("select count(*) from sqlite_master where type = 'table'"), "0\n");
  // A second run finds the same record by its id.
  ASSERT_EQ(Run({"-machine", "bench-3", "list"}).exit_code, 0);
  // Had the first run stored the id with its spaces, the second would have added another row and
  // the count would be 2.
  EXPECT_EQ(Sql("select count(*) from environments"), "1\n");
}

// A -db path that names some other file must fail with an error and leave its bytes as they were.
TEST_F(FrameTest, NotACatalogueIsLeftAlone) {
  fs::path db = Tmp() / "notes.db";
  // The text has to be non-empty, because SQLite accepts a zero-length file as a new database. A
  // run of 'z' lacks the header that a database file starts with.
  const std::string text(8192, 'z');
  testutil::WriteFile(db, text);
  auto r = Run({"-db", db.string(), "list"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stdout, "");
  EXPECT_NE(r.stderr, "");
  EXPECT_EQ(testutil::ReadFile(db), text);
}

// The catalogue is created by SQLite's own file layer, which the platform's fault switch does
// not reach; run as root, the program runs without root's right to write anywhere instead.
TEST_F(FrameTest, ReadOnlyDataFolder) {
  fs::create_directories(Tmp() / "ro");
  // Read and search without write: the folder can be entered and looked into, but no file can be
  // created in it.
  fs::permissions(Tmp() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  std::vector<std::string> argv = {CliPath(), "-db", (Tmp() / "ro" / "z.db").string(), "list"};
  // Root ignores permission bits through capabilities. Those taken out of the bounding set are not
  // regained when the program is executed, so the read-only folder binds it like an ordinary user.
  if (::geteuid() == 0) {
    argv.insert(argv.begin(), {"setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"});
  }
  auto r = testutil::RunProcess(argv, std::nullopt, Env());
  // Write access comes back before the checks, because entries can't be deleted from a directory
  // that is not writable.
  fs::permissions(Tmp() / "ro", fs::perms::owner_all);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(fs::exists(Tmp() / "ro" / "z.db"));
}

// Projects written straight into the catalogue, as another program would have.
void SeedProjects(const fs::path& db, const std::string& machine) {
  // The caller has already run help with the same machine id, so the catalogue and its environment
  // record exist by now.
  auto st = store::Store::Open(Context::Background(), db);
  ASSERT_TRUE(st) << st.error().Text();
  // One title is Cyrillic and one is ASCII, so that a column width counted in bytes would show up
  // in the printed table.
  const std::vector<std::pair<std::string, std::string>> projects = {{"p1", "Мост через реку"}, {"p2", "Line7"}};
  for (const auto& [id, title] : projects) {
    domain::Project p;
    p.id = id;
    p.title = title;
    p.status = "active";
    ASSERT_TRUE(
        (*st)->CreateProject(Context::Background(), p, {id, machine, "/w/" + title, true, Time::Now()}, {}, {}));
  }
  ASSERT_TRUE((*st)->Close());
}

TEST_F(FrameTest, ListTableAndFullDisk) {
  ASSERT_EQ(Run({"-machine", "m1", "help"}).exit_code, 0);
  SeedProjects(DB(), "m1");
  auto r = Run({"-machine", "m1", "list"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  // Widths count characters: "Мост через реку" has 15 characters but 28 bytes in UTF-8, and the
  // column is 15 plus 2 spaces wide. "Line7" is therefore followed by 12 spaces. p2 is listed
  // first although p1 was written first.
  EXPECT_EQ(r.stdout,
            "ID  НАЗВАНИЕ         ПАПОК  ПУТЬ\n"
            "p2  Line7            0      /w/Line7\n"
            "p1  Мост через реку  0      /w/Мост через реку\n");
  EXPECT_EQ(r.stderr, "");

  // Writes to /dev/full fail with "No space left on device". A listing that could not be delivered
  // must end with 1, not pass as a success. The table and the JSON output are written along
  // different paths, hence the two messages.
  auto full = RunToFile({"-machine", "m1", "list"}, "/dev/full");
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(full.stderr, "flush table: write stdout: No space left on device\n");
  full = RunToFile({"-machine", "m1", "-json", "list"}, "/dev/full");
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(full.stderr, "write stdout: No space left on device\n");
}

}  // namespace
}  // namespace zandoric::clitest
