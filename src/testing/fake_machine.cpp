/*
 * Builds the files and links of an invented machine under a temporary root. Disk and Mapper write
 * the device folders, and Link ties the /sys views to them.
 */
#include "testing/fake_machine.h"

#include <fmt/format.h>

namespace zandoric::testutil {

namespace fs = std::filesystem;

// Each call adds a line and writes the whole table again, so mounts keep their call order. The id
// also serves as the shared group, as in "25 1 8:1 / /mnt rw,relatime shared:25 - ext4 /dev/sda1
// rw".
void FakeMachine::Mount(int id, int parent, std::string_view dev, std::string_view mount_point, std::string_view fstype,
                        std::string_view source) {
  mountinfo_ +=
      fmt::format("{} {} {} / {} rw,relatime shared:{} - {} {} rw\n", id, parent, dev, mount_point, id, fstype, source);
  WriteFile(root() / "proc/self/mountinfo", mountinfo_);
}

void FakeMachine::Disk(const std::string& devpath, std::string_view dev, bool removable,
                       const std::vector<std::pair<std::string, std::string>>& parts) {
  const std::string name = fs::path(devpath).filename().string();
  WriteFile(Under(devpath + "/removable"), removable ? "1\n" : "0\n");
  WriteFile(Under(devpath + "/dev"), std::string(dev) + "\n");
  Link("/sys/dev/block/" + std::string(dev), devpath);
  Link("/sys/class/block/" + name, devpath);
  Link("/sys/block/" + name, devpath);
  int n = 0;
  // Partitions are numbered from 1 in the order given, whatever their names say.
  for (const auto& [pname, pdev] : parts) {
    const std::string p = devpath + "/" + pname;
    WriteFile(Under(p + "/partition"), std::to_string(++n) + "\n");
    WriteFile(Under(p + "/dev"), pdev + "\n");
    Link("/sys/dev/block/" + pdev, p);
    Link("/sys/class/block/" + pname, p);
  }
}

void FakeMachine::Mapper(int n, std::string_view dev, std::string_view dm_name,
                         const std::vector<std::string>& members) {
  const std::string name = "dm-" + std::to_string(n);
  const std::string devpath = "/sys/devices/virtual/block/" + name;
  Disk(devpath, dev, false);
  WriteFile(Under(devpath + "/dm/name"), std::string(dm_name) + "\n");
  for (const auto& m : members) Link(devpath + "/slaves/" + fs::path(m).filename().string(), m);
  Link("/dev/mapper/" + std::string(dm_name), "/dev/" + name);
}

void FakeMachine::Link(const std::string& at, const std::string& target) {
  fs::path link = Under(at);
  fs::create_directories(link.parent_path());
  // A relative target keeps the link inside the root: /sys/block/sdb to /sys/devices/x/sdb becomes
  // ../devices/x/sdb.
  fs::create_symlink(fs::path(target).lexically_relative(fs::path(at).parent_path()), link);
}

}  // namespace zandoric::testutil
