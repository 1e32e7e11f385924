/*
 * Holds the two shared texts, percent-encodes paths into file URIs, and takes this machine's id
 * and name from its catalogue record.
 */
#include "cmd/zandoric-ui/shell/seam.h"

#include "app/environment.h"
#include "base/unicode.h"
#include "cmd/zandoric-ui/shell/settings.h"

namespace zandoric::ui {

const char kNotReady[] = "UI ещё не готова";
const char kBusyReason[] = "Зандор: выполняется операция";

std::string FileURI(const std::filesystem::path& p) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Works byte by byte, so each byte of a multi-byte character is escaped: a space gives %20, й in
  // UTF-8 gives %D0%B9.
  for (unsigned char c : p.string()) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::filesystem::path DataPaths::settingsPath() const { return SettingsPathFor(db); }

void MachineIdentity::Set(const domain::Environment& env) {
  std::lock_guard lock(mu_);
  machine_ = env.id;
  // In order of preference; if all three are empty, the earlier name stays.
  for (const std::string& c : {TrimSpace(env.hostname), TrimSpace(env.display_name), env.id}) {
    if (!c.empty()) {
      machine_name_ = c;
      break;
    }
  }
}

}  // namespace zandoric::ui
