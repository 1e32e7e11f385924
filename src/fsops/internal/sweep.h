#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace zandoric::fsops {

// Where locks cannot be trusted, the age from which an unlocked temporary counts as
// abandoned.
inline constexpr std::chrono::seconds kStaleTempAge{30};

// Whether a free lock on a temporary in folder proves that its writer is gone. On a local or
// removable volume every writer's lock is seen here, so a dead build's leftovers are settled
// at once; on a network volume (or one whose kind cannot be told) another machine's lock may
// not be, so only the age rule (kStaleTempAge) tells a dead writer from a live one.
bool locksTrusted(const std::filesystem::path& folder);
// Tests only: the answer of locksTrusted (nullptr: the volume's kind). Not thread-safe.
void SetLocksTrustedForTest(std::function<bool(const std::filesystem::path&)> trusted);

// SweepStaleTemps (build.h), its failures ignored: the sweep every build and copy runs on its
// destination folder first. Unlocked temporaries go whatever their age where locks are
// trusted, else from kStaleTempAge on.
void cleanupStaleTemps(const std::filesystem::path& folder);

// Before a build writes the document at path: a pending one a dead build left under its
// temporary name is settled now (no live writer ever shows its document unlocked with
// content), so that the files it vouches for are not orphaned when the new build takes the
// temporary name over. Where locks cannot be trusted, one younger than kStaleTempAge may
// still be a live writer's on another machine: the build is refused with "archive: части
// прерванной сборки ждут разбора: %s (повторите через %d с)" (kErrSetExists), nothing
// touched.
Status settlePendingDocument(const Context& ctx, const std::filesystem::path& path);
bool isStaleTempName(std::string_view name);

// Free and total bytes of the volume holding path.
Result<std::pair<uint64_t, uint64_t>> diskFree(const std::filesystem::path& path);

}  // namespace zandoric::fsops
