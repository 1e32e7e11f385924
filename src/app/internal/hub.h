#pragma once

// Naming, layout and document helpers of the hub, shared by publishing, staging, pulling and
// retention.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/hub.h"
#include "app/internal/history.h"
#include "base/error.h"
#include "base/json.h"
#include "domain/records.h"
#include "fsops/manifest.h"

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

// Writes the value indented into a unique locked "<name>.<tail>.part" beside path, fsyncs
// it, renames it over path and fsyncs the folder. A file larger than cap is refused.
Status writeHubJSON(const std::filesystem::path& path, const Json& value,
                    int64_t cap = kHubMachineCap);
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

// What the retention pass learns of one received delivery.
struct hubDelivered {
  std::string run_id;
  std::filesystem::path folder;
  Time done_at;
  int64_t age_days = 0;
  int64_t size_bytes = 0;
};

Status validateHubRetention(bool enabled, int64_t keep, int64_t days);
// The sizes of the regular files under folder, links never followed.
Result<int64_t> directorySize(const std::filesystem::path& folder);
// A regular file, links followed.
Status requireRegularFile(const std::filesystem::path& path);

// Whole days elapsed from `from` to `now`; 0 when `from` lies ahead.
int64_t wholeDaysSince(const Time& from, const Time& now);

}  // namespace zandoric::app
