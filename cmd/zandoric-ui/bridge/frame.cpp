/*
 * Passes the bridge's row list to the shell's table installer.
 */
#include "cmd/zandoric-ui/bridge/frame.h"

namespace zandoric::ui::bridge {

void RegisterBridgeMethods() { InstallMethods(BridgeMethods()); }

}  // namespace zandoric::ui::bridge
