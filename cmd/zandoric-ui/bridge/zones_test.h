#pragma once

// The three zones the renderings are tested in, with 2024-05-01T10:00:00Z as each shows it,
// and a TZ setting for a test's life.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace zandoric::ui::bridge {

struct Zone {
  const char* tz;
  const char* local;  // 2024-05-01T10:00:00Z in the zone
};
inline constexpr Zone kZones[] = {
    {"UTC", "2024-05-01T10:00:00Z"},
    {"Europe/Moscow", "2024-05-01T13:00:00+03:00"},
    {"America/St_Johns", "2024-05-01T07:30:00-02:30"},
};

class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTZ(const ScopedTZ&) = delete;
  ScopedTZ& operator=(const ScopedTZ&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace zandoric::ui::bridge
