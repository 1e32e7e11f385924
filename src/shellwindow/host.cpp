#include "shellwindow/host.h"

#include <utility>

namespace zandoric::shellwindow {

Poster::Poster(WindowHost* host) : s_(std::make_shared<Shared>()) { s_->host = host; }

bool Poster::Post(std::function<void()> f) const {
  if (!s_) return false;
  std::lock_guard lock(s_->mu);
  if (s_->host == nullptr) return false;
  // The check is repeated on the window's thread: a call queued before Close must not reach
  // a window record that is being torn down.
  s_->host->Post([s = s_, f = std::move(f)] {
    {
      std::lock_guard held(s->mu);
      if (s->host == nullptr) return;
    }
    f();
  });
  return true;
}

void Poster::Close() const {
  if (!s_) return;
  std::lock_guard lock(s_->mu);
  s_->host = nullptr;
}

bool Poster::Closed() const {
  if (!s_) return true;
  std::lock_guard lock(s_->mu);
  return s_->host == nullptr;
}

}  // namespace zandoric::shellwindow
