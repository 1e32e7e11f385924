/*
 * Repeats write or pwrite until the buffer is out. The count done moves the pointer, the remaining
 * length and the file offset together, so each retry resumes where the last write stopped.
 */
#include "base/write_fully.h"

#include <unistd.h>

#include <cerrno>

namespace zandoric {

int WriteFully(int fd, const void* data, size_t n, std::optional<uint64_t> off, size_t* written) {
  const char* at = static_cast<const char*>(data);
  size_t done = 0;
  // Cleared first, so a failure on the first write reports zero.
  if (written != nullptr) *written = 0;
  while (done < n) {
    const ssize_t w =
        off ? ::pwrite(fd, at + done, n - done, static_cast<off_t>(*off + done)) : ::write(fd, at + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return kWriteTookNothing;
    done += static_cast<size_t>(w);
    if (written != nullptr) *written = done;
  }
  return 0;
}

}  // namespace zandoric
