#pragma once

// The compiled migration set and the steps that apply it.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zandoric::store {

class Db;

struct EmbeddedScript {
  std::string_view name;   // "0001_init.sql"
  std::string_view bytes;  // the file's exact content
};

// Every migrations/*.sql file, in byte order of the names.
const std::vector<EmbeddedScript>& EmbeddedMigrations();

// The statements of a script: the pieces between ";" characters, quotes and comments not
// considered (n semicolons give n + 1 pieces).
std::vector<std::string_view> splitSQL(std::string_view text);
// The leading decimal number of "0001_init.sql". Failure: "migration name %q: %w".
Result<int64_t> migrationVersion(std::string_view name);

// Applies every script not yet recorded in schema_migrations.
Status migrate(const Context& ctx, Db& db);
// Applies the scripts numbered up to `version` only; tests build older catalogues with it.
Status migrateTo(const Context& ctx, Db& db, int64_t version);
// Applies one script in its own transaction, unless already applied.
Status applyMigration(const Context& ctx, Db& db, const EmbeddedScript& script);

}  // namespace zandoric::store
