/*
 * Reads what identifies this machine from the kernel and the machine-id files and turns it into
 * strings. The fingerprint functions go through candidate files in order, check each id strictly
 * and hash the first good one. Failures give no error: the caller gets an empty string, or plain
 * "linux" for the system description.
 */
#include "platform/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/unicode.h"
#include "platform/fs.h"

namespace zandoric::platform {

namespace {

// Fixed for ever: changing it changes every machine's fingerprint.
constexpr std::string_view kApplicationID = "zandoric/machine-fingerprint/v1";

// The machine id in a file: 32 hexadecimal digits and an optional line feed; anything else
// (a missing file, "uninitialized", garbage) gives nothing.
std::string ReadMachineID(const std::filesystem::path& p) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the regular-file check
  // below then refuses it.
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return {};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // A good file has at most 33 bytes, so 64 leave room to notice a longer one.
  char buf[64];
  ssize_t n;
  do {
    n = ::read(fd.get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return {};
  std::string_view text(buf, static_cast<size_t>(n));
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.size() != 32) return {};
  std::string id;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    // Lower case makes both spellings of an id the same HMAC key.
    id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (id == std::string(32, '0')) return {};
  return id;
}

}  // namespace

std::string HostName() {
  // The zeroed last byte, left out of the length passed on, ends the string even when the name is
  // cut.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return std::string(buf);
}

bool LocalURIHost(std::string_view host) {
  if (host.empty() || EqualFold(host, "localhost")) return true;
  const std::string self = HostName();
  return !self.empty() && EqualFold(host, self);
}

std::string MachineFingerprintFrom(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& p : candidates) {
    const std::string id = ReadMachineID(p);
    if (id.empty()) continue;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The key is the id's text, not its 16 decoded bytes. A failure here ends the search instead
    // of trying the next candidate.
    if (HMAC(EVP_sha256(), id.data(), static_cast<int>(id.size()),
             reinterpret_cast<const unsigned char*>(kApplicationID.data()), kApplicationID.size(), mac,
             &len) == nullptr ||
        len < 16) {
      return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Half of the 32-byte digest is kept, high four bits of each byte first: 0xa7 becomes "a7".
    for (unsigned int i = 0; i < 16; ++i) {
      out += kHex[mac[i] >> 4];
      out += kHex[mac[i] & 15];
    }
    return out;
  }
  return {};
}

std::string MachineFingerprint() { return MachineFingerprintFrom({"/etc/machine-id", "/var/lib/dbus/machine-id"}); }

std::string OSDescription() {
  struct utsname u {};
  if (::uname(&u) != 0) return "linux";
  std::string os;
  for (const char* c = u.sysname; *c != '\0'; ++c)
    os += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  std::string arch = u.machine;
  if (arch == "x86_64")
    arch = "amd64";
  else if (arch == "aarch64")
    arch = "arm64";
  else if (arch == "i686" || arch == "i386")
    arch = "386";
  return os + " " + arch;
}

}  // namespace zandoric::platform
