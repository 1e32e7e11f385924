/*
 * Opens and reads files that must be regular, and refuses anything else with an error naming the
 * kind found. Opening comes first and the type is then judged on the descriptor, so the file
 * checked is the file read, even if the name changes hands in between. The capped reads build on
 * that open and test the size both before and after reading.
 */
#include "platform/regular_file.h"

#include "platform/sys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace zandoric::platform {

const Error kErrNotRegular("not a regular file");
const Error kErrTooLarge("file too large");

namespace {

// Expects a mode already known not to be regular; what the four tests leave over is taken for a
// device.
const char* kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "символическая ссылка";
  if (S_ISDIR(mode)) return "папка";
  if (S_ISFIFO(mode)) return "канал";
  if (S_ISSOCK(mode)) return "сокет";
  return "устройство";
}

Error notRegular(std::string_view op, const std::filesystem::path& p, mode_t mode) {
  return Error(fmt::format("{} {}: не обычный файл ({})", op, p.string(), kindOf(mode)), {kErrNotRegular});
}

}  // namespace

// Judges the name itself, so a link is refused even when it leads to a regular file.
Result<struct stat> LstatRegular(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::unexpected(ErrnoError("stat", p, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(notRegular("stat", p, st.st_mode));
  return st;
}

Result<RegularFile> OpenRegular(const std::filesystem::path& p) { return OpenRegularAt(AT_FDCWD, p.string(), p); }

Result<RegularFile> OpenRegularAt(int dirfd, const std::string& name, const std::filesystem::path& p) {
  RegularFile f;
  // The type is known only after the open, so the open must be harmless for other kinds:
  // O_NONBLOCK avoids waiting for a pipe's writer, and O_NOCTTY avoids gaining a controlling
  // terminal.
  f.fd = Fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!f.fd.valid()) {
    int e = errno;
    if (e == ELOOP) {
      // O_NOFOLLOW met a link: say so rather than "too many levels of symbolic links".
      struct stat st {};
      if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return std::unexpected(notRegular("open", p, st.st_mode));
      }
    }
    return std::unexpected(ErrnoError("open", p, e));
  }
  if (::fstat(f.fd.get(), &f.st) != 0) return std::unexpected(ErrnoError("stat", p, errno));
  if (!S_ISREG(f.st.st_mode)) return std::unexpected(notRegular("open", p, f.st.st_mode));
  // Non-blocking mode was wanted for the open alone; the other status flags are kept.
  int flags = ::fcntl(f.fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(f.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(ErrnoError("fcntl", p, errno));
  }
  return f;
}

Result<std::string> ReadRegularCapped(const std::filesystem::path& p, size_t cap) {
  return ReadRegularCapped(
      p, cap, [&] { return Error(fmt::format("read {}: больше {} байт", p.string(), cap), {kErrTooLarge}); });
}

Result<std::string> ReadRegularCapped(const std::filesystem::path& p, size_t cap,
                                      const std::function<Error()>& too_large) {
  Z_ASSIGN_OR_RETURN(RegularFile f, OpenRegular(p));
  // With a cap of 100, a file of 100 bytes passes and one of 101 is refused unread.
  if (static_cast<uint64_t>(f.st.st_size) > cap) return std::unexpected(too_large());
  // The file may grow after the fstat.
  Z_ASSIGN_OR_RETURN(std::string out, ReadToEnd(f.fd.get(), p, cap));
  // Relies on ReadToEnd returning more than cap bytes when the file has them.
  if (out.size() > cap) return std::unexpected(too_large());
  return out;
}

// The duplicate shares its offset and status flags with fd, so reading through one moves the
// other. p serves only the error text.
Result<Fd> DupFd(int fd, const std::filesystem::path& p) {
  int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (d < 0) return std::unexpected(ErrnoError("dup", p, errno));
  return Fd(d);
}

}  // namespace zandoric::platform
