#pragma once

// What the process helpers of the tests share: pipes, the child's environment and argv.

#include <string>
#include <vector>

#include "platform/fs.h"

namespace zandoric::testutil::spawn {

using platform::Fd;

// A close-on-exec pipe: r reads, w writes.
bool MakePipe(Fd& r, Fd& w);
// The inherited environment with extra "KEY=value" entries added or replacing.
std::vector<std::string> BuildEnv(const std::vector<std::string>& extra);
// argv/envp form of v (pointers into v, ended by nullptr).
std::vector<char*> CStrings(std::vector<std::string>& v);

}  // namespace zandoric::testutil::spawn
