#pragma once

// Opening files that someone else put there (archives, parts, manifests, notes): only a
// regular file is read. A FIFO would block the open for ever, a device such as /dev/zero
// would read without end, and a link may lead anywhere; each of them is a clear error
// before anything is read.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/error.h"
#include "platform/fs.h"

namespace zandoric::platform {

// "not a regular file": wrapped by the errors below, so callers can tell it from absence.
extern const Error kErrNotRegular;

// lstat of p, which must be a regular file (never followed when it is a link). Absent:
// "stat <p>: No such file or directory" (kErrNotExist); anything else: "stat <p>: не
// обычный файл (<kind>)" with kErrNotRegular, kind one of "символическая ссылка", "папка",
// "канал", "устройство", "сокет".
Result<struct stat> LstatRegular(const std::filesystem::path& p);

// An open regular file and its status at the open.
struct RegularFile {
  Fd fd;
  struct stat st {};
};

// Opens p for reading with O_NOFOLLOW|O_NONBLOCK (so neither a link nor a FIFO is entered
// or waited on), then checks with fstat that it is a regular file and clears O_NONBLOCK.
// Errors as LstatRegular's, with "open" for the failed call.
Result<RegularFile> OpenRegular(const std::filesystem::path& p);
// The same for name in the open folder dirfd (AT_FDCWD: an ordinary path); errors name p.
Result<RegularFile> OpenRegularAt(int dirfd, const std::string& name, const std::filesystem::path& p);

// The whole content of the regular file p (opened as OpenRegular does), refused with
// kErrTooLarge when it holds more than cap bytes, also when it grows while it is read.
Result<std::string> ReadRegularCapped(const std::filesystem::path& p, size_t cap);
extern const Error kErrTooLarge;
// The same with the caller's own error for a file larger than cap.
Result<std::string> ReadRegularCapped(const std::filesystem::path& p, size_t cap,
                                      const std::function<Error()>& too_large);

// A second descriptor of the same open file (close-on-exec), for a library that takes
// ownership of the one it is given. Errors name p.
Result<Fd> DupFd(int fd, const std::filesystem::path& p);

}  // namespace zandoric::platform
