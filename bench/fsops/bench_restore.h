#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zandoric::bench {

// "restore [--threads N] SET DEST" and "copy SET DESTDIR": one line with seconds=, files=
// and bytes=. Returns the exit code; 2 for a command it does not know.
int RunRestoreBench(std::string_view cmd, const std::vector<std::string>& args);

}  // namespace zandoric::bench
