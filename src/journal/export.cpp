
/*
 * Packs journal session files, and where given a log, configuration files and interface text, into
 * one zip that ends with a JSON description of itself. Journal::Export settles the output path and
 * the choice of sessions, writeArchive fills a temporary in the output's folder, and a rename then
 * puts it in place. The archive must be finished, then synced, then renamed; a failure before the
 * rename leaves an earlier export untouched.
 */
#include <cerrno>
#include <cstdio>
#include <random>

#include <fmt/format.h>

#include "base/json.h"
#include "base/unicode.h"
#include "fsops/bundle.h"
#include "journal/internal/session_files.h"
#include "journal/journal.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/sys.h"

namespace zandoric::journal {
namespace fs = std::filesystem;

// Keys come out in the order they are assigned here, so moving a line changes the document's
// layout.
Json ToJson(const Info& v) {
  Json j = Json::object();
  j["app_version"] = v.app_version;
  j["os"] = v.os;
  j["machine"] = v.machine;
  j["environment_id"] = v.environment_id;
  j["process"] = v.process;
  j["range"] = v.range;
  // No session gives no key at all, rather than an empty string.
  if (!v.session.empty()) j["session"] = v.session;
  j["started_at"] = FormatLocalRFC3339Nano(v.started_at);
  j["exported_at"] = FormatLocalRFC3339Nano(v.exported_at);
  j["files"] = v.files;
  return j;
}

Json ToJson(const ExportResult& v) {
  Json j = Json::object();
  j["path"] = v.path;
  j["files"] = v.files;
  j["bytes"] = v.bytes;
  return j;
}

namespace {

constexpr std::string_view kLogEntry = "zandoric.log";
constexpr std::string_view kUILogEntry = "ui-journal.txt";
constexpr std::string_view kInfoEntry = "info.json";

// The comparison is exact and case-sensitive: "UI.json" is refused.
bool allowedConfigFile(std::string_view name) { return name == "ui.json" || name == "worker.json"; }

Error exportError(const Error& cause) { return Wrap("journal: export: ", cause); }
Error entryError(std::string_view name, const Error& cause) {
  return Wrap(fmt::format("journal: export {}: ", name), cause);
}

Result<fs::path> normalizeOutPath(std::string_view raw) {
  std::string path = TrimSpace(raw);
  if (path.empty()) return std::unexpected(Error("journal: export: empty path"));
  const std::string last = fs::path(path).filename().string();
  const size_t dot = last.rfind('.');
  // Only the last path component counts: "x.tar" becomes "x.tar.zip", "b.ZIP" stays as it is, and
  // "dir.zip/f" gains ".zip" because "f" has no dot.
  if (dot == std::string::npos || !EqualFold(last.substr(dot), ".zip")) path += ".zip";
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return std::unexpected(exportError(platform::ErrnoError("absolute", path, ec.value())));
  // The folder has to exist before createTemp puts its file there.
  if (auto st = platform::MkdirAll(abs.parent_path(), 0755); !st) {
    return std::unexpected(exportError(st.error()));
  }
  return abs;
}

// Not blank, its status readable, and not a folder.
bool exists(const std::string& path) {
  if (TrimSpace(path).empty()) return false;
  struct stat st {};
  return platform::sys::Stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

// A named session wins over a time span, and a span over the journal's own file. A span that
// matches nothing gives an empty list, not an error; a named path is not checked here, so a
// missing one fails later, when it is added.
Result<std::vector<fs::path>> exportSessions(const Journal& j, const ExportOptions& o) {
  const std::string one = TrimSpace(o.session_path);
  if (!one.empty()) return std::vector<fs::path>{one};
  if (!o.since.IsZero()) return sessionFilesSince(j.Dir(), o.since);
  if (j.Path().empty()) return std::unexpected(Error("journal: export: no session"));
  return std::vector<fs::path>{j.Path()};
}

// The temporary beside the output: ".journal-", a random decimal number, ".zip", created
// exclusively and locked like every temporary of ours.
Result<platform::TempFile> createTemp(const fs::path& dir) {
  std::random_device rd;
  std::optional<Error> last;
  for (int i = 0; i < 100; ++i) {
    const uint64_t n = (uint64_t{rd()} << 32) | rd();
    auto t = platform::TempFile::CreateExact(dir / fmt::format(".journal-{}.zip", n), 0644);
    if (t) return t;
    // Only a name already taken is worth another draw; a different error ends the search at once.
    // So last is set whenever the loop runs out.
    if (!IsError(t.error(), platform::kErrExist)) return std::unexpected(t.error());
    last = t.error();
  }
  return std::unexpected(*last);
}

// The number of entries written.
Result<int64_t> writeArchive(platform::TempFile& tmp, const std::vector<fs::path>& sessions, const Time& now,
                             const ExportOptions& o) {
  auto opened = fsops::BundleWriter::Open(tmp.fd(), tmp.path());
  if (!opened) return std::unexpected(exportError(opened.error()));
  fsops::BundleWriter& zip = **opened;
  const Context ctx = Context::Background();
  std::vector<fsops::BundleWriter::Source> files;
  for (const fs::path& p : sessions) files.push_back({p.filename().string(), p});
  const std::string log = TrimSpace(o.log_path);
  // A missing log is left out quietly, while a missing session fails the export. The entry has a
  // fixed name, whatever the file is called.
  if (!log.empty() && exists(log)) files.push_back({std::string(kLogEntry), log});
  if (o.include_config) {
    for (const std::string& raw : o.config_files) {
      const std::string path = TrimSpace(raw);
      const std::string name = fs::path(path).filename().string();
      if (path.empty() || !allowedConfigFile(name) || !exists(path)) continue;
      files.push_back({name, path});
    }
  }
  // One pass over all files, so that many small session files compress side by side.
  Z_RETURN_IF_ERROR(zip.AddFiles(ctx, files, [](const auto& f, const Error& e) { return entryError(f.name, e); }));
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.name);
  if (!o.ui_log.empty()) {
    std::string name = TrimSpace(o.ui_log_name);
    if (name.empty()) name = std::string(kUILogEntry);
    if (auto st = zip.AddBytes(name, o.ui_log, now.UnixSec()); !st) {
      return std::unexpected(entryError(name, st.error()));
    }
    names.push_back(name);
  }
  Info info = o.info;
  info.exported_at = now;
  // With several sessions this is the first path in byte order, the order sessionFilesSince
  // returns.
  info.session = sessions.empty() ? "" : sessions.front().filename().string();
  info.files = names;
  // The description lists itself, so its name must be added before the document is built; one
  // session alone gives a count of 2.
  info.files.emplace_back(kInfoEntry);
  std::string doc;
  try {
    doc = JsonIndent(ToJson(info)) + "\n";
  } catch (const std::exception& e) {
    return std::unexpected(Errorf("journal: export info: {}", e.what()));
  }
  if (auto st = zip.AddBytes(kInfoEntry, doc, now.UnixSec()); !st) {
    return std::unexpected(entryError(kInfoEntry, st.error()));
  }
  if (auto st = zip.Finish(); !st) return std::unexpected(exportError(st.error()));
  return static_cast<int64_t>(info.files.size());
}

}  // namespace

Result<ExportResult> Journal::Export(const ExportOptions& opts) const {
  Z_ASSIGN_OR_RETURN(fs::path out, normalizeOutPath(opts.out_path));
  const Time now = opts.now.IsZero() ? Time::Now() : opts.now;
  ExportOptions o = opts;
  if (!o.range.empty()) o.info.range = o.range;
  if (o.info.started_at.IsZero()) o.info.started_at = started_;
  Z_ASSIGN_OR_RETURN(std::vector<fs::path> sessions, exportSessions(*this, o));

  // Using the output's own folder keeps the rename within one file system, where it is atomic.
  auto created = createTemp(out.parent_path());
  if (!created) return std::unexpected(exportError(created.error()));
  platform::TempFile tmp = std::move(*created);
  Z_ASSIGN_OR_RETURN(int64_t files, writeArchive(tmp, sessions, now, o));
  // The data goes to disk before the name changes, so a crash after the rename does not leave the
  // output pointing at unwritten content.
  if (auto st = tmp.Sync(); !st) return std::unexpected(exportError(st.error()));
  // One rename replaces the old export, or leaves it as it was.
  if (platform::sys::Rename(tmp.path(), out) != 0) {
    return std::unexpected(exportError(platform::ErrnoError2("rename", tmp.path(), out, errno)));
  }
  // Until here tmp still owns the file, so an earlier return lets it clean up; after the rename
  // its old name is gone.
  tmp.Release();
  if (auto st = tmp.Close(); !st) return std::unexpected(exportError(st.error()));
  (void)platform::SyncDir(out.parent_path());
  struct stat st {};
  if (platform::sys::Stat(out, &st) != 0) {
    return std::unexpected(exportError(platform::ErrnoError("stat", out, errno)));
  }
  return ExportResult{out.string(), files, static_cast<int64_t>(st.st_size)};
}

}  // namespace zandoric::journal
