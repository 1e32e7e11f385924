// The one method table: every name bound once, and every call the page makes bound.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cmd/zandoric-ui/bridge/frame.h"
#include "cmd/zandoric-ui/shell/methods.h"
#include "testing/testutil.h"

namespace zandoric::ui::bridge {
namespace {

namespace fs = std::filesystem;

// The page's calls by name: bridge.call('Name', ...) and call('Name', ...), and the helpers
// that take the method's name as their first parameter (quarantineAction('RetryTrash', ...)).
std::set<std::string> pageCalls(const fs::path& src) {
  std::vector<std::string> texts;
  for (const auto& e : fs::directory_iterator(src))
    if (e.path().extension() == ".js") texts.push_back(testutil::ReadFile(e.path()));
  std::set<std::string> callers = {"bridge.call", "call"};
  const std::regex helper(R"((?:function\s+(\w+)\s*\(|(?:const|let)\s+(\w+)\s*=\s*(?:async\s*)?\()\s*method\b)");
  for (const auto& t : texts) {
    for (std::sregex_iterator it(t.begin(), t.end(), helper), end; it != end; ++it)
      callers.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  }
  std::string alt;
  for (const auto& c : callers) alt += (alt.empty() ? "" : "|") + std::regex_replace(c, std::regex(R"(\.)"), R"(\.)");
  const std::regex named("(?:^|[^\\w.])(?:" + alt + R"()\(\s*['"]([A-Z]\w*)['"])");
  std::set<std::string> out;
  for (const auto& t : texts)
    for (std::sregex_iterator it(t.begin(), t.end(), named), end; it != end; ++it) out.insert((*it)[1].str());
  return out;
}

TEST(MethodTableTest, EveryNameOnceAndEveryPageCallBound) {
  std::vector<MethodRow> all = ShellMethods();
  all.insert(all.end(), BridgeMethods().begin(), BridgeMethods().end());
  const MethodTable table(all);
  EXPECT_EQ(table.Duplicates(), std::vector<std::string>{}) << "names bound more than once";
  EXPECT_EQ(table.size() + table.Duplicates().size(), all.size());
  // The program's table is that one (a test may have added rows of its own).
  RegisterBridgeMethods();
  for (const auto& row : table.Rows()) EXPECT_TRUE(Methods().contains(row.name)) << row.name;

  const char* root = std::getenv("ZANDORIC_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  const auto page = pageCalls(fs::path(root) / "cmd/zandoric-ui/frontend/src");
  // The test build's own, answered by the GTK host before the table.
  const std::set<std::string> host = {"TestCheckpoint", "TestHoldOperation", "TestReply", "TestEmit"};
  ASSERT_GT(page.size(), 100u);
  std::vector<std::string> unbound, uncalled;
  for (const auto& name : page)
    if (!table.contains(name) && !host.contains(name)) unbound.push_back(name);
  for (const auto& row : table.Rows())
    if (!page.contains(row.name)) uncalled.push_back(row.name);
  EXPECT_EQ(unbound, std::vector<std::string>{}) << "the page calls methods that no row binds";
  // The listing: rows the page does not call by name (the tests' and the hooks' calls, or
  // names it builds).
  std::cout << table.size() << " rows, " << page.size() << " names the page calls; rows it does not call:";
  for (const auto& n : uncalled) std::cout << " " << n;
  std::cout << "\n";
}

TEST(MethodTableTest, ANameGivenTwiceKeepsItsFirstRowAndIsListed) {
  auto row = [](const char* name, unsigned marks) { return MethodRow{name, marks, kNoTimeout, nullptr, nullptr}; };
  const MethodTable t({row("B", 1), row("A", 2), row("B", 3)});
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t.Duplicates(), std::vector<std::string>{"B"});
  ASSERT_NE(t.Find("B"), nullptr);
  EXPECT_EQ(t.Find("B")->marks, 1u);
  EXPECT_EQ(t.Find("C"), nullptr);
}

}  // namespace
}  // namespace zandoric::ui::bridge
