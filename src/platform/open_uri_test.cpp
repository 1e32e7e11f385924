// The desktop's opener as xdg-open answers it: a stand-in script per case.
#include "platform/open_uri.h"

#include <signal.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/testutil.h"
#include "testing/wait_file.h"

namespace zandoric::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes body as an executable script and returns its full path. The file name matters:
// OpenWithDesktop cuts a leading "xdg-open: " from a message only because the opener is called
// that. The scripts find their folder through $0.
std::string Opener(const testutil::TempDir& dir, const std::string& body) {
  const fs::path p = dir / "xdg-open";
  testutil::WriteFile(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all);
  return p.string();
}

TEST(OpenWithDesktop, TheOpenersAnswerIsTheResult) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // "" when the open succeeds
  };
  // The second case writes two lines to show that only the last is kept, without its "xdg-open: ".
  // The third and fourth write nothing, so the error falls back to the exit code or the signal
  // number.
  const Case cases[] = {
      {"handed over", "printf '%s\\n' \"$1\" > \"$(dirname \"$0\")/uri\"\n", ""},
      {"a reason on stderr",
       "echo 'first line' >&2\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 4\n",
       ": no method available for opening 'file:///tmp/a b.txt'"},
      {"only an exit code", "exit 3\n", ": код выхода 3"},
      {"killed", "kill -9 $$\n", ": завершён сигналом 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    const std::string opener = Opener(dir, c.body);
    // The 30 seconds are only a limit, as the wait ends with the script. If they ran out, the
    // failing cases would count as opened.
    auto st = OpenWithDesktop(opener, "file:///tmp/a b.txt", 30s);
    if (c.error.empty()) {
      ASSERT_TRUE(st) << st.error().Text();
      // The space shows that the URI arrives as one argument; the newline is printf's.
      EXPECT_EQ(testutil::ReadFile(dir / "uri"), "file:///tmp/a b.txt\n");
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), opener + c.error);
    }
  }
}

TEST(OpenWithDesktop, AMissingOpenerIsNamed) {
  testutil::TempDir dir;
  // The start itself fails here, so the text comes from the error number and not from anything a
  // child wrote.
  auto st = OpenWithDesktop((dir / "nothing").string(), "file:///tmp", 1s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), (dir / "nothing").string() + ": No such file or directory");
}

// An opener that runs the program itself is still running after the wait: the open counts.
TEST(OpenWithDesktop, AnOpenerStillRunningAfterTheWaitHasOpened) {
  testutil::TempDir dir;
  // The pid is written under another name and then renamed, so a file called pid is always
  // complete. exec keeps the process id, so the kill below hits the sleep itself.
  const std::string opener = Opener(dir,
                                    "echo $$ > \"$(dirname \"$0\")/pid.part\"\nmv \"$(dirname \"$0\")/pid.part\" "
                                    "\"$(dirname \"$0\")/pid\"\nexec sleep 300\n");
  EXPECT_TRUE(OpenWithDesktop(opener, "file:///tmp", 0ms));
  // With no wait the call may return before the script has run, so its pid file has to be awaited.
  ASSERT_TRUE(testutil::WaitInFolder(dir.path(), [&] { return fs::exists(dir / "pid"); }));
  ::kill(std::stoi(testutil::ReadFile(dir / "pid")), SIGKILL);
}

}  // namespace
}  // namespace zandoric::platform
