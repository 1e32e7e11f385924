/*
 * Turns the three identity inputs into one catalogue row. The lookups run from the requested id to
 * the host name, and the first row found is touched and returned; only when all of them miss is a
 * row inserted.
 */
#include "app/environment.h"

#include "base/unicode.h"
#include "domain/id.h"

namespace zandoric::app {

Result<domain::Environment> ResolveEnvironment(const Context& ctx, store::Store& st, std::string_view requestedID,
                                               std::string_view hostname, std::string_view hardwareHash) {
  const Time now = Time::Now();
  const std::string id = TrimSpace(requestedID);
  const std::string host = TrimSpace(hostname);
  const std::string hash = TrimSpace(hardwareHash);

  std::optional<domain::Environment> found;
  if (!id.empty()) {
    Z_ASSIGN_OR_RETURN(found, st.Environment(ctx, id));
  }
  // The guard on found keeps a later, weaker match from replacing an earlier one.
  if (!found && !hash.empty()) {
    Z_ASSIGN_OR_RETURN(found, st.EnvironmentByHardware(ctx, hash));
  }
  if (!found && !host.empty()) {
    Z_ASSIGN_OR_RETURN(found, st.EnvironmentByHostname(ctx, host));
  }
  if (found) {
    Z_RETURN_IF_ERROR(st.TouchEnvironment(ctx, found->id, host, hash, now));
    // Repeats on the local copy what was just stored, so the result equals the row without a
    // second read.
    if (!host.empty()) found->hostname = host;
    if (!hash.empty()) found->hardware_hash = hash;
    found->last_seen_at = now;
    return *found;
  }

  domain::Environment env;
  env.id = id.empty() ? domain::NewID() : id;
  env.hostname = host;
  env.display_name = host.empty() ? env.id : host;
  env.hardware_hash = hash;
  env.created_at = now;
  env.last_seen_at = now;
  Z_RETURN_IF_ERROR(st.CreateEnvironment(ctx, env));
  // Another process may have inserted this id since the lookup, so the stored row is preferred
  // over env, which serves only if the read finds nothing.
  Z_ASSIGN_OR_RETURN(auto stored, st.Environment(ctx, env.id));
  if (stored) return *stored;
  return env;
}

}  // namespace zandoric::app
