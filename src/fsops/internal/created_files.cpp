#include "fsops/internal/created_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"

namespace zandoric::fsops {

CreatedFiles::~CreatedFiles() {
  for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
    struct stat st{};
    // Someone may have put a file of their own under the name since; that one stays.
    if (::lstat(it->path.c_str(), &st) != 0 || st.st_dev != it->dev || st.st_ino != it->ino) continue;
    ::unlink(it->path.c_str());
  }
}

Status CreatedFiles::Add(const std::filesystem::path& p, int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(platform::ErrnoError("stat", p, errno));
  files_.push_back({p, st.st_dev, st.st_ino});
  return Ok();
}

Status CreatedFiles::Add(const std::filesystem::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return std::unexpected(platform::ErrnoError("stat", p, errno));
  files_.push_back({p, st.st_dev, st.st_ino});
  return Ok();
}

}  // namespace zandoric::fsops
