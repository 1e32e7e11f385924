#pragma once

// Helpers of the store's own tests: older catalogues built with the first scripts only, and
// short reads of single values.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "store/internal/db.h"
#include "store/internal/migrations.h"

namespace zandoric::store::testlib {

// A catalogue at `version` (scripts 1..version applied), then `seed` run statement by
// statement (split at ";"), with foreign keys enforced.
void BuildAt(const std::filesystem::path& path, int64_t version, std::string_view seed = {});

// Every row of a query as "a|b|c" texts.
std::vector<std::string> Rows(Db& db, std::string_view sql, const Params& p = {});

std::string One(Db& db, std::string_view sql, const Params& p = {});

}  // namespace zandoric::store::testlib
