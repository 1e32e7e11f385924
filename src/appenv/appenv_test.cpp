/*
 * Checks how the default catalogue, log and config paths and the machine id are derived. The path
 * tables go through fakeEnv, so their results do not depend on the machine that runs them.
 * ProcessEnvironment calls the overloads without an Env and has to change the real variables,
 * which SavedVar objects put back when the test ends.
 */
#include "appenv/appenv.h"
#include "base/json.h"

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

namespace zandoric::appenv {
namespace {

// The lambdas hold copies of the map and of pw, so the Env stays usable after the arguments are
// gone. A name absent from the map yields nullopt while {"HOME", ""} yields an empty string, so a
// case can tell unset from empty.
Env fakeEnv(std::map<std::string, std::string> vars, std::optional<std::string> pw = {}) {
  Env env;
  env.get = [vars](std::string_view n) -> std::optional<std::string> {
    auto it = vars.find(std::string(n));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  env.passwd_home = [pw] { return pw; };
  return env;
}

TEST(DBPathTest, Table) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::optional<std::string> pw;
    std::string want;
  };
  // A relative LOCALAPPDATA is kept ("rel" gives rel/Zandoric/zandoric.db), whereas a relative
  // XDG_DATA_HOME is passed over in favour of HOME. The user database's "/elsewhere" loses to a
  // set HOME, but "/home/pw" is used when HOME is empty.
  const Case cases[] = {
      {{{"LOCALAPPDATA", "/data/u"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/home/u"}}, {}, "/data/u/Zandoric/zandoric.db"},
      {{{"LOCALAPPDATA", "/data/u/"}}, {}, "/data/u/Zandoric/zandoric.db"},  // trailing slash
      {{{"LOCALAPPDATA", "/data//u/./v"}}, {}, "/data/u/v/Zandoric/zandoric.db"},
      {{{"LOCALAPPDATA", "rel"}}, {}, "rel/Zandoric/zandoric.db"},
      {{{"LOCALAPPDATA", "//"}}, {}, "/Zandoric/zandoric.db"},
      {{{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/home/u/.data"}},
       {},  // empty: unset
       "/home/u/.data/Zandoric/zandoric.db"},
      {{{"XDG_DATA_HOME", "/home/u/.data"}, {"HOME", "/home/u"}}, {}, "/home/u/.data/Zandoric/zandoric.db"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}},
       {},  // ignored
       "/home/u/.local/share/Zandoric/zandoric.db"},
      {{{"HOME", "/home/u"}}, {"/elsewhere"}, "/home/u/.local/share/Zandoric/zandoric.db"},
      {{{"HOME", ""}}, {"/home/pw"}, "/home/pw/.local/share/Zandoric/zandoric.db"},
      {{}, {}, "Zandoric/zandoric.db"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DBPath(fakeEnv(c.vars, c.pw)).string(), c.want);
  }
  EXPECT_EQ(DataDir(fakeEnv({}, {})), std::filesystem::path());
}

TEST(DBPathTest, LogAndConfigLieBesideTheCatalogue) {
  const auto env = fakeEnv({{"LOCALAPPDATA", "/data/u"}});
  EXPECT_EQ(LogPath(env, "worker.log").string(), "/data/u/Zandoric/worker.log");
  EXPECT_EQ(ConfigPath(env, "worker.json").string(), "/data/u/Zandoric/worker.json");
  // No data folder: relative to the current folder, like the catalogue.
  EXPECT_EQ(LogPath(fakeEnv({}, {}), "worker.log").string(), "Zandoric/worker.log");
  EXPECT_EQ(ConfigPath(fakeEnv({{"LOCALAPPDATA", ""}}, {}), "worker.json").string(), "Zandoric/worker.json");
}

// Puts a variable back as it was when the test ends.
class SavedVar {
 public:
  explicit SavedVar(const char* name) : name_(name) {
    // Copied into a string, since a later setenv or unsetenv may invalidate getenv's pointer. For
    // an unset variable old_ stays empty, and the destructor then removes the variable instead of
    // setting it to "".
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~SavedVar() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DBPathTest, ProcessEnvironment) {
  SavedVar a("LOCALAPPDATA"), b("XDG_DATA_HOME");
  setenv("LOCALAPPDATA", "/tmp/lad", 1);
  EXPECT_EQ(DBPath().string(), "/tmp/lad/Zandoric/zandoric.db");
  // LOCALAPPDATA comes first in the choice, so it has to go before XDG_DATA_HOME can show.
  unsetenv("LOCALAPPDATA");
  setenv("XDG_DATA_HOME", "/tmp/xdg", 1);
  EXPECT_EQ(DBPath().string(), "/tmp/xdg/Zandoric/zandoric.db");
  unsetenv("XDG_DATA_HOME");
  EXPECT_TRUE(DBPath().is_absolute());  // the home folder is known here
}

}  // namespace
}  // namespace zandoric::appenv

namespace zandoric::appenv {
namespace {

TEST(MachineIDTest, TrimmedHostOrMachine) {
  EXPECT_EQ(MachineIDFrom(std::string("  build-7\n")), "build-7");
  EXPECT_EQ(MachineIDFrom(std::string("")), "machine");
  EXPECT_EQ(MachineIDFrom(std::string(" \t ")), "machine");
  EXPECT_EQ(MachineIDFrom(std::nullopt), "machine");
  // The real host name differs between machines, so this asks just for a non-empty result.
  EXPECT_FALSE(MachineID().empty());
}

}  // namespace
}  // namespace zandoric::appenv
