#pragma once

// Path rules and queue helpers shared by the storages, the copy queue and the hub.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/project_records.h"

namespace zandoric::app {

// Whether child is parent or lies below it, lexically: both trimmed and cleaned, compared
// byte for byte; an empty path, a relative path against an absolute one, or one that climbs
// out ("..", "../x") is not inside.
bool pathInside(std::string_view child, std::string_view parent);

// The entries whose run id and storage id are in the filters (an empty filter keeps all),
// in order; ids compared exactly.
std::vector<store::PendingCopySummary> filterPendingCopies(
    std::vector<store::PendingCopySummary> queue, const std::vector<std::string>& run_ids,
    const std::vector<std::string>& storage_ids);

// A probe error that says the path is not there (ENOENT, ENOTDIR). Denied access, I/O
// errors, dead shares and a busy or expired probe are not.
bool isNotExist(const Error& err);

// "хранилище не подключено: <path>": a removable or network storage whose path now lies on
// another kind of volume (its medium is not mounted).
std::string storageDisconnectedText(std::string_view path);

// A stored volume kind as the services read it: "local", "removable" or "network", else
// "unknown" (rows of older versions may hold other words).
std::string storageKind(std::string_view stored);

// The name a destination folder is shown by: its last element.
std::string lastPathElement(std::string_view path);

}  // namespace zandoric::app
