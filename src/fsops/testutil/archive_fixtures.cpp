/*
 * Builds the trees and byte strings that archive tests pack, and checks finished zips with outside
 * programs. MakeTree fills its larger files from Pseudo, whose output depends on length and seed
 * alone, so repeated runs see the same content. Files lists what a folder holds, and
 * ExpectReadersAccept runs three separate readers over one archive.
 */
#include "fsops/testutil/archive_fixtures.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "testing/testutil.h"

namespace zandoric::fsops::testlib {

// Stamps a link itself, not its target. A failed ASSERT_EQ leaves just this function, so the
// caller carries on.
void SetMtime(const std::filesystem::path& p, int64_t sec) {
  struct timespec ts[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::string Pseudo(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // The upper bits are used because the low bits of such a generator repeat after short cycles.
    // The table has 19 characters without its terminating zero, so a byte carries little more than
    // 4 bits of information and the text compresses.
    s[i] = static_cast<char>("abcdefgh\n <>/=\"0123"[(x >> 16) % 19]);
  }
  return s;
}

std::string Noise(size_t n, uint64_t seed) {
  std::string s(n, '\0');
  // The state must not be zero, or the shifts below would yield zeros for good; that happens just
  // when seed equals the constant.
  uint64_t x = 88172645463325252ULL ^ seed;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

void MakeTree(const std::filesystem::path& root) {
  using testutil::WriteFile;
  WriteFile(root / "readme.txt", "hello\n");
  WriteFile(root / "Проект" / "схема.xml", "<a>" + Pseudo(20000, 1) + "</a>");
  WriteFile(root / "img" / "photo.JPG", Pseudo(5000, 2));
  // 3,158,073 bytes, so the last of its 1 MiB blocks is a partial one.
  WriteFile(root / "big.bin", Pseudo(3 * (1 << 20) + 12345, 3));
  WriteFile(root / "empty.dat", "");
  WriteFile(root / "deep" / "a" / "b" / "c.txt", "c");
  WriteFile(root / "ro.txt", "read only\n");
  // The mode is set after writing, since a read-only file could refuse the write.
  chmod((root / "ro.txt").c_str(), 0444);
  std::filesystem::create_directories(root / "emptydir");
  std::filesystem::create_symlink("readme.txt", root / "link.txt");
}

std::vector<std::string> Files(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives the end iterator and thus an empty
  // list instead of an exception.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (!it->is_directory()) out.push_back(std::filesystem::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void ExpectReadersAccept(const std::filesystem::path& zip) {
  using testutil::RunProcess;
  auto u = RunProcess({"unzip", "-tqq", zip.string()});
  EXPECT_EQ(u.exit_code, 0) << "unzip -t " << zip << "\n" << u.stdout << u.stderr;
  auto s = RunProcess({"7zz", "t", "-bd", zip.string()});
  EXPECT_EQ(s.exit_code, 0) << "7zz t " << zip << "\n" << s.stdout << s.stderr;
  auto p = RunProcess({"python3", "-m", "zipfile", "-t", zip.string()});
  EXPECT_EQ(p.exit_code, 0) << p.stdout << p.stderr;
  // This reader can name a corrupt entry in its output and still exit with 0, so the text is
  // searched as well.
  EXPECT_EQ(p.stdout.find("corrupted"), std::string::npos) << p.stdout;
}
}  // namespace zandoric::fsops::testlib
