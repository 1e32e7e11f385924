#pragma once

// The bridge's tests on a real catalogue: a started shell over a temporary data folder, with
// dialogs that answer a set text.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "cmd/zandoric-ui/bridge/frame.h"
#include "cmd/zandoric-ui/shell/fakes_test.h"
#include "testing/testutil.h"

namespace zandoric::ui::bridge {

namespace fs = std::filesystem;
using nlohmann::json;

// A host whose dialogs answer with a set text.
class AnsweringHost : public FakeHost {
 public:
  void Emit(std::string_view name, const Json& payload) override {
    if (on_emit) on_emit(name);
    FakeHost::Emit(name, payload);
  }
  std::function<void(std::string_view)> on_emit;
  std::string RunDialog(const DialogRequest& req) override {
    FakeHost::RunDialog(req);
    return answer;
  }
  std::string answer;
};

class BridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterBridgeMethods(); }
  void SetUp() override {
    auto u = Shell::Open(Context::Background(), {dir / "data" / "zandoric.db", "m-1", "dev"});
    ASSERT_TRUE(u) << u.error().Text();
    ui = std::move(*u);
    ui->startup(Context::Background(), &host, &windows);
  }
  void TearDown() override { ASSERT_TRUE(ui->Close()); }

  // The call's value; fails the test on an error envelope.
  Json Call(std::string_view method, json args = json::array()) {
    Json env = CallMethod(*ui, method, args);
    EXPECT_EQ(env["ok"], true) << method << ": " << env.dump();
    return env["value"];
  }
  std::string Fail(std::string_view method, json args) {
    Json env = CallMethod(*ui, method, args);
    EXPECT_EQ(env["ok"], false) << env.dump();
    return env.value("error", "");
  }
  fs::path Workspace() {
    fs::create_directories(dir / "Work/PROJ_A_V1");
    fs::create_directories(dir / "Work/PROJ_B_V2");
    fs::create_directories(dir / "Work/PROJ_C_V3");
    fs::create_directories(dir / "Work/0_bk_Work");
    return dir / "Work";
  }

  // The folders of the recordings' small catalogue: the workspace Work with two folders of a
  // file each and its archive folder, a storage's folder and a hub's.
  void SmallCatalogueFolders() {
    fs::create_directories(dir / "Work/PROJ_A_V1");
    fs::create_directories(dir / "Work/PROJ_B_V1");
    fs::create_directories(dir / "Work/0_bk_Work");
    fs::create_directories(dir / "usb");
    fs::create_directories(dir / "hub");
    testutil::WriteFile(dir / "Work/PROJ_A_V1/a.txt", "альфа");
    testutil::WriteFile(dir / "Work/PROJ_B_V1/b.txt", "бета");
  }

  // Beside an archive of ArchiveProject's reply, copies of it whose manifests say other
  // things: _a names no project, _b another project, _c a folder the project does not have.
  void OddArchiveCopies(const Json& archived) {
    const fs::path out = fs::path(archived["dest_dir"].get<std::string>());
    const std::string name = archived["archive"].get<std::string>();
    const std::string stem = fs::path(name).stem().string();
    auto m = JsonParse(testutil::ReadFile(out / (stem + ".manifest.json")));
    ASSERT_TRUE(m) << out / (stem + ".manifest.json");
    const std::vector<std::pair<std::string, Json>> changes = {
        {"a", {{"project_id", ""}, {"workspace", ""}}},
        {"b", {{"project_id", "01a00000-0000-7000-8000-000000000001"}, {"workspace", "Other"}}},
        {"c", {{"run_id", "01a00000-0000-7000-8000-000000000002"}, {"project_folder", "PROJ_Z_V1"}}},
    };
    for (const auto& [tag, change] : changes) {
      Json j = *m;
      j["archive"] = stem + "_" + tag + ".zip";
      for (const auto& [k, v] : change.items()) j[k] = v;
      fs::copy_file(out / name, out / (stem + "_" + tag + ".zip"));
      testutil::WriteFile(out / (stem + "_" + tag + ".manifest.json"), j.dump(2));
    }
  }

  // On a storage, a copy of an archive of ArchiveProject's reply under a run the catalogue
  // has not heard of, its name ending in _<tag>: the storage comparison offers it to receive.
  void StorageOnlyCopy(const Json& archived, const fs::path& storage, const std::string& tag = "d",
                       const std::string& run = "01a00000-0000-7000-8000-000000000003") {
    const fs::path out = fs::path(archived["dest_dir"].get<std::string>());
    const std::string name = archived["archive"].get<std::string>();
    const std::string stem = fs::path(name).stem().string();
    auto m = JsonParse(testutil::ReadFile(out / (stem + ".manifest.json")));
    ASSERT_TRUE(m) << out / (stem + ".manifest.json");
    Json j = *m;
    j["archive"] = stem + "_" + tag + ".zip";
    j["run_id"] = run;
    fs::copy_file(out / name, storage / (stem + "_" + tag + ".zip"));
    testutil::WriteFile(storage / (stem + "_" + tag + ".manifest.json"), j.dump(2));
  }

  testutil::TempDir dir;
  AnsweringHost host;
  FakeWindows windows;
  std::unique_ptr<Shell> ui;
};

}  // namespace zandoric::ui::bridge
