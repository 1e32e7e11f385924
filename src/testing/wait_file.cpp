/*
 * Waits for a condition on files by testing it again after each wake-up of a folder watch, up to a
 * time limit. WaitForText is built on WaitInFolder and passes it a condition that rereads the
 * whole file.
 */
#include "testing/wait_file.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/sys.h"

namespace zandoric::testutil {

bool WaitInFolder(const std::filesystem::path& dir, const std::function<bool()>& ready, std::chrono::seconds guard) {
  // Watched before the first test, so that no change between the two is missed.
  const platform::FolderWatch watch(dir);
  if (!watch.valid()) return ready();
  const auto end = std::chrono::steady_clock::now() + guard;
  for (;;) {
    if (ready()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Whatever ends this wait, the condition is tested once more before the time left is checked.
    watch.Wait(static_cast<int>(left.count()));
  }
}

std::optional<std::string> WaitForText(const std::filesystem::path& file, std::string_view text,
                                       std::chrono::seconds guard) {
  // Holds the text of the last read, so the caller gets exactly the content that matched.
  std::string content;
  auto has = [&] {
    std::ifstream f(file, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    content = ss.str();
    return content.find(text) != std::string::npos;
  };
  if (!WaitInFolder(file.parent_path(), has, guard)) return std::nullopt;
  return content;
}

}  // namespace zandoric::testutil
