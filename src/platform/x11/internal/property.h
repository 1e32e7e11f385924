#pragma once

// One window property as XGetWindowProperty hands it over, freed with the value.

#include <X11/Xlib.h>
#undef Status

#include <vector>

namespace zandoric::platform::x11 {

struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;
  Property() = default;
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  ~Property() {
    if (data) XFree(data);
  }
  std::vector<unsigned long> Longs() const {
    std::vector<unsigned long> out;
    if (format != 32 || !data) return out;
    const auto* p = reinterpret_cast<const unsigned long*>(data);  // Xlib's format-32 layout
    out.assign(p, p + count);
    return out;
  }
};

}  // namespace zandoric::platform::x11
