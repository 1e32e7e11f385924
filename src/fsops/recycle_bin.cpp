/*
 * Decides whether the volume holding a path can take trash, and moves one item there with a count
 * of the trash before and after. The longest matching mount point gives the volume root; the
 * storage kind and file system name give the drive type, and policyFor turns these into a verdict
 * with a reason. RecyclePath asks for that verdict first and then calls recyclePath, which does
 * not ask it itself. The counts and any error met on the way go to verifyRecycle, whose answer is
 * the result of the send.
 */
#include "fsops/internal/recycle_bin.h"

#include <algorithm>
#include <array>

#include "base/json.h"
#include "base/unicode.h"
#include "fsops/internal/recycle_verify.h"
#include "platform/fs.h"
#include "platform/trash.h"

namespace zandoric::fsops {
namespace fs = std::filesystem;

namespace {

// Linux file systems on which a desktop trash lives, plus the two that Windows trusts.
constexpr std::array<std::string_view, 13> kTrashFilesystems = {
    "ext2", "ext3", "ext4", "btrfs", "xfs", "f2fs", "jfs", "reiserfs", "zfs", "bcachefs", "nilfs2", "ntfs", "refs"};

// The file system name is tested before the kind, because it says more: a tmpfs reported as
// "local" must come out as "ramdisk" and not as "fixed", which policyFor could accept.
std::string driveType(const std::string& kind, const std::string& fsname) {
  if (fsname == "tmpfs" || fsname == "ramfs") return "ramdisk";
  if (fsname == "iso9660" || fsname == "udf") return "cdrom";
  if (kind == "local") return "fixed";
  if (kind == "removable") return "removable";
  if (kind == "network") return "remote";
  return "unknown";
}

// The mount point holding path, from the mount table alone (a network path is not touched).
std::string volumeRoot(const storagekind::System& sys, const fs::path& path) {
  if (!path.is_absolute()) return "";
  auto table = sys.ReadTable("/proc/self/mountinfo");
  if (!table) return "";
  // Cleaned as text only, so "/data/../home/u" is matched as "/home/u" without asking the disk.
  const std::string clean = path.lexically_normal().string();
  std::string best;
  for (const auto& m : storagekind::ParseMountInfo(*table)) {
    const std::string& mp = m.mount_point;
    // The added slash keeps "/data" from claiming "/database". The root needs its own test, since
    // "/" plus a slash would match no cleaned path.
    bool under = mp == "/" || clean == mp || clean.starts_with(mp + "/");
    // The longest match wins whatever the table's order: "/media/usb/a" lies under both "/" and
    // "/media/usb" and gets the latter.
    if (under && mp.size() >= best.size()) best = mp;
  }
  return best;
}

// The sentinel goes first among the causes, so callers can test for it with IsError while the text
// still carries the particular reason.
Error withSentinel(const Error& sentinel, std::string_view rest, std::vector<Error> causes = {}) {
  causes.insert(causes.begin(), sentinel);
  return Error(sentinel.Text() + ": " + std::string(rest), std::move(causes));
}

}  // namespace

// Works on strings alone, so it can be tested without a real volume. The reason is empty exactly
// when supported is true.
RecyclePolicy policyFor(const std::string& root, const std::string& kind, const std::string& fsname) {
  RecyclePolicy p;
  if (root.empty()) {
    p.reason = "не удалось определить том";
    return p;
  }
  p.volume_root = root;
  p.drive_type = driveType(kind, fsname);
  p.filesystem = fsname;
  if (p.drive_type == "fixed") {
    // Lower case serves the lookup only: "NTFS" is found as "ntfs", while the record and the
    // reason keep the spelling they were given.
    const std::string lower = ToLower(fsname);
    p.supported = std::find(kTrashFilesystems.begin(), kTrashFilesystems.end(), lower) != kTrashFilesystems.end();
    if (!p.supported) p.reason = "файловая система: " + fsname;
  } else {
    p.reason = "тип носителя: " + p.drive_type;
  }
  return p;
}

RecyclePolicy recyclePolicy(const storagekind::System& sys, const fs::path& path) {
  const std::string root = volumeRoot(sys, path);
  if (root.empty()) return policyFor("", "", "");
  return policyFor(root, storagekind::Detect(sys, path.string()), storagekind::Filesystem(sys, path.string()));
}

static const storagekind::System& liveSystem() {
  static const storagekind::RootedSystem live("/");
  return live;
}

RecyclePolicy recyclePolicy(const fs::path& path) { return recyclePolicy(liveSystem(), path); }

Result<RecyclePolicy> CheckRecycle(const fs::path& path) { return recyclePolicy(path); }

// Clears info at once and fills it just before the verdict, so a send that fails verification
// still leaves its counts with the caller, while an earlier return leaves them at zero.
Status recyclePath(const Context& ctx, const fs::path& path, RecycleInfo& info) {
  info = {};
  // "dir/" and "dir/." name the folder itself, not an empty last element.
  auto cleaned = platform::CleanAbs(path);
  if (!cleaned) return std::unexpected(Wrap("recycle: ", cleaned.error()));
  const fs::path& abs = *cleaned;
  // The same volume root the policy reports.
  const std::string root = volumeRoot(liveSystem(), abs);
  if (root.empty()) return std::unexpected(Error("recycle: не удалось определить том"));
  Z_RETURN_IF_ERROR(ctx.Check());
  // The item is moved from its folder opened without following any link on the way, so a
  // linked folder in the path (a project's quarantine root swapped for a link) sends
  // nothing from elsewhere; refused here, before anything is counted or sent.
  auto parent = platform::OpenParentNoFollow(abs);
  if (!parent) return std::unexpected(Wrap("recycle: ", parent.error()));
  auto trash = platform::TrashFor(abs, /*create=*/true);
  if (!trash) return std::unexpected(Wrap("recycle: ", trash.error()));
  // The baseline has to be read before the move. Without it nothing could be proven afterwards, so
  // a failure here ends the send with the item still in place.
  auto before = platform::CountTrash(*trash);
  if (!before) return std::unexpected(withSentinel(kErrRecycleUnverified, before.error().Text(), {before.error()}));
  RecycleOutcome outcome;
  // A failed move is not returned at once unless the context has ended: its error travels in
  // outcome, to be weighed with the counts and with whether the path is still there.
  if (auto moved = platform::MoveToTrash(ctx, parent->get(), abs, *trash, Time::Now()); !moved) {
    if (ctx.Err()) return moved;  // cancelled before anything moved
    outcome.perform_err = moved.error();
  }
  auto after = platform::CountTrash(*trash);
  RecycleInfo got{abs.string(), root, before->items, 0, before->bytes, 0};
  // Tells a second count that failed from a trash that is really empty, as both leave items_after
  // at 0.
  std::optional<Error> afterErr;
  if (after) {
    got.items_after = after->items;
    got.size_after = after->bytes;
  } else {
    afterErr = after.error();
  }
  info = got;
  return verifyRecycle(info, outcome, afterErr, recyclePathPresent(abs));
}

Result<RecycleInfo> RecyclePath(const Context& ctx, const fs::path& path) {
  Z_RETURN_IF_ERROR(ctx.Check());
  auto policy = recyclePolicy(path);
  if (!policy.supported) return std::unexpected(withSentinel(kErrRecycleUnsupported, policy.reason));
  RecycleInfo info;
  Z_RETURN_IF_ERROR(recyclePath(ctx, path, info));
  return info;
}

Json RecyclePolicyToJson(const RecyclePolicy& p) {
  Json j = Json::object();
  j["supported"] = p.supported;
  j["volume_root"] = p.volume_root;
  j["drive_type"] = p.drive_type;
  j["filesystem"] = p.filesystem;
  if (!p.reason.empty()) j["reason"] = p.reason;
  return j;
}

Result<RecyclePolicy> RecyclePolicyFromJson(const Json& j) {
  RecyclePolicy p;
  Z_RETURN_IF_ERROR(JsonGet(j, "supported", p.supported));
  Z_RETURN_IF_ERROR(JsonGet(j, "volume_root", p.volume_root));
  Z_RETURN_IF_ERROR(JsonGet(j, "drive_type", p.drive_type));
  Z_RETURN_IF_ERROR(JsonGet(j, "filesystem", p.filesystem));
  // RecyclePolicyToJson leaves this key out for an empty reason, so reading back a supported
  // policy relies on JsonGet accepting its absence.
  Z_RETURN_IF_ERROR(JsonGet(j, "reason", p.reason));
  return p;
}

Json RecycleInfoToJson(const RecycleInfo& i) {
  Json j = Json::object();
  j["path"] = i.path;
  j["volume_root"] = i.volume_root;
  j["items_before"] = i.items_before;
  j["items_after"] = i.items_after;
  j["size_before"] = i.size_before;
  j["size_after"] = i.size_after;
  return j;
}

Result<RecycleInfo> RecycleInfoFromJson(const Json& j) {
  RecycleInfo i;
  Z_RETURN_IF_ERROR(JsonGet(j, "path", i.path));
  Z_RETURN_IF_ERROR(JsonGet(j, "volume_root", i.volume_root));
  Z_RETURN_IF_ERROR(JsonGet(j, "items_before", i.items_before));
  Z_RETURN_IF_ERROR(JsonGet(j, "items_after", i.items_after));
  Z_RETURN_IF_ERROR(JsonGet(j, "size_before", i.size_before));
  Z_RETURN_IF_ERROR(JsonGet(j, "size_after", i.size_after));
  return i;
}

}  // namespace zandoric::fsops
