#pragma once

// What identifies this machine: its host name, a fingerprint derived from the system's
// machine id, and the operating-system description written into journal headers.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zandoric::platform {

// gethostname, empty when it cannot be read.
std::string HostName();

// Whether the host of a file URI names this machine: empty, "localhost" or this machine's
// name (letter case aside). A file URI of any other host is another machine's file, which a
// path of this machine must never stand for.
bool LocalURIHost(std::string_view host);

// 32 hexadecimal digits: HMAC-SHA256 keyed with the machine id over a fixed application id,
// so the raw id is never stored. The id comes from /etc/machine-id, else
// /var/lib/dbus/machine-id; without a valid one (32 hexadecimal digits) the result is
// empty. Cloned machine images must regenerate their machine id, or they share a
// fingerprint.
std::string MachineFingerprint();
// The same over the first candidate file that holds a valid machine id.
std::string MachineFingerprintFrom(const std::vector<std::filesystem::path>& candidates);

// "linux amd64": the kernel's name lower-cased and the machine's architecture (x86_64 as
// amd64, aarch64 as arm64, others as uname gives them).
std::string OSDescription();

}  // namespace zandoric::platform
