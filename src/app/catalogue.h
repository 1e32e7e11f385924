#pragma once

// The open catalogue and the App over it: what a program's operations run on, whichever
// program opened it. Runtime holds one for the command line and the worker; the desktop
// program shares one between its calls and swaps it for a new one when a restore replaces
// the file (a call keeps the one it started with); the project window holds one with its
// project.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "domain/records.h"
#include "store/store.h"

namespace zandoric::app {

class App;  // app/app.h, which the programs include

class Catalogue {
 public:
  // Over a catalogue already open (Runtime::OpenCatalogue), at db: an App without machine,
  // logger or journal yet.
  explicit Catalogue(std::unique_ptr<store::Store> store, std::filesystem::path db = {});
  ~Catalogue();
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  store::Store& Store() const { return *store_; }
  app::App& App() { return *app_; }
  const app::App& App() const { return *app_; }
  const std::filesystem::path& Path() const { return db_; }

  // Resolves this machine in the catalogue from the requested id, the host name and the
  // machine fingerprint (ResolveEnvironment, whose error comes back); on success the App's
  // machine id and name are the record's id and display name.
  Result<domain::Environment> Resolve(const Context& ctx, std::string_view machine);

  // Closes the catalogue's connection; idempotent. The object stays for whoever still holds
  // it: its calls then fail.
  Status Close() const { return store_->Close(); }

  // The swap of a restore: the file at Path() takes the content of the closed catalogue at
  // source, the current content kept at aside (written in work_dir first) with stamp recorded
  // (store::ReplaceCatalogue, whose error comes back when nothing was swapped); then the file
  // is opened again as a new Catalogue with this one's App settings and seams. The opening
  // may fail after the swap (its error in reopened): this catalogue, whose connection
  // already reads the new content, then stays in use.
  struct Swapped {
    Result<std::unique_ptr<Catalogue>> reopened;
  };
  Result<Swapped> Swap(const Context& ctx, const std::filesystem::path& source, const std::filesystem::path& aside,
                       const std::filesystem::path& work_dir, int32_t stamp) const;

 private:
  // Over store with the settings and seams of settings' App.
  Catalogue(std::unique_ptr<store::Store> store, std::filesystem::path db, const app::App& settings);

  std::unique_ptr<store::Store> store_;
  std::unique_ptr<app::App> app_;  // over *store_
  std::filesystem::path db_;
};

}  // namespace zandoric::app
