// The page's calls that hand things to the desktop: the guides, an archive's folder, the data
// folder and the notices file, the About dialog's data, and the open-file check run before
// archiving.


#include <cerrno>
#include <ctime>

#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "cmd/zandoric-ui/shell/methods.h"
#include "cmd/zandoric-ui/shell/ui.h"
#include "platform/dbus/dbus.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/sys.h"
#include "ui/about_build.h"

namespace zandoric::ui {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The limit on one open-files check, passed through its context; the method's row itself is
// registered with kNoTimeout.
constexpr auto kOpenFilesTimeout = 300s;
constexpr char kNoticesFile[] = "THIRD_PARTY_NOTICES.md";

// Uses the non-throwing overload: when the path can't be resolved it comes back unchanged, so
// callers have no error to handle.
fs::path absolutePath(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a;
}

// The file manager over the session bus; without one (no bus, or nobody owning its name)
// the folder goes to the desktop's default program, for an item its parent folder.
class DesktopOpener : public FolderOpener {
 public:
  // Keeps a reference only, so the opener must not outlive the host. The methods below build one
  // on the stack for each call.
  explicit DesktopOpener(Host& host) : host_(host) {}
  Status ShowFolder(const fs::path& folder) override {
    const std::string uri = FileURI(absolutePath(folder));
    if (platform::dbus::ShowFolders(uri)) return Ok();
    return host_.OpenURI(uri);
  }
  Status ShowItem(const fs::path& file) override {
    // Made absolute before the parent is taken: a bare name such as "run.zip" has an empty
    // parent_path(), which would leave the fallback without a folder to open.
    const fs::path abs = absolutePath(file);
    if (platform::dbus::ShowItems(FileURI(abs))) return Ok();
    return host_.OpenURI(FileURI(abs.parent_path()));
  }

 private:
  Host& host_;
};

// Succeeds for whatever can be stat'ed, directories included. errno is read straight after the
// failed call, before other code can overwrite it.
Status statPath(const fs::path& p) {
  struct stat st {};
  if (platform::sys::Stat(p, &st) != 0) return std::unexpected(platform::ErrnoError("stat", p, errno));
  return Ok();
}

// tm_year counts from 1900, so 126 gives 2026. localtime_r fills the caller's own buffer instead
// of the static one localtime shares between threads.
int localYear() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm.tm_year + 1900;
}

}  // namespace

// Runs on each OpenDoc call and returns the folder the pages were written to. The version is part
// of that path, as in docs/1.0.76 under the data folder, so pages of different versions stay
// apart.
Result<fs::path> UI::extractDocs() const {
  auto s = shell();
  if (!s) return std::unexpected(Error(kNotReady));
  auto files = s->host->EmbeddedDocs();
  if (!files) return std::unexpected(Wrap("встроенные руководства: ", files.error()));
  return extractDocsTo(dataDir(), version_, *files);
}

// Checks run from cheap to costly: the shell, then the id, and only then the extraction, so an
// unknown id writes nothing to disk. For example, "user" maps to Zandoric_USER_GUIDE.html inside
// the extracted folder.
Status UI::OpenDoc(std::string_view id) const {
  Z_RETURN_IF_ERROR(needShell());
  auto file = guideFile(id);
  if (!file) return std::unexpected(Error("неизвестная страница руководства: " + Quote(id)));
  Z_ASSIGN_OR_RETURN(fs::path folder, extractDocs());
  const fs::path page = absolutePath(folder / *file);
  // A known id may still have no page among the embedded documents. Without this check the desktop
  // would be handed the URI of a file that does not exist.
  if (auto st = statPath(page); !st) return std::unexpected(Wrap("страница руководства не найдена: ", st.error()));
  if (auto st = shell()->host->OpenURI(FileURI(page)); !st) {
    return std::unexpected(Wrap("открыть руководство: ", st.error()));
  }
  return Ok();
}

// The false asks for the folder rather than the item, so an archive that is gone still gets its
// folder opened.
Status UI::OpenArchiveFolder(std::string_view path) const {
  Z_RETURN_IF_ERROR(needShell());
  DesktopOpener opener(*shell()->host);
  return openArchiveInExplorer(opener, path, false);
}

// The true asks for the archive itself to be shown. Here the file has to exist, and a missing one
// is an error.
Status UI::ShowArchiveInFolder(std::string_view path) const {
  Z_RETURN_IF_ERROR(needShell());
  DesktopOpener opener(*shell()->host);
  return openArchiveInExplorer(opener, path, true);
}

// An empty path means there are no notices, whatever the reason: the executable's link could not
// be read, or the file is missing. A set exe_dir_ takes precedence over /proc/self/exe.
fs::path UI::noticesPath() const {
  fs::path dir = exe_dir_;
  if (dir.empty()) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    dir = exe.parent_path();
  }
  const fs::path p = dir / kNoticesFile;
  struct stat st {};
  // A directory that happens to carry the notices name counts as absent.
  if (platform::sys::Stat(p, &st) != 0 || S_ISDIR(st.st_mode)) return {};
  return p;
}

// Makes no readiness check of its own, unlike the methods that open something.
Json UI::AboutInfo() const {
  Json j = Json::object();
  j["title"] = title();
  j["version"] = version_;
  j["developer"] = kAboutDeveloper;
  j["developer_latin"] = kAboutDeveloperLatin;
  j["email"] = kAboutEmail;
  j["rights"] = fmt::format("© {} {}", localYear(), kAboutRightsHolder);
  j["machine"] = machineName();
  j["environment_id"] = machine();
  j["os"] = platform::OSDescription();
  j["data_dir"] = dataDir().string();
  j["log_path"] = logPath().string();
  j["journal_dir"] = journalDir().string();
  // The key is left out when there is no file, so the page tests for its presence and not for an
  // empty string.
  if (fs::path n = noticesPath(); !n.empty()) j["notices_path"] = n.string();
  return j;
}

Status UI::OpenDataFolder() const {
  Z_RETURN_IF_ERROR(needShell());
  // Created first, so that there is a folder to show; mode 0700 asks for access by the owner
  // alone.
  if (auto st = platform::MkdirAll(dataDir(), 0700); !st) return std::unexpected(Wrap("папка данных: ", st.error()));
  DesktopOpener opener(*shell()->host);
  if (auto st = opener.ShowFolder(dataDir()); !st) return std::unexpected(Wrap("открыть папку данных: ", st.error()));
  return Ok();
}

// Looks the file up again on each call, so notices added while the program runs are found. The
// file goes straight to its default program, not through the file manager.
Status UI::OpenNotices() const {
  Z_RETURN_IF_ERROR(needShell());
  const fs::path p = noticesPath();
  if (p.empty()) return std::unexpected(Error("файл THIRD_PARTY_NOTICES.md не найден рядом с программой"));
  if (auto st = shell()->host->OpenURI(FileURI(absolutePath(p))); !st) {
    return std::unexpected(Wrap("открыть лицензии компонентов: ", st.error()));
  }
  return Ok();
}

// Depends on the core, not the shell. The pointer is loaded once, so the whole check works with
// the same core even if core_ changes meanwhile.
Result<Json> UI::CheckOpenFiles(std::string_view ref, const std::vector<std::string>& folder_ids) const {
  auto core = core_.load();
  if (!core) return std::unexpected(Error(kNotReady));
  auto [ctx, cancel] = opContext(kOpenFilesTimeout);
  auto r = core->app.Archives().CheckOpenFiles(ctx, ref, folder_ids);
  // Comes before the result is examined, so the error return and the normal one both release the
  // context.
  cancel();
  if (!r) return std::unexpected(r.error());
  return app::ToJson(*r);
}

void addGuideMethods(std::vector<MethodRow>& rows) {
  // Turns a one-text-argument method into a row handler. The member pointer is captured by value
  // because the handler outlives this call; success is reported as a null value.
  auto withPath = [](Status (UI::*m)(std::string_view) const) {
    return [m](Call& c, const nlohmann::json& args) -> Result<Json> {
      Z_ASSIGN_OR_RETURN(std::string arg, stringArg(args, 0));
      Z_RETURN_IF_ERROR((c.ui.*m)(arg));
      return Json();
    };
  };
  auto noArgs = [](Status (UI::*m)() const) {
    return [m](Call& c, const nlohmann::json&) -> Result<Json> {
      Z_RETURN_IF_ERROR((c.ui.*m)());
      return Json();
    };
  };
  rows.push_back({"OpenDoc", 0, kNoTimeout, withPath(&UI::OpenDoc)});
  rows.push_back({"OpenArchiveFolder", 0, kNoTimeout, withPath(&UI::OpenArchiveFolder)});
  rows.push_back({"ShowArchiveInFolder", 0, kNoTimeout, withPath(&UI::ShowArchiveInFolder)});
  rows.push_back({"AboutInfo", 0, kNoTimeout,
                  [](Call& c, const nlohmann::json&) -> Result<Json> { return c.ui.AboutInfo(); }});
  rows.push_back({"OpenDataFolder", 0, kNoTimeout, noArgs(&UI::OpenDataFolder)});
  rows.push_back({"OpenNotices", 0, kNoTimeout, noArgs(&UI::OpenNotices)});
  rows.push_back({"CheckOpenFiles", 0, kNoTimeout, [](Call& c, const nlohmann::json& args) -> Result<Json> {
                    Z_ASSIGN_OR_RETURN(std::string ref, stringArg(args, 0));
                    // A bad list is refused here, before the core is touched. Indexes start at 0,
                    // while the error text counts from 1, so this one is reported as argument 2.
                    Z_ASSIGN_OR_RETURN(std::vector<std::string> ids, stringListArg(args, 1));
                    return c.ui.CheckOpenFiles(ref, ids);
                  }});
}

}  // namespace zandoric::ui
