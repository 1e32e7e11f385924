#include "fsops/internal/created_files.h"

#include "platform/file_io.h"
#include "platform/stat.h"

namespace zandoric::fsops {

CreatedFiles::~CreatedFiles() {
  for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
    // Someone may have put a file of their own under the name since; that one stays.
    auto st = platform::Lstat(it->path);
    if (!st || st->st_dev != it->dev || st->st_ino != it->ino) continue;
    (void)platform::Unlink(it->path);
  }
}

Status CreatedFiles::Add(const std::filesystem::path& p, int fd) {
  Z_ASSIGN_OR_RETURN(struct stat st, platform::StatFd(fd, p));
  files_.push_back({p, st.st_dev, st.st_ino});
  return Ok();
}

Status CreatedFiles::Add(const std::filesystem::path& p) {
  Z_ASSIGN_OR_RETURN(struct stat st, platform::Lstat(p));
  files_.push_back({p, st.st_dev, st.st_ino});
  return Ok();
}

}  // namespace zandoric::fsops
