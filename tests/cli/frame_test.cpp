#include <sys/stat.h>

#include "store/store.h"
#include "tests/cli/cli_fixture.h"

namespace zandoric::clitest {
namespace {

namespace fs = std::filesystem;

using FrameTest = CliTest;

TEST_F(FrameTest, UsageText) {
  const std::string u = UsageText();
  ASSERT_TRUE(u.ends_with("\n"));
  EXPECT_EQ(std::count(u.begin(), u.end(), '\n'), 52);
  EXPECT_TRUE(u.starts_with("Zandoric M1 — ядро и CLI\n\n  zandoric [-db path] [-machine id] [-json] <команда>\n"));
  EXPECT_TRUE(u.ends_with("\n  -yes      подтвердить необратимое действие (delete, hub-clean)\n"));
}

// Exit code, standard output and standard error of the frame's ways out.
TEST_F(FrameTest, Table) {
  const std::string u = UsageText();
  fs::path file = Tmp() / "plain-file";
  testutil::WriteFile(file, "x");
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string out;
    std::string err;
    bool creates_catalogue;
  };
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
       1, "", "create db dir: mkdir " + file.string() + ": Not a directory\n", false},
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
    std::string joined;
    for (const auto& w : c.words) joined += " " + w;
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

// help on a fresh machine creates and migrates the catalogue and records this machine.
TEST_F(FrameTest, HelpCreatesCatalogueAndEnvironment) {
  auto r = Run({"-machine", "  bench-3 ", "help"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_EQ(r.stderr, UsageText());
  struct stat st{};
  ASSERT_EQ(::stat(DB().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  EXPECT_EQ(Sql("select id, hostname <> '', display_name <> '' from environments"), "bench-3|1|1\n");
  EXPECT_NE(Sql("select count(*) from sqlite_master where type = 'table'"), "0\n");
  // A second run finds the same record by its id.
  ASSERT_EQ(Run({"-machine", "bench-3", "list"}).exit_code, 0);
  EXPECT_EQ(Sql("select count(*) from environments"), "1\n");
}

TEST_F(FrameTest, NotACatalogueIsLeftAlone) {
  fs::path db = Tmp() / "notes.db";
  const std::string text(8192, 'z');
  testutil::WriteFile(db, text);
  auto r = Run({"-db", db.string(), "list"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stdout, "");
  EXPECT_NE(r.stderr, "");
  EXPECT_EQ(testutil::ReadFile(db), text);
}

TEST_F(FrameTest, ReadOnlyDataFolder) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::create_directories(Tmp() / "ro");
  fs::permissions(Tmp() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  auto r = Run({"-db", (Tmp() / "ro" / "z.db").string(), "list"});
  fs::permissions(Tmp() / "ro", fs::perms::owner_all);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(fs::exists(Tmp() / "ro" / "z.db"));
}

// Projects written straight into the catalogue, as another program would have.
void SeedProjects(const fs::path& db, const std::string& machine) {
  auto st = store::Store::Open(Context::Background(), db);
  ASSERT_TRUE(st) << st.error().Text();
  const std::vector<std::pair<std::string, std::string>> projects = {{"p1", "Мост через реку"}, {"p2", "Line7"}};
  for (const auto& [id, title] : projects) {
    domain::Project p;
    p.id = id;
    p.title = title;
    p.status = "active";
    ASSERT_TRUE((*st)->CreateProject(Context::Background(), p, {id, machine, "/w/" + title, true, Time::Now()}, {}, {}));
  }
  ASSERT_TRUE((*st)->Close());
}

TEST_F(FrameTest, ListTableAndFullDisk) {
  ASSERT_EQ(Run({"-machine", "m1", "help"}).exit_code, 0);
  SeedProjects(DB(), "m1");
  auto r = Run({"-machine", "m1", "list"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_EQ(r.stdout,
            "ID  НАЗВАНИЕ         ПАПОК  ПУТЬ\n"
            "p2  Line7            0      /w/Line7\n"
            "p1  Мост через реку  0      /w/Мост через реку\n");
  EXPECT_EQ(r.stderr, "");

  auto full = RunToFile({"-machine", "m1", "list"}, "/dev/full");
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(full.stderr, "flush table: write stdout: No space left on device\n");
  full = RunToFile({"-machine", "m1", "-json", "list"}, "/dev/full");
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(full.stderr, "write stdout: No space left on device\n");
}

}  // namespace
}  // namespace zandoric::clitest
