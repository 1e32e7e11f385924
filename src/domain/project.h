#pragma once

#include <string>
#include <string_view>

#include "base/time.h"
#include "domain/records.h"

namespace zandoric::domain {

// Fixed ids of the default binder and its default page.
inline constexpr std::string_view kDefaultBinderID = "binder-default";
inline constexpr std::string_view kDefaultPintableID = "pintable-default";

// The rectangle of a project window that has none saved.
inline constexpr Bounds kDefaultWindowBounds{120, 120, 1120, 780};

// A new, unsaved project: a fresh id, the title exactly as given, status "dev", folder
// profile "auto", archive name mode "folder", hub retention off keeping 10 for 90 days, both
// times the same current instant; everything else empty.
Project NewProject(std::string title);
// NewProject at a given instant.
Project NewProjectAt(std::string title, Time now);

// True for exactly the status codes "dev", "dbg", "test", "beta", "act", "upd", "arch".
// Callers trim and lower-case user text first.
bool ValidProjectStatus(std::string_view status);

}  // namespace zandoric::domain
