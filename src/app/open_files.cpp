/*
 * Walks the selected folders of a project and reports files that seem to be open in another
 * program. A regular file is judged by the first test that fits: an ".info" file beside a project
 * of the same stem, a lock file name, then a lookup in an index built over /proc. The name tests
 * expect lower-cased input and also serve the public name predicates. Findings, the probe count,
 * the index and the folder cache are shared by all folders of one check, so both limits hold for
 * the whole check.
 */
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/archive.h"
#include "app/internal/archive.h"
#include "app/internal/open_files.h"
#include "app/previews.h"
#include "base/json.h"
#include "base/unicode.h"
#include "fsops/trash_plan.h"
#include "platform/fs.h"
#include "platform/open_files.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;

// Reaching this limit ends the walk, while reaching kMaxProbes just stops the lookups and lets the
// name tests go on.
constexpr size_t kMaxFindings = 30;
constexpr int64_t kMaxProbes = 5000;

constexpr std::string_view kReasonLock = "lock-файл";
constexpr std::string_view kReasonTIA = "TIA: проект открыт (.info)";
constexpr std::string_view kReasonBusy = "файл занят другим приложением";

// The lower-cased extension from the last ".", empty without one.
std::string extensionOf(std::string_view lower) {
  const size_t dot = lower.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(lower.substr(dot));
}

// Lower case, without ICU for the plain ASCII names that make up nearly every tree.
std::string lowerName(std::string_view name) {
  // A single non-ASCII byte sends the whole name to ToLower, since letters outside ASCII cannot be
  // lowered byte by byte.
  for (unsigned char c : name) {
    if (c >= 0x80) return ToLower(name);
  }
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Both arguments must already be lower case. The closing "#" is required, so ".~lock.calc.ods"
// does not count as a lock.
bool lockName(std::string_view lower, std::string_view ext) {
  if (lower.starts_with("~$")) return true;
  if (lower.starts_with(".~lock.") && lower.ends_with("#")) return true;
  return ext == ".dwl" || ext == ".dwl2" || ext == ".lck";
}

bool tiaExtension(std::string_view ext) {
  // At least one digit has to follow ".ap": ".ap17" passes, while ".ap" is too short and ".ap15_1"
  // fails on the underscore.
  if (ext.size() < 4 || !ext.starts_with(".ap")) return false;
  return std::all_of(ext.begin() + 3, ext.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool probeExtension(std::string_view ext) {
  // Entries have to stay in lower case, because ext arrives lowered and is compared exactly.
  static constexpr std::string_view kTypes[] = {".doc",  ".docx", ".docm", ".xls", ".xlsx", ".xlsm",  ".ppt",
                                                ".pptx", ".pptm", ".odt",  ".ods", ".odp",  ".pdf",   ".dwg",
                                                ".dxf",  ".prg",  ".hmi",  ".vxe", ".emtp", ".tsproj"};
  return std::find(std::begin(kTypes), std::end(kTypes), ext) != std::end(kTypes) || tiaExtension(ext);
}

std::string stemOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// Ends the walk of one folder once the report is full; not an error.
const Error kErrReportFull("open files: report full");

// The TIA project stems of each folder met, listed once per check.
class TIAFolders {
 public:
  // name's lower-cased extension is ".info".
  bool IsLock(const fs::path& dir, std::string_view name) {
    // The entry is created before the listing, so a folder that cannot be listed stays cached as
    // one without projects and is not tried again.
    auto [it, fresh] = stems_.try_emplace(dir.string());
    if (fresh) {
      if (auto entries = platform::ListDir(dir)) {
        for (const platform::WalkEntry& e : *entries) {
          // A folder named like a project does not count, as only a file can be the project that
          // the ".info" belongs to.
          if (e.type != platform::EntryType::kDir && isTIAProjectName(e.name)) {
            it->second.push_back(FoldCase(stemOf(e.name)));
          }
        }
      }
    }
    // Both stems are case-folded, so "PLANT.info" matches "Plant.ap17".
    const std::string stem = FoldCase(stemOf(name));
    return std::find(it->second.begin(), it->second.end(), stem) != it->second.end();
  }

 private:
  std::map<std::string, std::vector<std::string>> stems_;
};

}  // namespace

bool isLockFileName(std::string_view name) {
  const std::string lower = lowerName(name);
  return lockName(lower, extensionOf(lower));
}

bool isTIAProjectName(std::string_view name) { return tiaExtension(extensionOf(lowerName(name))); }

bool isProbeFileName(std::string_view name) { return probeExtension(extensionOf(lowerName(name))); }

Json ToJson(const OpenFileInfo& f) {
  Json j = Json::object();
  j["path"] = f.path;
  j["reason"] = f.reason;
  return j;
}

Json ToJson(const OpenFilesReport& r) {
  Json j = Json::object();
  j["checked"] = r.checked;
  if (r.files.empty()) {
    // A report without findings carries null here, not an empty array; readers of the JSON have to
    // accept both.
    j["files"] = nullptr;
  } else {
    Json a = Json::array();
    for (const auto& f : r.files) a.push_back(ToJson(f));
    j["files"] = std::move(a);
  }
  return j;
}

Result<OpenFilesReport> Archives::CheckOpenFiles(const Context& ctx, std::string_view ref,
                                                 const std::vector<std::string>& folder_ids) const {
  ArchiveOptions request;
  request.FolderIDs = folder_ids;
  Z_ASSIGN_OR_RETURN(Selection sel, archiveSelection(core, ctx, ref, request));

  OpenFilesReport rep;
  // An empty setting means the real /proc; another value lets a prepared folder take its place.
  platform::OpenFileIndex index(core.OpenFilesProcRoot.empty() ? fs::path("/proc") : core.OpenFilesProcRoot);
  TIAFolders tia;
  for (const domain::ProjectFolder& f : sel.folders) {
    const fs::path root = fs::path(sel.path) / fs::path(f.rel_path);
    auto st = platform::Walk(ctx, root, [&](const platform::WalkEntry& e) -> Result<platform::WalkAction> {
      Z_RETURN_IF_ERROR(ctx.Check());
      if (e.type == platform::EntryType::kDir) {
        // The depth test keeps a selected folder itself from being skipped, even if it bears the
        // quarantine name.
        if (e.depth > 0 && EqualFold(e.name, fsops::kQuarantineDirName)) return platform::WalkAction::kSkipDir;
        return platform::WalkAction::kContinue;
      }
      if (e.type != platform::EntryType::kFile) return platform::WalkAction::kContinue;
      // Tested before a file is judged, so the walk ends at the first regular file after the 30th
      // finding. A later folder then ends at its own first file.
      if (rep.files.size() >= kMaxFindings) return std::unexpected(kErrReportFull);
      const std::string lower = lowerName(e.name);
      const std::string ext = extensionOf(lower);
      // An ".info" file without a matching project falls through to the lock name test.
      if (ext == ".info" && tia.IsLock(e.path.parent_path(), e.name)) {
        rep.files.push_back({e.path.string(), std::string(kReasonTIA)});
      } else if (lockName(lower, ext)) {
        rep.files.push_back({e.path.string(), std::string(kReasonLock)});
      } else if (rep.checked < kMaxProbes && probeExtension(ext)) {
        // Counts lookups made, whether or not the file turns out to be held.
        ++rep.checked;
        // The lookup goes by device and inode taken from the walk, so the file need not be opened
        // here.
        if (index.Held(e.dev, e.ino)) rep.files.push_back({e.path.string(), std::string(kReasonBusy)});
      }
      return platform::WalkAction::kContinue;
    });
    // A full report counts as success with what was gathered. Other errors discard the findings
    // and name the folder that failed.
    if (!st && !IsError(st.error(), kErrReportFull)) {
      return std::unexpected(
          WrapText(fmt::format("проверка открытых файлов {}: {}", f.name, st.error().Text()), st.error()));
    }
  }
  // Orders findings by full path across folders. With a full report, the walk order has already
  // decided which 30 are in it.
  std::sort(rep.files.begin(), rep.files.end(),
            [](const OpenFileInfo& a, const OpenFileInfo& b) { return a.path < b.path; });
  return rep;
}

}  // namespace zandoric::app
