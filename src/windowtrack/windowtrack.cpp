#include "windowtrack/windowtrack.h"

#include <cstdlib>

#include "base/unicode.h"
#include "platform/fs.h"
#include "platform/regular_file.h"
#include "singleinstance/singleinstance.h"

namespace zandoric::windowtrack {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "last_window.txt";
// A title is a line of a window's caption; anything longer is not ours.
constexpr size_t kMaxFileBytes = 4096;

// The user's cache folder, empty when it cannot be told.
fs::path cacheDir() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    return fs::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return fs::path(home) / ".cache";
  }
  return {};
}

}  // namespace

fs::path statePath() {
  fs::path base = cacheDir();
  if (base.empty()) {
    auto lock = singleinstance::LockDir();
    base = lock ? *lock : fs::temp_directory_path();
  }
  return base / "Zandoric" / kFileName;
}

void rememberAt(const fs::path& path, std::string_view title) {
  const std::string text = TrimSpace(title);
  if (text.empty()) return;
  const fs::path dir = path.parent_path();
  if (!platform::MkdirAll(dir, 0700)) return;
  auto tmp = platform::TempFile::Create(dir, "last_window-", ".tmp", 0600);
  if (!tmp) return;
  // The temporary removes itself on every way out that did not rename it.
  if (!tmp->Write(text) || !tmp->Close()) return;
  if (platform::RenameOver(tmp->path(), path)) tmp->Release();
}

std::string lastAt(const fs::path& path) {
  auto data = platform::ReadRegularCapped(path, kMaxFileBytes);
  if (!data) return {};
  return TrimSpace(*data);
}

void Remember(std::string_view title) { rememberAt(statePath(), title); }

std::string Last() { return lastAt(statePath()); }

}  // namespace zandoric::windowtrack
