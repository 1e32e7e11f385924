#pragma once

#include <cstdint>

#include "base/error.h"
#include "domain/records.h"
#include "store/internal/db.h"

namespace zandoric::store {

// The part count as the catalogue keeps it: a run always has at least one part.
inline int64_t storedParts(const domain::ArchiveRun& run) { return run.parts > 0 ? run.parts : 1; }

// Inserts every column of the run; an existing id fails with the engine's constraint error.
Status insertArchiveRun(Conn& c, const domain::ArchiveRun& run);

}  // namespace zandoric::store
