/*
 * Turns the services' progress reports into JSON and sends them to the page at a bounded rate. The
 * callbacks at the end sort the reports: running counts go to Update, which may hold one back, and
 * phase words go to Phase, which lets the held one out first. One lock covers the decision, the
 * held payload and the sending, so events leave in order even when reports come from several
 * threads.
 */
#include "cmd/zandoric-ui/bridge/progress.h"
#include "app/distribution_fields.h"
#include "base/json.h"

namespace zandoric::ui::bridge {

Json ProgressView(const fsops::Progress& p) {
  Json j = Json::object();
  j["files"] = p.files;
  j["total_files"] = p.total_files;
  j["bytes"] = p.bytes;
  j["total_bytes"] = p.total_bytes;
  j["part"] = p.part;
  j["parts"] = p.parts;
  return j;
}

Json ReceiveProgressView(const app::ReceiveProgress& p) { return app::FieldsJson(p, Front::kPage); }

ProgressEmitter::ProgressEmitter(const Shell& ui, std::string event, Now now)
    : ui_(ui),
      event_(std::move(event)),
      now_(now ? std::move(now) : Now([] { return std::chrono::steady_clock::now(); })) {}

// The caller holds mu_. The clock is read after the send, so the interval runs from its end.
void ProgressEmitter::emitLocked(const Json& payload) {
  ui_.emitEvent(event_, payload);
  last_ = now_();
}

void ProgressEmitter::Update(Json payload) {
  std::lock_guard lock(mu_);
  const auto t = now_();
  // last_ is empty until something is sent, so a first report passes at once.
  if (!last_ || t - *last_ >= kProgressInterval) {
    // The held count is older than this one and is dropped.
    pending_.reset();
    emitLocked(payload);
    return;
  }
  pending_ = std::move(payload);
}

void ProgressEmitter::Phase(Json payload) {
  std::lock_guard lock(mu_);
  if (pending_) {
    // last_ is not set here because emitLocked below sets it.
    ui_.emitEvent(event_, *pending_);
    pending_.reset();
  }
  emitLocked(payload);
}

void ProgressEmitter::Flush() {
  std::lock_guard lock(mu_);
  if (pending_) {
    emitLocked(*pending_);
    pending_.reset();
  }
}

namespace {

// A phase missing from this list is treated as a running count and may be replaced before it is
// sent.
bool isPhaseWord(std::string_view phase) {
  return phase == "start" || phase == "ok" || phase == "failed" || phase == "done" || phase == "done-all";
}

}  // namespace

fsops::ProgressFunc EmitArchiveProgress(ProgressEmitter& e) {
  // The callback refers to the emitter, which must outlive it.
  return [&e](const fsops::Progress& p) { e.Update(ProgressView(p)); };
}

fsops::ProgressFunc EmitRestoreProgress(ProgressEmitter& e) {
  return [&e](const fsops::Progress& p) { e.Update(ProgressView(p)); };
}

std::function<void(const app::ReceiveProgress&)> EmitStorageReceiveProgress(ProgressEmitter& e) {
  return [&e](const app::ReceiveProgress& p) {
    if (isPhaseWord(p.phase)) {
      e.Phase(ReceiveProgressView(p));
    } else {
      e.Update(ReceiveProgressView(p));
    }
  };
}

std::function<void(const app::SyncProgress&)> EmitCopyProgress(ProgressEmitter& e) {
  return [&e](const app::SyncProgress& p) {
    if (isPhaseWord(p.phase)) {
      e.Phase(app::ToJson(p));
    } else {
      e.Update(app::ToJson(p));
    }
  };
}

}  // namespace zandoric::ui::bridge
