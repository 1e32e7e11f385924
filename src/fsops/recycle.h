#pragma once

// The recycle bin: whether a volume can take items (CheckRecycle), one proven send
// (RecyclePath), the records callers keep in their reports, and the shape in which the
// quarantine takes a recycle bin.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"

namespace zandoric::fsops {

// The volume cannot take items into its recycle bin.
inline const Error kErrRecycleUnsupported("сбор мусора не поддерживается на этом носителе");
// The send may have happened but could not be proven.
inline const Error kErrRecycleUnverified("отправка в корзину не подтверждена");

// Whether a volume's recycle bin can take items.
struct RecyclePolicy {
  bool supported = false;
  std::string volume_root;
  std::string drive_type;
  std::string filesystem;
  std::string reason;  // left out of the JSON when empty
};

// The proof of one send: the bin's item count and byte size before and after it.
struct RecycleInfo {
  std::string path;
  std::string volume_root;
  int64_t items_before = 0;
  int64_t items_after = 0;
  int64_t size_before = 0;
  int64_t size_after = 0;
};

Json RecyclePolicyToJson(const RecyclePolicy& p);
Result<RecyclePolicy> RecyclePolicyFromJson(const Json& j);
Json RecycleInfoToJson(const RecycleInfo& i);
Result<RecycleInfo> RecycleInfoFromJson(const Json& j);

// Sends one file or folder (a link as the link) to the recycle bin of its volume and proves
// that it arrived.
Result<RecycleInfo> RecyclePath(const Context& ctx, const std::filesystem::path& path);
// The volume policy of path; the error is always absent.
Result<RecyclePolicy> CheckRecycle(const std::filesystem::path& path);

// How the quarantine sends its run folder: RecyclePath in production, a fake in tests.
using RecycleFunc = std::function<Result<RecycleInfo>(const Context& ctx, const std::filesystem::path& path)>;

}  // namespace zandoric::fsops
