/*
 * Binds a store to the App that works on it, gives that App its machine identity, and after a
 * restore builds a second such pair from the first one's settings.
 */
#include "app/catalogue.h"

#include <utility>

#include "app/app.h"
#include "app/environment.h"
#include "platform/host.h"

namespace zandoric::app {

// store_ is declared before app_, so it exists when the App takes its reference and is destroyed
// after it.
Catalogue::Catalogue(std::unique_ptr<store::Store> store, std::filesystem::path db)
    : store_(std::move(store)), app_(std::make_unique<app::App>(*store_)), db_(std::move(db)) {}

Catalogue::Catalogue(std::unique_ptr<store::Store> store, std::filesystem::path db, const app::App& settings)
    : store_(std::move(store)), app_(std::make_unique<app::App>(settings, *store_)), db_(std::move(db)) {}

Catalogue::~Catalogue() = default;

Result<domain::Environment> Catalogue::Resolve(const Context& ctx, std::string_view machine) {
  auto env = ResolveEnvironment(ctx, *store_, machine, platform::HostName(), platform::MachineFingerprint());
  if (!env) return env;
  // Reached on success alone: a failed resolve leaves the App's earlier machine in place.
  app_->Core().MachineID = env->id;
  app_->Core().MachineName = env->display_name;
  return env;
}

Result<Catalogue::Swapped> Catalogue::Swap(const Context& ctx, const std::filesystem::path& source,
                                           const std::filesystem::path& aside, const std::filesystem::path& work_dir,
                                           int32_t stamp) const {
  Z_RETURN_IF_ERROR(store::ReplaceCatalogue(ctx, db_, source, aside, work_dir, stamp));
  auto opened = store::Store::Open(ctx, db_);
  if (!opened) return Swapped{std::unexpected(opened.error())};
  // make_unique cannot reach the private constructor.
  return Swapped{std::unique_ptr<Catalogue>(new Catalogue(std::move(*opened), db_, *app_))};
}

}  // namespace zandoric::app
