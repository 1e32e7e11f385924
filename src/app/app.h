#pragma once

// The one object a front end (the desktop program, the command line, the project window
// and the worker) holds to reach the catalogue and the file system. It owns the shared Core
// and hands out one service per concern:
//
//   app.Projects()      projects, workspaces, folder scan, opening and closing
//   app.Board()         binders, pages, groups, window sessions
//   app.Archives()      the archive job, names, target check, previews, open files
//   app.History()       history, import, manifests, restore
//   app.Cleanup()       cleanup previews and pending quarantines, rules, templates
//   app.Distribution()  storages, copies, presence, storage pulls, receive queue, sync-all
//   app.Hub()           the hub
//   app.Maintenance()   attention, orphans, backups
//
// A service holds only a reference to the Core, so handing one out costs nothing and every
// operation is const and safe from many threads.

#include "app/archive.h"
#include "app/attention.h"
#include "app/core.h"
#include "app/distribution.h"
#include "app/history.h"
#include "app/hub.h"
#include "app/sessions.h"
#include "app/trash_templates.h"
#include "app/workspaces.h"
#include "store/store.h"

namespace zandoric::app {

class App {
 public:
  // The program fills the Core's machine, logger, journal and seams after building it.
  explicit App(store::Store& store) : core_(store) {}
  // The same settings and seams over another catalogue.
  App(const App& other, store::Store& store) : core_(other.core_, store) {}
  App(const App&) = default;
  App& operator=(const App&) = delete;

  app::Core& Core() { return core_; }
  const app::Core& Core() const { return core_; }

  app::Projects Projects() const { return app::Projects(core_); }
  app::Board Board() const { return app::Board(core_); }
  app::Archives Archives() const { return app::Archives(core_); }
  app::History History() const { return app::History(core_); }
  app::Cleanup Cleanup() const { return app::Cleanup(core_); }
  app::Distribution Distribution() const { return app::Distribution(core_); }
  app::Hub Hub() const { return app::Hub(core_); }
  app::Maintenance Maintenance() const { return app::Maintenance(core_); }

 private:
  app::Core core_;
};

}  // namespace zandoric::app
