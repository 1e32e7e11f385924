#pragma once

// Naming, layout and document helpers of the hub, shared by publishing, staging, pulling and
// retention.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core.h"
#include "app/hub.h"
#include "app/internal/history.h"
#include "base/error.h"
#include "base/json.h"
#include "domain/records.h"
#include "fsops/manifest.h"
#include "platform/fs.h"

namespace zandoric::app {

// Hub folders and files are shared between the accounts of several machines: receivers
// write "done.json" into senders' folders and remove them, so the modes leave the rest to
// the umask (a group hub uses a setgid group folder and umask 002).
inline constexpr mode_t kHubDirMode = 0777;
inline constexpr mode_t kHubFileMode = 0666;

// "delivery.json" and "done.json" are small; a larger one is not ours.
inline constexpr int64_t kHubDeliveryCap = int64_t{1} << 20;
// Machine files list every archive of every storage.
inline constexpr int64_t kHubMachineCap = fsops::kMaxDocumentBytes;

inline constexpr std::string_view kHubDeliveryFile = "delivery.json";
inline constexpr std::string_view kHubDoneFile = "done.json";
inline constexpr std::string_view kHubPartMarker = ".part-";

// "доставка ещё не получена": a delivery folder without "done.json".
extern const Error kErrHubDeliveryPending;

// Naming.
std::string safeHubPart(std::string_view text);
std::string safeMachineFile(std::string_view name);
std::string hubProjectKey(const domain::Project& project);

// Layout: <hub>/<key>, <hub>/<key>/machines, <hub>/<key>/inbox/<machine file name>.
std::filesystem::path hubProjectDir(const domain::Project& project);
std::filesystem::path hubMachinesDir(const domain::Project& project);
std::filesystem::path hubInboxDir(const domain::Project& project, std::string_view machine);

// name below the open folder dirfd as an open folder, never through a link; with create it
// is made (kHubDirMode) when missing. An element that exists as anything but a real folder
// is "hub: не папка: %s" (shown).
Result<platform::Fd> openHubDir(int dirfd, const std::string& name, const std::filesystem::path& shown, bool create);
// The hub project folder <hub>/<key>, opened once: the hub path (the user's setting, which
// may be a link) followed, the key below it not. Every hub element below it is reached
// relative to this descriptor. With create, missing levels are made.
Result<platform::Fd> openHubProject(const domain::Project& project, bool create);

// This machine's inbox folder <hub>/<key>/inbox/<machine>, each level opened relative to
// the one above; nullopt when some level does not exist.
Result<std::optional<platform::Fd>> openHubInbox(const domain::Project& project, std::string_view machine);

// writeHubJSON of name in the open folder dirfd: the temporary is created, renamed and
// fsynced through the descriptor, never by the folder's path. Errors name shownDir / name.
Status writeHubJSONAt(int dirfd, const std::string& name, const std::filesystem::path& shownDir, const Json& value,
                      int64_t cap = kHubMachineCap);
// readHubDoc of name in the open folder dirfd (not followed).
Result<JsonDoc> readHubDocAt(int dirfd, const std::string& name, const std::filesystem::path& shown, int64_t cap);

template <class T>
Status readHubJSONAt(int dirfd, const std::string& name, const std::filesystem::path& shown, T& out, int64_t cap);

// Tests only: called at the named moments of staging, pulling and retention with the path
// of the hub folder then in work, so a test can swap it right there. Not thread-safe: set
// while nothing else runs, cleared (nullptr) afterwards.
using HubStepHook = std::function<void(std::string_view step, const std::filesystem::path& folder)>;
void setHubStepHookForTest(HubStepHook hook);
void hubStepForTest(std::string_view step, const std::filesystem::path& folder);

// Writes the value indented into a unique locked "<name>.<tail>.part" beside path, fsyncs
// it, renames it over path and fsyncs the folder. A file larger than cap is refused.
Status writeHubJSON(const std::filesystem::path& path, const Json& value, int64_t cap = kHubMachineCap);
// Reads path whole (bounded probe, at most cap bytes, regular files only) and parses it.
// Read failures come back unchanged; a document that does not parse is "invalid JSON: %w".
Result<JsonDoc> readHubDoc(const std::filesystem::path& path, int64_t cap);

// Decoders of the hub documents: member names folded, unknown ones ignored.
Status FromJsonDoc(const JsonDoc& j, HubMachineState& out);
Status FromJsonDoc(const JsonDoc& j, HubDelivery& out);
Status FromJsonDoc(const JsonDoc& j, HubDeliveryDone& out);

template <class T>
Status readHubJSON(const std::filesystem::path& path, T& out, int64_t cap) {
  Z_ASSIGN_OR_RETURN(auto doc, readHubDoc(path, cap));
  if (auto st = FromJsonDoc(doc, out); !st) return std::unexpected(Wrap("invalid JSON: ", st.error()));
  return Ok();
}

template <class T>
Status readHubJSONAt(int dirfd, const std::string& name, const std::filesystem::path& shown, T& out, int64_t cap) {
  Z_ASSIGN_OR_RETURN(auto doc, readHubDocAt(dirfd, name, shown, cap));
  if (auto st = FromJsonDoc(doc, out); !st) return std::unexpected(Wrap("invalid JSON: ", st.error()));
  return Ok();
}

// What the retention pass learns of one received delivery.
struct hubDelivered {
  std::string run_id;
  std::filesystem::path folder;
  Time done_at;
  int64_t age_days = 0;
  int64_t size_bytes = 0;
  dev_t dev = 0;  // the folder examined, so that only it is removed
  ino_t ino = 0;
};

Status validateHubRetention(bool enabled, int64_t keep, int64_t days);
// The sizes of the regular files below the folder open at fd, each folder opened relative to
// its parent and links never followed; errors name folder.
Result<int64_t> directorySize(int fd, const std::filesystem::path& folder);
// A regular file, links followed.
Status requireRegularFile(const std::filesystem::path& path);

// Whole days elapsed from `from` to `now`; 0 when `from` lies ahead.
int64_t wholeDaysSince(const Time& from, const Time& now);

// Steps of the operations, over the shared core.
// The steps, shared between the hub operations.
Result<domain::Project> resolveHubProject(const Core& core, const Context& ctx, std::string_view ref);
Result<std::string> runFolderName(const Core& core, const Context& ctx, std::string_view project_id,
                                  std::string_view folder_id);
// The delivery folder name in the open inbox folder inboxfd (dir as messages show it).
HubPullItem pullOne(const Core& core, const Context& ctx, int inboxfd, const std::string& name,
                    const std::filesystem::path& dir, const std::vector<domain::Storage>& storages,
                    const domain::Project& project);
void markPulled(int dirfd, const std::filesystem::path& dir);
void cleanupHubAfterPull(const Core& core, const Context& ctx, HubPullReport& report, const domain::Project& project);
Result<HubCleanupReport> cleanupHubInbox(const Core& core, const Context& ctx, bool remove,
                                         const domain::Project& project);
// The delivery folder name in the open inbox folder inboxfd (inbox as messages show it).
Result<hubDelivered> readHubDelivered(const Core& core, const Context& ctx, int inboxfd,
                                      const std::filesystem::path& inbox, std::string_view name,
                                      const domain::Project& project);

}  // namespace zandoric::app
