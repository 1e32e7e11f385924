/*
 * Makes the starting record of a project and checks status codes against a fixed list. The clock
 * is read in NewProject alone, so NewProjectAt gives the same times for the same instant.
 */
#include "domain/project.h"

#include <algorithm>
#include <array>
#include <utility>

#include "domain/id.h"

namespace zandoric::domain {

Project NewProjectAt(std::string title, Time now) {
  Project p;
  // The id is made from the same instant as both times below, so its time part agrees with
  // created_at.
  p.id = NewIDWith(now, SystemRandom, RuntimeRandom);
  p.title = std::move(title);
  p.status = "dev";
  p.folder_profile = "auto";
  p.archive_name_mode = "folder";
  p.hub_retention = HubRetention{.enabled = false, .keep = 10, .days = 90};
  p.created_at = now;
  p.updated_at = now;
  return p;
}

Project NewProject(std::string title) { return NewProjectAt(std::move(title), Time::Now()); }

bool ValidProjectStatus(std::string_view status) {
  static constexpr std::array<std::string_view, 7> kCodes = {"dev", "dbg", "test", "beta", "act", "upd", "arch"};
  return std::find(kCodes.begin(), kCodes.end(), status) != kCodes.end();
}

}  // namespace zandoric::domain
