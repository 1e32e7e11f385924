/*
 * Turns a worker path and interval into a desktop entry and reads such an entry back as the
 * command line a user would see. Enable escapes the path with EscapeExec and swaps the finished
 * file into place; Status picks the keys out of the file and undoes the escaping with
 * UnescapeExec; Disable unlinks it. No state is kept in memory: all three ask EntryPath for the
 * location at the time of the call, so they agree as long as HOME and XDG_CONFIG_HOME stay the
 * same.
 */
#include "autostart/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include <fmt/format.h>

#include "base/quote.h"
#include "platform/fs.h"
#include "platform/sys.h"

namespace zandoric::autostart {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxEntryBytes = 1 << 20;

// The bytes are compared as unsigned char: as signed ones the bytes of UTF-8 letters would be
// negative, fall below 0x20 and get non-ASCII paths refused. "%" is refused because it starts a
// field code in an Exec value and EscapeExec does not escape it.
bool pathWritable(std::string_view exe) {
  for (unsigned char c : exe) {
    if (c < 0x20 || c == 0x7F || c == '%') return false;
  }
  return true;
}

std::string entryText(std::string_view exe, std::string_view interval) {
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName=ZandoricWorker\nExec={}\nNoDisplay=true\n"
      "Terminal=false\n",
      EscapeExec(exe, interval));
}

// The value of a string key with the file format's escapes (\s \n \t \r \\) resolved.
std::string unescapeValue(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      const char n = v[++i];
      switch (n) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        // An unknown pair keeps its backslash, so \" reaches UnescapeExec intact for the second
        // round of unescaping.
        default: out += '\\'; out += n;
      }
      continue;
    }
    out += v[i];
  }
  return out;
}

std::string trim(std::string_view s) {
  const char* ws = " \t";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

Result<std::optional<std::string>> readEntry(const fs::path& p) {
  // The user's own file (a link from a dotfile folder is fine), but never a FIFO.
  platform::Fd f = platform::sys::Open(p, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (!f.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return std::unexpected(platform::ErrnoError("open", p, errno));
  }
  struct stat st {};
  if (platform::sys::Fstat(f.get(), &st) != 0) return std::unexpected(platform::ErrnoError("stat", p, errno));
  // Checked on the open descriptor, so the file tested is the one read. O_NONBLOCK above keeps the
  // open of a FIFO without a writer from hanging before this point.
  if (!S_ISREG(st.st_mode)) return std::unexpected(Errorf("autostart: {}: не обычный файл", p.string()));
  Z_ASSIGN_OR_RETURN(std::string out, platform::ReadToEnd(f.get(), p, kMaxEntryBytes));
  if (out.size() > kMaxEntryBytes) return std::unexpected(Errorf("autostart: {}: файл слишком большой", p.string()));
  return std::optional<std::string>(std::move(out));
}

}  // namespace

fs::path EntryPath() {
  fs::path base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && x[0] == '/') {
    base = x;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home ? home : "") / ".config";
  }
  return base / "autostart" / "ZandoricWorker.desktop";
}

std::string CommandLine(std::string_view exe, std::string_view interval) {
  return fmt::format("\"{}\" -interval {}", exe, interval);
}

std::string EscapeExec(std::string_view exe, std::string_view interval) {
  // First the Exec key's own quoting, then the string escape of every value.
  std::string quoted = "\"";
  // A path /a"b\c becomes /a\"b\\c here and /a\\"b\\\\c after the loop below, so one backslash in
  // the path ends up as four in the file.
  for (char c : exe) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += "\" -interval ";
  quoted += interval;
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Gives text to read, not to parse again: the outer quotes stay but the escaping backslashes
// inside them go. "/q\\"uote/w" -interval 5m0s in the file comes back as "/q"uote/w" -interval
// 5m0s, the same as CommandLine builds. A value that does not start with a quote gets just the
// string escapes resolved.
Result<std::string> UnescapeExec(std::string_view value) {
  const std::string v = unescapeValue(value);
  if (v.empty() || v[0] != '"') return v;
  std::string out = "\"";
  size_t i = 1;
  for (; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      out += v[++i];
      continue;
    }
    if (v[i] == '"') break;
    out += v[i];
  }
  if (i >= v.size()) return std::unexpected(Error("autostart: Exec: незакрытая кавычка"));
  out += v.substr(i);
  return out;
}

Result<State> Status() {
  const fs::path p = EntryPath();
  auto text = readEntry(p);
  if (!text) return std::unexpected(text.error());
  if (!*text) return State{};
  std::istringstream in(**text);
  bool in_entry = false;
  bool application = false;
  bool hidden = false;
  std::optional<std::string> exec;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t[0] == '[') {
      in_entry = t == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(t.substr(0, eq));
    const std::string value = trim(t.substr(eq + 1));
    // A repeated Type or Exec overrides the earlier one, while hidden stays set once a line has
    // set it.
    if (key == "Type") application = value == "Application";
    if (key == "Exec") exec = value;
    if (key == "Hidden" && value == "true") hidden = true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") hidden = true;
  }
  if (!application) return std::unexpected(Errorf("autostart: в {} нет записи Type=Application", p.string()));
  if (!exec) return std::unexpected(Errorf("autostart: в {} нет строки Exec", p.string()));
  // Tested after Type and Exec, so a switched-off entry lacking them is still an error, but before
  // unescaping, so bad quoting in it is not reported.
  if (hidden) return State{};
  auto line = UnescapeExec(*exec);
  if (!line) return std::unexpected(Wrap(p.string() + ": ", line.error()));
  return State{*line, true};
}

zandoric::Status Enable(std::string_view exe, std::string_view interval) {
  if (!pathWritable(exe)) {
    return std::unexpected(Errorf("autostart: путь {} нельзя записать в запись автозапуска", Quote(exe)));
  }
  const fs::path p = EntryPath();
  const fs::path dir = p.parent_path();
  Z_RETURN_IF_ERROR(platform::MkdirAll(dir, 0700));
  const fs::path tmp = dir / (".ZandoricWorker.desktop." + platform::RandomTail());
  platform::Fd f = platform::sys::Open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // No unlink here: a failed open leaves no new file, and with O_EXCL one already under that name
  // was made by someone else.
  if (!f.valid()) return std::unexpected(platform::ErrnoError("create", tmp, errno));
  auto fail = [&](Error e) -> zandoric::Status {
    (void)platform::sys::Unlink(tmp);
    return std::unexpected(std::move(e));
  };
  const std::string text = entryText(exe, interval);
  if (int e = platform::WriteFully(f.get(), text.data(), text.size())) {
    return fail(platform::ErrnoError("write", tmp, e));
  }
  if (auto st = platform::SyncFile(f.get()); !st) return fail(st.error());
  f.Reset();
  // Both names are in one folder, so rename swaps the file atomically and a reader finds the old
  // text or the new one. The error is built from errno before fail calls Unlink, which could
  // change it.
  if (platform::sys::Rename(tmp, p) != 0) return fail(platform::ErrnoError("rename", p, errno));
  return platform::SyncDir(dir);
}

zandoric::Status Disable() {
  const fs::path p = EntryPath();
  if (platform::sys::Unlink(p) != 0 && errno != ENOENT && errno != ENOTDIR) {
    return std::unexpected(platform::ErrnoError("remove", p, errno));
  }
  return Ok();
}

}  // namespace zandoric::autostart
