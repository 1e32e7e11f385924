#pragma once

// A window over a FakeHost with its saves and log lines recorded.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "shellwindow/contract.h"
#include "shellwindow/testutil/fake_host.h"
#include "shellwindow/window.h"

namespace zandoric::shellwindow::testlib {

class WindowFixture : public ::testing::Test {
 protected:
  // Three tabs under /ws, saved bounds that fit the work area, the two save callbacks
  // recording what they get.
  Options BaseOptions() {
    Options o;
    o.Title = "Line7 — Zandoric";
    o.ProjectTitle = "Line7";
    o.Root = "/ws";
    o.Tabs = {"/ws/A", "/ws/B", "/ws/C"};
    o.Bounds = Rect{200, 150, 1300, 870};
    o.OnStateChange = [this](const State& s) { live.push_back(s); };
    o.OnClose = [this](const State& s) { closed.push_back(s); };
    o.Log = logs.Sink();
    return o;
  }
  Window& Open(Options o) {
    w = std::make_unique<Window>(root, std::move(o), host);
    host.Attach(w.get());
    w->Start();
    return *w;
  }
  void TearDown() override {
    if (w) w->Finish();
  }

  Context root = Context::Background();
  FakeHost host;
  LogLines logs;
  std::vector<State> live;
  std::vector<State> closed;
  std::unique_ptr<Window> w;
};

}  // namespace zandoric::shellwindow::testlib
