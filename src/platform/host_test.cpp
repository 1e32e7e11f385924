/*
 * Checks the host name, URI host matching, system description and fingerprint, partly against the
 * running machine and partly against id files in a temporary folder. The last two tests are a
 * pair: one runs the other in a child process and looks for its own fingerprint in the output.
 */
#include "platform/host.h"

#include <unistd.h>

#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "testing/testutil.h"

namespace zandoric::platform {
namespace {

using testutil::TempDir;

TEST(Host, NameAndOS) {
  char buf[256] = {};
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(HostName(), buf);
  const std::string os = OSDescription();
  EXPECT_TRUE(os.starts_with("linux ")) << os;
  // Where uname reports one of these names, it must have been mapped to amd64 or arm64.
  EXPECT_EQ(os.find("x86_64"), std::string::npos);
  EXPECT_EQ(os.find("aarch64"), std::string::npos);
}

TEST(Host, OnlyThisMachineIsALocalURIHost) {
  const std::string self = HostName();
  ASSERT_FALSE(self.empty());
  std::string upper = self;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& h : {std::string(), std::string("localhost"), std::string("LocalHost"), self, upper}) {
    EXPECT_TRUE(LocalURIHost(h)) << h;
  }
  // Only the whole name counts: a suffix, a prefix or a closing dot makes it another host.
  for (const std::string& h : {std::string("remote-pc"), self + ".other", "x" + self, std::string("localhost.")}) {
    EXPECT_FALSE(LocalURIHost(h)) << h;
  }
}

TEST(Host, FingerprintFromTheMachineID) {
  TempDir tmp;
  const std::string id = "0123456789abcdef0123456789abcdef";
  testutil::WriteFile(tmp / "good", id + "\n");
  testutil::WriteFile(tmp / "upper", "0123456789ABCDEF0123456789ABCDEF");
  testutil::WriteFile(tmp / "other", "fedcba9876543210fedcba9876543210\n");
  const std::string fp = MachineFingerprintFrom({tmp / "good"});
  ASSERT_EQ(fp.size(), 32u);
  EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(fp.find(id), std::string::npos);  // the raw id is not in it
  EXPECT_EQ(MachineFingerprintFrom({tmp / "upper"}), fp);
  EXPECT_NE(MachineFingerprintFrom({tmp / "other"}), fp);
  // Garbage, a missing file, a folder: nothing, or the next candidate.
  const char* garbage[] = {"uninitialized\n",
                           "0123456789abcdef0123456789abcdeg",
                           "0123",
                           "",
                           "0123456789abcdef0123456789abcdef\n\n",
                           "00000000000000000000000000000000"};
  // In order: a word, 32 characters ending in a g, too few digits, an empty file, a second line
  // feed, all zeros.
  for (const char* g : garbage) {
    testutil::WriteFile(tmp / "bad", g);
    EXPECT_EQ(MachineFingerprintFrom({tmp / "bad"}), "") << g;
    EXPECT_EQ(MachineFingerprintFrom({tmp / "bad", tmp / "good"}), fp) << g;
  }
  // The folder can be opened for reading, but is refused because it is no regular file.
  EXPECT_EQ(MachineFingerprintFrom({tmp / "missing", tmp.path()}), "");
  EXPECT_EQ(MachineFingerprintFrom({}), "");
}

TEST(Host, ThisMachineIsStable) {
  const std::string fp = MachineFingerprint();
  EXPECT_EQ(MachineFingerprint(), fp);
  if (fp.empty()) GTEST_SKIP() << "this machine has no machine id";
  EXPECT_EQ(fp.size(), 32u);
  // Another process computes the same.
  auto r = testutil::RunProcess(testutil::ChildTest("HostChild.DISABLED_Print"));
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  // The line feed in the pattern makes the printed value end where fp does.
  EXPECT_NE(r.stdout.find("fingerprint=" + fp + "\n"), std::string::npos) << r.stdout;
}

// The DISABLED_ prefix keeps this out of an ordinary run; ThisMachineIsStable names it for its
// child and relies on the exact form of this line.
TEST(HostChild, DISABLED_Print) { std::printf("fingerprint=%s\n", MachineFingerprint().c_str()); }

}  // namespace
}  // namespace zandoric::platform
