#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/testutil.h"

namespace zandoric::testutil {

// A machine's tables written into a test folder: mountinfo lines and a sysfs tree of links
// shaped like the kernel's, for code that reads them through an injectable root.
class FakeMachine {
 public:
  const std::filesystem::path& root() const { return dir_.path(); }

  void Mount(int id, int parent, std::string_view dev, std::string_view mount_point, std::string_view fstype,
             std::string_view source);

  // A disk at devpath (under /sys/devices) with its partitions ("sdb1" -> "8:17").
  void Disk(const std::string& devpath, std::string_view dev, bool removable,
            const std::vector<std::pair<std::string, std::string>>& parts = {});

  // A device-mapper device over members given by their /sys/devices paths.
  void Mapper(int n, std::string_view dev, std::string_view dm_name, const std::vector<std::string>& members);

  // A relative link, as sysfs makes them.
  void Link(const std::string& at, const std::string& target);

  // The fixture path of a path on the machine.
  std::filesystem::path Under(const std::string& p) const { return root() / std::filesystem::path(p).relative_path(); }

 private:
  TempDir dir_;
  std::string mountinfo_;
};

}  // namespace zandoric::testutil
