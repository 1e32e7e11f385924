/*
 * Checks what a new project holds, how its id follows the given instant, and that status codes
 * match exactly.
 */
#include "domain/project.h"

#include <gtest/gtest.h>

namespace zandoric::domain {
namespace {

TEST(NewProject, Defaults) {
  for (const std::string title : {"", "  Насос  ", "Pump"}) {
    SCOPED_TRACE(title);
    const Time before = Time::Now();
    const Project p = NewProject(title);
    const Time after = Time::Now();

    EXPECT_EQ(p.id.size(), 36u);
    // Index 14 follows the second hyphen and is the version digit of a UUID, here version 7.
    EXPECT_EQ(p.id[14], '7');
    EXPECT_EQ(p.title, title);
    EXPECT_EQ(p.status, "dev");
    EXPECT_EQ(p.folder_profile, "auto");
    EXPECT_EQ(p.archive_name_mode, "folder");
    EXPECT_EQ(p.hub_retention, (HubRetention{false, 10, 90}));
    EXPECT_EQ(p.created_at, p.updated_at);
    // The two clock readings around the call bracket its own, so no exact time is needed.
    EXPECT_GE(p.created_at, before);
    EXPECT_LE(p.created_at, after);

    // Every other member is empty.
    Project rest = p;
    rest.id.clear();
    rest.title.clear();
    rest.status.clear();
    rest.folder_profile.clear();
    rest.archive_name_mode.clear();
    rest.hub_retention = {};
    rest.created_at = rest.updated_at = Time{};
    EXPECT_EQ(rest, Project{});
  }
  EXPECT_NE(NewProject("a").id, NewProject("a").id);
}

TEST(NewProject, AtGivenInstant) {
  const Time t = Time::FromUnix(1714557600, 42);
  const Project p = NewProjectAt("x", t);
  EXPECT_EQ(p.created_at, t);
  EXPECT_EQ(p.updated_at, t);
  // A version 7 id starts with the Unix milliseconds as 12 hex digits: 1714557600000 is
  // 018f3398c100. The 42 ns are below a millisecond and do not show.
  EXPECT_EQ(p.id.substr(0, 13), "018f3398-c100");  // 1714557600000 ms
}

TEST(ValidProjectStatus, ExactCodesOnly) {
  for (const char* ok : {"dev", "dbg", "test", "beta", "act", "upd", "arch"}) {
    EXPECT_TRUE(ValidProjectStatus(ok)) << ok;
  }
  for (const char* bad :
       {"", "Dev", "ACT", " dev", "dev ", "develop", "archive", "tests", "de", "done", "dev\n", "тест"}) {
    EXPECT_FALSE(ValidProjectStatus(bad)) << bad;
  }
  // The explicit length keeps the NUL in the view; without it the text would end at "dev" and be
  // valid.
  EXPECT_FALSE(ValidProjectStatus(std::string_view("dev\0", 4)));
}

}  // namespace
}  // namespace zandoric::domain
