#pragma once

// View records of the cleanup methods.

#include "app/app.h"
#include "app/preview_fields.h"
#include "base/json.h"

namespace zandoric::ui::bridge {

using app::kTrashPreviewItems;

Json TrashTemplateView(const domain::TrashTemplate& t);
Json TrashRuleView(const domain::TrashRule& r);
// The eight keys of the page's rule; a missing key is the zero value.
Result<domain::TrashRule> TrashRuleFromView(const nlohmann::json& j);
// The page's policy: an absent or null list is "none of its own".
Result<domain::ProjectPolicy> ProjectPolicyFromView(const nlohmann::json& j);
Json PendingTrashView(const app::PendingTrashView& p);
Json TrashPreviewView(const app::TrashPreviewItem& f);
Json TrashTemplateImportView(const app::TrashTemplateImportReport& r);

}  // namespace zandoric::ui::bridge
