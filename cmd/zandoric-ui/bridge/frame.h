#pragma once

// The bridge's rows of the page's method table, over the application core.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "cmd/zandoric-ui/shell/methods.h"
#include "cmd/zandoric-ui/shell/shell.h"

namespace zandoric::ui::bridge {

// The frame and the row type are the shell's (methods.h); the bridge's rows are of that type.
using ui::Body;
using ui::Call;
using ui::CurrentKeepAwake;
using ui::kCatalogueClass;
using ui::KeepAwake;
using ui::kFolderScanClass;
using ui::kLongClass;
using ui::kMarkAwake;
using ui::kMarkBusy;
using ui::kMarkCancelable;
using ui::kMarkShell;
using ui::kMarkTimed;
using ui::kNoTimeout;
using ui::kOrphanClass;
using ui::Mark;
using ui::RunBound;
using ui::SetKeepAwake;
using BoundMethod = MethodRow;

// The bridge's rows, in the page's order.
const std::vector<BoundMethod>& BridgeMethods();
// Installs BridgeMethods after the shell's rows in the one table; once, at program start.
void RegisterBridgeMethods();

}  // namespace zandoric::ui::bridge
