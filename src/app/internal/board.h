#pragma once

#include "app/core.h"
#include "base/context.h"
#include "base/error.h"

namespace zandoric::app {

// Steps of the operations, over the shared core.
// The trimmed name, or why it cannot be used; `skip_id` is the item being renamed.
Result<std::string> validBinderName(const Core& core, const Context& ctx, std::string_view skip_id,
                                    std::string_view name);
Result<std::string> validPintableName(const Core& core, const Context& ctx, std::string_view binder_id,
                                      std::string_view skip_id, std::string_view name);
Result<std::string> validPinboardName(const Core& core, const Context& ctx, std::string_view skip_id,
                                      std::string_view name);

}  // namespace zandoric::app
