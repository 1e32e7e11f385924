#pragma once

// Which catalogue row is this machine: found by the requested id, the fingerprint or the host
// name (first hit wins), refreshed, or created. Runs before the App exists; the program
// takes the row's id as MachineID and its display name as MachineName.

#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "domain/records.h"
#include "store/store.h"

namespace zandoric::app {

// The inputs are trimmed first; an empty one skips its lookup. A found row gets the given
// host name and fingerprint (when not empty) and the current time as last seen; its id,
// display name and creation time stay. Without a hit a row is created under the requested
// id (else a new one), named after the host (else the id), and read back, so that a row
// another program inserted under the same id first wins. Catalogue errors are returned
// unchanged.
Result<domain::Environment> ResolveEnvironment(const Context& ctx, store::Store& st, std::string_view requestedID,
                                               std::string_view hostname, std::string_view hardwareHash);

}  // namespace zandoric::app
