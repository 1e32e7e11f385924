/*
 * Tests the board part of Store against a real catalogue that starts with one binder and one page.
 * Each test builds its rows through the Store or fixture helpers, calls the operation and then
 * reads the result back, often with plain SQL so that the check does not lean on the code under
 * test. Steps within a test build on each other: several expected names and positions follow from
 * what earlier calls left behind, so their order matters.
 */
#include <functional>

#include <gtest/gtest.h>

#include "store/testutil/catalogue_fixture.h"

namespace zandoric::store {
namespace {

using domain::Binder;
using domain::Pinboard;
using domain::Pintable;

// A fixed time well before any test run. A row still showing At(0) was not written again, and one
// the Store has updated shows a later time.
Time At(int64_t sec) { return Time::FromUnix(1735689600 + sec); }

// Helpers to add rows and look up where a project lies. The two starting rows have the ids
// binder-default and pintable-default.
class BoardTest : public CatalogueTest {
 protected:
  void AddBinder(const std::string& id, const std::string& name, int64_t order) {
    Z_ASSERT_OK(store->AddBinder(ctx, Binder{id, name, "", order, At(0), At(0)}));
  }
  // The comment is derived from the id, so a test can see that it survives a move.
  void AddPage(const std::string& id, const std::string& binder, const std::string& name, int64_t order) {
    Z_ASSERT_OK(store->AddPintable(ctx, Pintable{id, binder, name, "c-" + id, order, At(0), At(0)}));
  }
  void AddGroup(const std::string& id, const std::string& page, const std::string& name, int64_t order) {
    Z_ASSERT_OK(store->AddPinboard(ctx, Pinboard{id, page, name, "", order, At(0), At(0)}));
  }
  std::string PageOf(const std::string& project) {
    return Text("SELECT pintable_id FROM projects WHERE id = ?", {project});
  }
  std::string GroupOf(const std::string& project) {
    return Text("SELECT pinboard_id FROM projects WHERE id = ?", {project});
  }
  int64_t OrderOf(const std::string& project) { return Int("SELECT sort_order FROM projects WHERE id = ?", {project}); }
  // Unwraps two levels, the result and the optional inside. If either is empty the test is marked
  // as failed and gets an empty page, so the following lines do not dereference nothing.
  Pintable Page(const std::string& id) {
    auto p = store->PintableByID(ctx, id);
    EXPECT_TRUE(p && p->has_value()) << id;
    return p && p->has_value() ? **p : Pintable{};
  }
  // No page, group or project points at a row that is not there.
  void ExpectNoDanglingLinks() {
    EXPECT_EQ(Int("SELECT COUNT(*) FROM pintables WHERE binder_id NOT IN (SELECT id FROM binders)"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM pinboards WHERE pintable_id NOT IN (SELECT id FROM pintables)"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM projects WHERE pintable_id NOT IN (SELECT id FROM pintables)"), 0);
    // An empty pinboard_id is the regular mark for "in no group" and must not count as a dangling
    // link.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM projects WHERE pinboard_id <> '' "
                  "AND pinboard_id NOT IN (SELECT id FROM pinboards)"),
              0);
  }
};

TEST_F(BoardTest, TheLastBinderAndTheLastPageAreRefused) {
  auto b = store->DeleteBinder(ctx, "binder-default");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().Text(), "нельзя удалить последний раздел");
  auto p = store->DeletePintable(ctx, "pintable-default");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Text(), "нельзя удалить последнюю страницу раздела");
  // The refused calls must not have removed anything.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM binders"), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM pintables"), 1);

  struct Case {
    std::string name;
    // Held as a function so that each call runs inside the loop, under the trace that names its
    // case.
    std::function<Status()> call;
    std::string want;
  } missing[] = {
      {"delete binder", [&] { return store->DeleteBinder(ctx, "b-x"); }, "раздел b-x не найден"},
      {"rename binder", [&] { return store->RenameBinder(ctx, "b-x", "n"); }, "раздел b-x не найден"},
      {"binder comment", [&] { return store->SetBinderComment(ctx, "b-x", "n"); }, "раздел b-x не найден"},
      {"delete page", [&] { return store->DeletePintable(ctx, "p-x"); }, "страница p-x не найдена"},
      {"rename page", [&] { return store->RenamePintable(ctx, "p-x", "n"); }, "страница p-x не найдена"},
      {"page comment", [&] { return store->SetPintableComment(ctx, "p-x", "n"); }, "страница p-x не найдена"},
      {"rename group", [&] { return store->RenamePinboard(ctx, "g-x", "n"); }, "группа g-x не найдена"},
      {"group comment", [&] { return store->SetPinboardComment(ctx, "g-x", "n"); }, "группа g-x не найдена"},
  };
  for (const auto& c : missing) {
    SCOPED_TRACE(c.name);
    auto st = c.call();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.want);
  }
}

// The plain name and "(2)" are both taken in the heir, so the page "Основная" from the deleted
// binder has to become "(3)".
TEST_F(BoardTest, DeletingABinderMovesItsPagesUnderFreeNames) {
  // The heir is the first other binder in display order: the default one (order 0).
  AddBinder("b-late", "Поздний", 5);
  AddBinder("b-gone", "Уходящий", 1);
  AddPage("p-heir2", "binder-default", "Основная (2)", 1);
  AddPage("p-heir3", "binder-default", "отчёты", 2);
  AddPage("p-main", "b-gone", "Основная", 0);
  AddPage("p-rep", "b-gone", "ОТЧЁТЫ", 1);
  // The order 7 leaves a gap on purpose, to show that moved pages keep their number and are not
  // renumbered.
  AddPage("p-own", "b-gone", "Своя", 7);
  AddGroup("g1", "p-main", "Группа", 0);
  AddPlacedProject("pr1", "p-main", "g1", 3);

  Z_ASSERT_OK(store->DeleteBinder(ctx, "b-gone"));
  EXPECT_FALSE(store->BinderByID(ctx, "b-gone")->has_value());
  Pintable main = Page("p-main");
  EXPECT_EQ(main.binder_id, "binder-default");
  EXPECT_EQ(main.name, "Основная (3)");
  EXPECT_EQ(main.comment, "c-p-main");
  // Still the order from the old binder, although the heir has pages of its own.
  EXPECT_EQ(main.sort_order, 0);
  // The move counts as a change of the page, so its time moves on from At(0).
  EXPECT_GT(main.updated_at, At(0));
  EXPECT_EQ(Page("p-rep").name, "ОТЧЁТЫ (2)");  // Unicode case, which NOCASE would miss
  EXPECT_EQ(Page("p-own").name, "Своя");
  EXPECT_EQ(Page("p-own").sort_order, 7);
  // Groups and projects ride along with their page.
  EXPECT_EQ(Text("SELECT pintable_id FROM pinboards WHERE id = 'g1'"), "p-main");
  EXPECT_EQ(PageOf("pr1"), "p-main");
  EXPECT_EQ(GroupOf("pr1"), "g1");
  // The pages of the heir are never the ones renamed.
  EXPECT_EQ(Page("p-heir2").name, "Основная (2)");
  ExpectNoDanglingLinks();
}

TEST_F(BoardTest, MovingAPage) {
  AddBinder("b2", "Второй", 1);
  // Forty characters, the longest name that the expected result below leaves room for once a
  // suffix is needed.
  const std::string forty(40, 'n');
  AddPage("p-long", "b2", forty, 0);
  // This name and the empty one below count as no name at all; on a move both are replaced by
  // "Страница".
  AddPage("p-blank", "b2", "   ", 1);
  AddPage("p-blank2", "b2", "", 2);
  AddPage("p-long-target", "binder-default", forty, 4);

  auto same = store->MovePintableToBinder(ctx, "p-long", "b2");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, forty);
  // The old time shows that a move into the same binder writes nothing.
  EXPECT_EQ(Page("p-long").updated_at, At(0));

  auto moved = store->MovePintableToBinder(ctx, "p-long", "binder-default");
  ASSERT_TRUE(moved) << moved.error().Text();
  // The suffix " (2)" takes 4 characters, so the name is cut to 36 to stay at 40 in all.
  EXPECT_EQ(*moved, std::string(36, 'n') + " (2)");
  Pintable p = Page("p-long");
  EXPECT_EQ(p.name, *moved);
  EXPECT_EQ(p.binder_id, "binder-default");
  EXPECT_EQ(p.sort_order, 5);  // after the target's largest order

  auto blank = store->MovePintableToBinder(ctx, "p-blank", "binder-default");
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank, "Страница");
  auto blank2 = store->MovePintableToBinder(ctx, "p-blank2", "binder-default");
  ASSERT_TRUE(blank2);
  // The first blank page already took the plain replacement name, so the second gets the suffix.
  EXPECT_EQ(*blank2, "Страница (2)");

  // b2 is now empty; a page may go into it and gets order 0.
  auto into_empty = store->MovePintableToBinder(ctx, "p-blank", "b2");
  ASSERT_TRUE(into_empty);
  EXPECT_EQ(Page("p-blank").sort_order, 0);

  auto no_binder = store->MovePintableToBinder(ctx, "p-blank", "b-x");
  // The page exists here and the binder does not; in the next call it is the other way round, so
  // each check is reached on its own.
  ASSERT_FALSE(no_binder);
  EXPECT_EQ(no_binder.error().Text(), "раздел b-x не найден");
  auto no_page = store->MovePintableToBinder(ctx, "p-x", "b2");
  ASSERT_FALSE(no_page);
  EXPECT_EQ(no_page.error().Text(), "страница p-x не найдена");
}

// Covers a project inside a group and one lying loose on the page, as both have to follow to the
// heir.
TEST_F(BoardTest, DeletingAPageMovesItsGroupsAndProjects) {
  AddPage("p2", "binder-default", "Вторая", 1);
  AddPage("p3", "binder-default", "Третья", 2);
  AddGroup("g3", "p3", "G3", 4);
  AddPlacedProject("in-group", "p3", "g3", 2);
  AddPlacedProject("loose", "p3", "", 6);
  AddPlacedProject("elsewhere", "p2");

  // Removing the starting page first leaves p2 as the first page in display order, which makes it
  // the heir for p3.
  Z_ASSERT_OK(store->DeletePintable(ctx, "pintable-default"));
  // The heir is the first other page of the binder: p2.
  Z_ASSERT_OK(store->DeletePintable(ctx, "p3"));
  EXPECT_EQ(Text("SELECT pintable_id FROM pinboards WHERE id = 'g3'"), "p2");
  EXPECT_EQ(Int("SELECT sort_order FROM pinboards WHERE id = 'g3'"), 4);
  EXPECT_EQ(PageOf("in-group"), "p2");
  EXPECT_EQ(GroupOf("in-group"), "g3");
  EXPECT_EQ(OrderOf("in-group"), 2);
  EXPECT_EQ(PageOf("loose"), "p2");
  EXPECT_EQ(OrderOf("loose"), 6);
  ExpectNoDanglingLinks();
  // Only p2 is left in the binder now, so this deletion is refused.
  EXPECT_FALSE(store->DeletePintable(ctx, "p2"));
}

TEST_F(BoardTest, DeletingAGroupLeavesItsProjectsOnThePage) {
  AddGroup("g1", "pintable-default", "G1", 0);
  AddPlacedProject("a", "pintable-default", "g1", 3);
  AddPlacedProject("b", "pintable-default", "g1", 4);
  Z_ASSERT_OK(store->DeletePinboard(ctx, "g1"));
  for (const char* p : {"a", "b"}) {
    EXPECT_EQ(PageOf(p), "pintable-default");
    EXPECT_EQ(GroupOf(p), "");
    // The old positions 3 and 4 belonged to the group and are reset.
    EXPECT_EQ(OrderOf(p), 0);
  }
  EXPECT_EQ(Int("SELECT COUNT(*) FROM pinboards"), 0);
}

TEST_F(BoardTest, PlacingAProject) {
  AddPage("pP", "binder-default", "P", 1);
  AddPage("pQ", "binder-default", "Q", 2);
  AddGroup("gP", "pP", "GP", 0);
  AddPlacedProject("x", "pQ");
  // Sets the end of the group: with the largest order at 4, the next project placed there gets 5.
  AddPlacedProject("member", "pP", "gP", 4);

  // The group's page wins over the page argument; the project goes to the group's end.
  Z_ASSERT_OK(store->SetProjectPinboard(ctx, "x", "gP", "pQ"));
  EXPECT_EQ(PageOf("x"), "pP");
  EXPECT_EQ(GroupOf("x"), "gP");
  EXPECT_EQ(OrderOf("x"), 5);
  // Placing it there again sends it to the end once more (it counts itself).
  Z_ASSERT_OK(store->SetProjectPinboard(ctx, "x", "gP", ""));
  EXPECT_EQ(OrderOf("x"), 6);

  // The spaces around the page id are trimmed, and leaving the group resets the position.
  Z_ASSERT_OK(store->SetProjectPinboard(ctx, "x", "", "  pQ  "));
  EXPECT_EQ(PageOf("x"), "pQ");
  EXPECT_EQ(GroupOf("x"), "");
  EXPECT_EQ(OrderOf("x"), 0);

  Z_ASSERT_OK(store->SetProjectPinboard(ctx, "x", "", ""));
  EXPECT_EQ(PageOf("x"), "pintable-default");

  // Each case gets past the checks that come before the one it is meant to hit: the missing
  // project is given an existing page, for example.
  struct Case {
    std::string name, project, group, page, want;
  } failing[] = {
      {"missing group", "x", "g-x", "", "группа g-x не найдена"},
      {"missing page", "x", "", "p-x", "страница p-x не найдена"},
      {"missing project", "nobody", "", "pQ", "проект nobody не найден"},
  };
  for (const auto& c : failing) {
    SCOPED_TRACE(c.name);
    auto st = store->SetProjectPinboard(ctx, c.project, c.group, c.page);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.want);
  }
  // None of the failed calls may have moved the project.
  EXPECT_EQ(PageOf("x"), "pintable-default");

  // Afterwards the fallback page no longer exists, so a call that names neither group nor page has
  // nowhere to put the project and must fail.
  Z_ASSERT_OK(store->DeletePintable(ctx, "pintable-default"));
  auto gone = store->SetProjectPinboard(ctx, "x", "", "");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "страница pintable-default не найдена");
}

TEST_F(BoardTest, ListsAndReorders) {
  // This binder and the next share order 1, so that the name has to decide between them.
  AddBinder("b-z", "zeta", 1);
  AddBinder("b-a", "Alpha", 1);
  AddBinder("b-k", "kappa", 9);
  // Binders the list leaves out keep their orders; equal orders sort by name without case.
  Z_ASSERT_OK(store->ReorderBinders(ctx, {"b-k", "no-such"}));
  auto binders = store->Binders(ctx);
  ASSERT_TRUE(binders);
  std::vector<std::string> ids;
  for (const auto& b : *binders) ids.push_back(b.id);
  // b-k took position 0 from the list and now ties with binder-default; "no-such" matched nothing.
  EXPECT_EQ(ids, (std::vector<std::string>{"b-k", "binder-default", "b-a", "b-z"}));

  // Its binder does not exist. The page must still be listed, after all pages that have one.
  AddPage("orphan", "b-missing", "Сирота", 0);
  AddPage("pz", "b-z", "Z", 0);
  AddPage("pk", "b-k", "K", 0);
  auto pages = store->Pintables(ctx);
  ASSERT_TRUE(pages);
  ids.clear();
  for (const auto& p : *pages) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"pk", "pintable-default", "pz", "orphan"}));

  AddPage("pk2", "b-k", "K2", 5);
  Z_ASSERT_OK(store->ReorderPintables(ctx, "b-k", {"pk2", "pk", "pz"}));
  EXPECT_EQ(Page("pk2").sort_order, 0);
  EXPECT_EQ(Page("pk").sort_order, 1);
  EXPECT_EQ(Page("pz").sort_order, 0);  // not in that binder: untouched

  AddGroup("g1", "pk", "G1", 0);
  AddGroup("g2", "pz", "G2", 0);
  Z_ASSERT_OK(store->ReorderPinboards(ctx, {"g2", "g1"}));
  auto groups = store->Pinboards(ctx, "");
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 2u);
  // The positions were given across two pages: g2 got 0 and g1 got 1.
  EXPECT_EQ((*groups)[0].id, "g2");
  auto on_pk = store->Pinboards(ctx, "pk");
  ASSERT_TRUE(on_pk);
  ASSERT_EQ(on_pk->size(), 1u);
  EXPECT_EQ((*on_pk)[0].id, "g1");

  AddPlacedProject("u1", "pk", "", 7);
  AddPlacedProject("u2", "pz", "", 7);
  AddPlacedProject("grouped", "pk", "g1", 7);
  // The empty group id selects ungrouped projects only. u1 and u2 lie on different pages and are
  // still numbered in one run, while "grouped" is in g1 and keeps its 7.
  Z_ASSERT_OK(store->ReorderProjects(ctx, "", {"u2", "u1", "grouped"}));
  EXPECT_EQ(OrderOf("u2"), 0);
  EXPECT_EQ(OrderOf("u1"), 1);
  EXPECT_EQ(OrderOf("grouped"), 7);
}

}  // namespace
}  // namespace zandoric::store
