/*
 * Serves the help and about parts of the shell: it writes embedded guide pages to disk, opens
 * pages, folders and licence notices through the desktop, and reports program and path details as
 * JSON. The opening methods ask needShell first, because they then use the host pointer unchecked.
 * OpenDoc extracts the pages before it opens one, so a missing or altered page is written again.
 * Folders go through FolderOpener, where DesktopOpener tries D-Bus and then the host's OpenURI.
 * CheckOpenFiles depends on the core instead.
 */
#include "cmd/zandoric-ui/shell/guides.h"

#include <fmt/format.h>

#include <cerrno>
#include <ctime>

#include "app/previews.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "cmd/zandoric-ui/shell/menu.h"
#include "platform/dbus/dbus.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/regular_file.h"
#include "platform/sys.h"
#include "ui/about_build.h"

namespace zandoric::ui {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Larger than any page we ship; a file beyond it is not ours and gets rewritten.
constexpr size_t kMaxGuideBytes = size_t{16} << 20;

// Any read error, a missing file included, counts as different, so the caller writes the page
// again.
bool sameBytes(const fs::path& p, const std::string& bytes) {
  auto have = platform::ReadRegularCapped(p, kMaxGuideBytes);
  return have && *have == bytes;
}

Status explorerError(const Error& e) { return std::unexpected(Wrap("открыть проводник: ", e)); }

}  // namespace

// A fixed table: the id is only compared and never becomes part of a path. Surrounding spaces are
// ignored, case is not.
std::optional<std::string> guideFile(std::string_view id) {
  const std::string key = TrimSpace(id);
  if (key == "index") return "index.html";
  if (key == "user") return "Zandoric_USER_GUIDE.html";
  if (key == "archive") return "Zandoric_ARCHIVE_GUIDE.html";
  if (key == "scenarios") return "Zandoric_SCENARIOS.html";
  if (key == "glossary") return "Zandoric_GLOSSARY.html";
  return std::nullopt;
}

std::string safeVersion(std::string_view version) {
  const std::string v = TrimSpace(version);
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // Plain char may be signed, and then the test against 0xC0 below would never hold.
    const unsigned char c = static_cast<unsigned char>(v[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.push_back('_');
    // The continuation bytes of a multi-byte character belong to the one replaced.
    while (c >= 0xC0 && i + 1 < v.size() && (static_cast<unsigned char>(v[i + 1]) & 0xC0) == 0x80) ++i;
  }
  // With an empty name the pages would land in "docs" itself instead of a folder below it.
  return out.empty() ? "dev" : out;
}

Result<fs::path> extractDocsTo(const fs::path& data_dir, std::string_view version,
                               const std::vector<EmbeddedFile>& files) {
  const fs::path dir = data_dir / "docs" / safeVersion(version);
  if (auto st = platform::MkdirAll(dir, 0755); !st) return std::unexpected(Wrap("папка руководств: ", st.error()));
  if (files.empty()) return std::unexpected(Error("встроенные руководства не найдены"));
  for (const auto& f : files) {
    const fs::path target = dir / f.name;
    // Contents are compared, not dates or sizes, so a page cut short or edited is replaced and an
    // intact one costs no write.
    if (sameBytes(target, f.bytes)) continue;
    auto fail = [&](const Error& e) -> Result<fs::path> {
      return std::unexpected(Wrap(fmt::format("запись руководства {}: ", target.string()), e));
    };
    // Created in the target's own folder, since a rename cannot cross file systems. A browser
    // reading the page sees the old one or the whole new one, never a part.
    auto tmp = platform::TempFile::Create(dir, ".guide-", ".tmp", 0644);
    if (!tmp) return fail(tmp.error());
    if (auto st = tmp->Write(f.bytes); !st) return fail(st.error());
    // Closed before the rename, so an error that shows up only at closing leaves the old page in
    // place.
    if (auto st = tmp->Close(); !st) return fail(st.error());
    if (auto st = platform::RenameOver(tmp->path(), target); !st) return fail(st.error());
    tmp->Release();
  }
  return dir;
}

// With select the path itself must exist; without it a missing archive still leads to its folder.
// If "/b/a.zip" was deleted, select fails and the other mode opens "/b".
Status openArchiveInExplorer(FolderOpener& opener, std::string_view path, bool select) {
  const fs::path p = TrimSpace(path);
  if (p.empty()) return std::unexpected(Error("путь архива не задан"));
  if (select) {
    auto st = platform::StatFollowStat(p);
    if (!st) return std::unexpected(Wrap("файл архива недоступен: ", st.error()));
    // A folder is opened itself; a file is shown inside its parent.
    if (auto r = S_ISDIR(st->st_mode) ? opener.ShowFolder(p) : opener.ShowItem(p); !r) return explorerError(r.error());
    return Ok();
  }
  fs::path folder = p;
  auto st = platform::StatFollowStat(folder);
  // Goes up one level only, for a file as well as for a missing path. If the parent is missing
  // too, the call fails.
  if (!st || !S_ISDIR(st->st_mode)) {
    folder = p.parent_path();
    st = platform::StatFollowStat(folder);
  }
  if (!st) return std::unexpected(Wrap("папка архива недоступна: ", st.error()));
  if (!S_ISDIR(st->st_mode)) return std::unexpected(Error("папка архива недоступна: " + p.string()));
  if (auto r = opener.ShowFolder(folder); !r) return explorerError(r.error());
  return Ok();
}

// ---- The service ----
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kOpenFilesTimeout = 300s;
constexpr char kNoticesFile[] = "THIRD_PARTY_NOTICES.md";

// A file URI needs a full path. This only joins the working directory and resolves no links; on an
// error the path stays as given.
fs::path absolutePath(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a;
}

// The file manager over the session bus; without one (no bus, or nobody owning its name)
// the folder goes to the desktop's default program, for an item its parent folder.
class DesktopOpener : public FolderOpener {
 public:
  // Keeps a reference, so the opener must not outlive the host; the methods below build one on the
  // stack for each call.
  explicit DesktopOpener(Host& host) : host_(host) {}
  Status ShowFolder(const fs::path& folder) override {
    const std::string uri = FileURI(absolutePath(folder));
    // A D-Bus failure is not reported; the caller sees only the result of the fallback.
    if (platform::dbus::ShowFolders(uri)) return Ok();
    return host_.OpenURI(uri);
  }
  Status ShowItem(const fs::path& file) override {
    const fs::path abs = absolutePath(file);
    if (platform::dbus::ShowItems(FileURI(abs))) return Ok();
    // The parent, because opening the file's own URI would start the program registered for its
    // type.
    return host_.OpenURI(FileURI(abs.parent_path()));
  }

 private:
  Host& host_;
};

Status statPath(const fs::path& p) {
  struct stat st {};
  // errno is read at once, before another call can overwrite it.
  if (platform::sys::Stat(p, &st) != 0) return std::unexpected(platform::ErrnoError("stat", p, errno));
  return Ok();
}

int localYear() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Fills the caller's own buffer, unlike localtime, whose shared one another thread may
  // overwrite. tm_year counts from 1900, so 125 is 2025.
  localtime_r(&now, &tm);
  return tm.tm_year + 1900;
}

}  // namespace

Result<fs::path> Guides::extractDocs() const {
  Host* host = seam_.host();
  if (!host) return std::unexpected(Error(kNotReady));
  auto files = host->EmbeddedDocs();
  if (!files) return std::unexpected(Wrap("встроенные руководства: ", files.error()));
  return extractDocsTo(paths_.dataDir(), version_, *files);
}

Status Guides::OpenDoc(std::string_view id) const {
  Z_RETURN_IF_ERROR(seam_.needShell());
  // Checked before extraction, so an unknown id writes nothing to disk.
  auto file = guideFile(id);
  if (!file) return std::unexpected(Error("неизвестная страница руководства: " + Quote(id)));
  Z_ASSIGN_OR_RETURN(fs::path folder, extractDocs());
  const fs::path page = absolutePath(folder / *file);
  // The table in guideFile and the embedded list are independent: an id can be known while its
  // page was not among the files written.
  if (auto st = statPath(page); !st) return std::unexpected(Wrap("страница руководства не найдена: ", st.error()));
  if (auto st = seam_.host()->OpenURI(FileURI(page)); !st) {
    return std::unexpected(Wrap("открыть руководство: ", st.error()));
  }
  return Ok();
}

Status Guides::OpenArchiveFolder(std::string_view path) const {
  Z_RETURN_IF_ERROR(seam_.needShell());
  DesktopOpener opener(*seam_.host());
  return openArchiveInExplorer(opener, path, false);
}

Status Guides::ShowArchiveInFolder(std::string_view path) const {
  Z_RETURN_IF_ERROR(seam_.needShell());
  DesktopOpener opener(*seam_.host());
  return openArchiveInExplorer(opener, path, true);
}

// An empty result means no notices, which AboutInfo and OpenNotices each handle. A set exe_dir_
// takes precedence over the running program's own folder.
fs::path Guides::noticesPath() const {
  fs::path dir = exe_dir_;
  if (dir.empty()) {
    std::error_code ec;
    // The link names the running executable whatever the working directory is: "/opt/z/bin/app"
    // leads to "/opt/z/bin".
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    dir = exe.parent_path();
  }
  const fs::path p = dir / kNoticesFile;
  struct stat st {};
  if (platform::sys::Stat(p, &st) != 0 || S_ISDIR(st.st_mode)) return {};
  return p;
}

// Needs neither host nor core, so it works before the shell is ready.
Json Guides::AboutInfo() const {
  Json j = Json::object();
  j["title"] = MainWindowTitle(version_);
  j["version"] = version_;
  j["developer"] = kAboutDeveloper;
  j["developer_latin"] = kAboutDeveloperLatin;
  j["email"] = kAboutEmail;
  j["rights"] = fmt::format("© {} {}", localYear(), kAboutRightsHolder);
  j["machine"] = identity_.machineName();
  j["environment_id"] = identity_.machine();
  j["os"] = platform::OSDescription();
  j["data_dir"] = paths_.dataDir().string();
  j["log_path"] = paths_.logPath().string();
  j["journal_dir"] = paths_.journalDir().string();
  // The key is left out when there is no file, so a reader must test for its presence.
  if (fs::path n = noticesPath(); !n.empty()) j["notices_path"] = n.string();
  return j;
}

Status Guides::OpenDataFolder() const {
  Z_RETURN_IF_ERROR(seam_.needShell());
  // Created first, as the folder may not exist yet and there would be nothing to show.
  if (auto st = platform::MkdirAll(paths_.dataDir(), 0700); !st)
    return std::unexpected(Wrap("папка данных: ", st.error()));
  DesktopOpener opener(*seam_.host());
  if (auto st = opener.ShowFolder(paths_.dataDir()); !st)
    return std::unexpected(Wrap("открыть папку данных: ", st.error()));
  return Ok();
}

Status Guides::OpenNotices() const {
  Z_RETURN_IF_ERROR(seam_.needShell());
  const fs::path p = noticesPath();
  if (p.empty()) return std::unexpected(Error("файл THIRD_PARTY_NOTICES.md не найден рядом с программой"));
  if (auto st = seam_.host()->OpenURI(FileURI(absolutePath(p))); !st) {
    return std::unexpected(Wrap("открыть лицензии компонентов: ", st.error()));
  }
  return Ok();
}

Result<Json> Guides::CheckOpenFiles(std::string_view ref, const std::vector<std::string>& folder_ids) const {
  // This shared_ptr keeps the core alive through the check, even if the seam drops its own
  // meanwhile.
  auto core = seam_.core();
  if (!core) return std::unexpected(Error(kNotReady));
  auto [ctx, cancel] = seam_.opContext(kOpenFilesTimeout);
  auto r = core->App().Archives().CheckOpenFiles(ctx, ref, folder_ids);
  // Called before the result is examined, so success and failure both release the context.
  cancel();
  if (!r) return std::unexpected(r.error());
  return app::ToJson(*r);
}

}  // namespace zandoric::ui
