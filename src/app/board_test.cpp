/*
 * Drives the board operations through App on the fixture's catalogue: binders, the pages in them,
 * the groups on pages and the placing of projects. The tests compare the returned records and the
 * exact message texts, and read the tables with SQL where the operations do not show what was
 * stored. They build on a catalogue that starts with one binder, "Основной" (binder-default),
 * holding one page, "Основная" (pintable-default), and no group. Much of the expected order and
 * numbering follows from those two records taking place 0.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "app/app.h"
#include "app/testutil/workspace_fixture.h"
#include "base/unicode.h"

namespace zandoric::app {
namespace {

using ::testing::ElementsAre;
using wstest::WorkspaceAppTest;
using StringList = std::vector<std::string>;

class BoardTest : public WorkspaceAppTest {
 protected:
  // Keeps the order of the listing, so one ElementsAre checks both which binders exist and how
  // they are sorted.
  StringList BinderNames() {
    StringList out;
    auto binders = app.Board().ListBinders(ctx);
    for (const auto& b : *binders) out.push_back(b.name);
    return out;
  }
  // A refused name is reported as a failure without ending the test, since a helper that returns a
  // value cannot use ASSERT. The caller then goes on with an empty record.
  domain::Binder Binder(const std::string& name) {
    auto b = app.Board().AddBinder(ctx, name);
    EXPECT_TRUE(b) << b.error().Text();
    return b ? *b : domain::Binder{};
  }
  // Success becomes the empty string, so a call that should have been refused but went through
  // fails the comparison with its message.
  template <class R>
  static std::string Text(const R& r) {
    return r ? std::string() : r.error().Text();
  }
};

// The rows run one after another on the same catalogue. That works because each call is refused
// and leaves nothing behind for the next row; the counts after the loop check this.
TEST_F(BoardTest, MessageTable) {
  // One character over the limit of 500. It is paired with ids that do not exist, so the answer
  // shows that the length is checked before the record is looked up.
  std::string long501(501, 'x');
  struct Case {
    const char* name;
    std::function<std::string()> call;
    std::string want;
  };
  // Several rows carry two mistakes to fix the order of the checks: an empty page name in missing
  // binder b-x reports the binder, while an empty group name on missing page p-x reports the name.
  // Padded ids such as " b-x " come back trimmed in the message, but the project reference "
  // nobody" keeps its space. An empty page id for a new group counts as not found, which leaves
  // two spaces in the text.
  Case cases[] = {
      {"binder name", [&] { return Text(app.Board().AddBinder(ctx, " \t")); }, "укажите название раздела"},
      {"binder too long", [&] { return Text(app.Board().AddBinder(ctx, std::string(41, 'b'))); },
       "название раздела длиннее 40 символов"},
      {"binder rename no id", [&] { return Text(app.Board().RenameBinder(ctx, "  ", "x")); }, "раздел не задан"},
      {"binder rename missing", [&] { return Text(app.Board().RenameBinder(ctx, " b-x ", "x")); },
       "раздел b-x не найден"},
      {"comment before lookup", [&] { return Text(app.Board().SetBinderComment(ctx, "b-x", long501)); },
       "комментарий длиннее 500 символов"},
      {"binder comment missing", [&] { return Text(app.Board().SetBinderComment(ctx, "b-x", "c")); },
       "раздел b-x не найден"},
      {"move binder no id", [&] { return Text(app.Board().MoveBinder(ctx, "", 1)); }, "раздел не задан"},
      {"move binder missing", [&] { return Text(app.Board().MoveBinder(ctx, "b-x", 1)); }, "раздел b-x не найден"},
      {"delete binder missing", [&] { return Text(app.Board().DeleteBinder(ctx, "b-x")); }, "раздел b-x не найден"},
      {"delete last binder", [&] { return Text(app.Board().DeleteBinder(ctx, "binder-default")); },
       "нельзя удалить последний раздел"},
      {"page in no binder", [&] { return Text(app.Board().AddPintableInBinder(ctx, " ", "p")); }, "раздел не задан"},
      {"page in missing binder", [&] { return Text(app.Board().AddPintableInBinder(ctx, "b-x", "")); },
       "раздел b-x не найден"},
      {"page name", [&] { return Text(app.Board().AddPintable(ctx, "")); }, "укажите название страницы"},
      {"page too long", [&] { return Text(app.Board().AddPintable(ctx, std::string(41, 'p'))); },
       "название страницы длиннее 40 символов"},
      {"page taken", [&] { return Text(app.Board().AddPintable(ctx, "основная")); }, "страница \"основная\" уже есть"},
      {"page rename no id", [&] { return Text(app.Board().RenamePintable(ctx, "", "x")); }, "страница не задана"},
      {"page rename missing", [&] { return Text(app.Board().RenamePintable(ctx, "p-x", "x")); },
       "страница p-x не найдена"},
      {"page comment", [&] { return Text(app.Board().SetPintableComment(ctx, "p-x", long501)); },
       "комментарий длиннее 500 символов"},
      {"page move missing", [&] { return Text(app.Board().MovePintableOrder(ctx, "p-x", 1)); },
       "страница p-x не найдена"},
      {"page to binder, both empty", [&] { return Text(app.Board().MovePintableToBinder(ctx, "", "")); },
       "страница не задана"},
      {"page to no binder", [&] { return Text(app.Board().MovePintableToBinder(ctx, "pintable-default", " ")); },
       "раздел не задан"},
      {"page to missing binder", [&] { return Text(app.Board().MovePintableToBinder(ctx, "pintable-default", "b-x")); },
       "раздел b-x не найден"},
      {"delete last page", [&] { return Text(app.Board().DeletePintable(ctx, "pintable-default")); },
       "нельзя удалить последнюю страницу раздела"},
      {"delete missing page", [&] { return Text(app.Board().DeletePintable(ctx, "p-x")); }, "страница p-x не найдена"},
      {"group name before page", [&] { return Text(app.Board().AddPinboard(ctx, "", "p-x")); },
       "укажите название группы"},
      {"group too long", [&] { return Text(app.Board().AddPinboard(ctx, std::string(41, 'g'), "p-x")); },
       "название группы длиннее 40 символов"},
      {"group on missing page", [&] { return Text(app.Board().AddPinboard(ctx, "G", " p-x ")); },
       "страница p-x не найдена"},
      {"group on empty page id", [&] { return Text(app.Board().AddPinboard(ctx, "G", "")); }, "страница  не найдена"},
      {"group rename no id", [&] { return Text(app.Board().RenamePinboard(ctx, "", "x")); }, "группа не задана"},
      {"group comment", [&] { return Text(app.Board().SetPinboardComment(ctx, "g-x", long501)); },
       "комментарий длиннее 500 символов"},
      {"group delete no id", [&] { return Text(app.Board().DeletePinboard(ctx, " ")); }, "группа не задана"},
      {"group delete missing", [&] { return Text(app.Board().DeletePinboard(ctx, "g-x")); }, "группа g-x не найдена"},
      {"reorder in missing group", [&] { return Text(app.Board().ReorderProjects(ctx, " g-x ", {})); },
       "группа g-x не найдена"},
      {"project not found", [&] { return Text(app.Board().MoveProjectToPinboard(ctx, " nobody", "", "")); },
       "проект \" nobody\" не найден"},
  };
  for (const auto& c : cases) {
    // All rows share one EXPECT line, so the row's name is what tells a failing case apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.want);
  }
  // Still the starting records: one binder, one page, no group.
  EXPECT_EQ(Count("binders"), 1);
  EXPECT_EQ(Count("pintables"), 1);
  EXPECT_EQ(Count("pinboards"), 0);
}

TEST_F(BoardTest, NamesAreTrimmedCountedInCodePointsAndFoldedFully) {
  auto b = Binder("  ПРОЕКТЫ  ");
  EXPECT_EQ(b.name, "ПРОЕКТЫ");
  // The default binder holds place 0, so the first added one gets 1.
  EXPECT_EQ(b.sort_order, 1);
  EXPECT_EQ(b.comment, "");
  EXPECT_EQ(b.created_at, b.updated_at);
  // A new binder comes with a first page of its own. The leading space in the id checks that
  // listing trims it too.
  auto pages = app.Board().ListPintablesByBinder(ctx, " " + b.id);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_EQ((*pages)[0].name, "Основная");
  EXPECT_EQ((*pages)[0].sort_order, 0);

  // Names are compared without regard to case for Cyrillic as well, which ASCII folding would
  // miss. The message quotes the name as it was typed, not as it is stored.
  EXPECT_EQ(Text(app.Board().AddBinder(ctx, "проекты")), "раздел \"проекты\" уже есть");
  EXPECT_EQ(Text(app.Board().AddBinder(ctx, "ОСНОВНОЙ")), "раздел \"ОСНОВНОЙ\" уже есть");

  // Each "я" takes two bytes in UTF-8, so these 40 letters are 80 bytes and a limit counted in
  // bytes would refuse them. The four outer spaces are trimmed before counting; one more letter
  // makes 41 and is refused.
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "я";
  auto ok = app.Board().AddBinder(ctx, "  " + forty + "  ");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->name, forty);
  EXPECT_EQ(Text(app.Board().AddBinder(ctx, forty + "ю")), "название раздела длиннее 40 символов");

  // Own name in another case; a page name of another binder; a group name of another page.
  auto renamed = app.Board().RenameBinder(ctx, b.id, "Проекты");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "Проекты");
  // A rename leaves the creation time as it was.
  EXPECT_EQ(renamed->created_at, b.created_at);
  auto page = app.Board().AddPintableInBinder(ctx, "binder-default", "Отчёты");
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_EQ(page->sort_order, 1);
  // "Отчёты" already exists in the default binder, but this page belongs to the other one: page
  // names need to differ within their binder. The next call stays inside the default binder and is
  // refused.
  EXPECT_TRUE(app.Board().RenamePintable(ctx, (*pages)[0].id, "ОТЧЁТЫ"));
  EXPECT_EQ(Text(app.Board().RenamePintable(ctx, page->id, "основная")), "страница \"основная\" уже есть");
  auto g1 = app.Board().AddPinboard(ctx, "Линия", "pintable-default");
  ASSERT_TRUE(g1) << g1.error().Text();
  EXPECT_EQ(g1->sort_order, 0);
  auto g2 = app.Board().AddPinboard(ctx, "Другая", page->id);
  ASSERT_TRUE(g2);
  // Groups g1 and g2 lie on different pages, yet the name is taken: group names are compared
  // across pages, unlike page names across binders.
  EXPECT_EQ(Text(app.Board().RenamePinboard(ctx, g2->id, " ЛИНИЯ ")), "группа \"ЛИНИЯ\" уже есть");
  EXPECT_EQ(Text(app.Board().AddPinboard(ctx, "линия", page->id)), "группа \"линия\" уже есть");
  // The group's own record does not count as a clash, so changing just the case of its name works.
  auto self = app.Board().RenamePinboard(ctx, g1->id, "ЛИНИЯ");
  ASSERT_TRUE(self);
  EXPECT_EQ(self->name, "ЛИНИЯ");

  // 503 characters with the spaces, exactly 500 once trimmed, which is still accepted. The store
  // is read afterwards to show that the trimmed text was saved and not merely returned.
  auto comment = app.Board().SetPinboardComment(ctx, g1->id, "  " + std::string(500, 'c') + " ");
  ASSERT_TRUE(comment);
  EXPECT_EQ(comment->comment, std::string(500, 'c'));
  EXPECT_EQ((*store->PinboardByID(ctx, g1->id))->comment, std::string(500, 'c'));
  // An empty comment is valid, where an empty name is refused.
  EXPECT_TRUE(app.Board().SetBinderComment(ctx, b.id, ""));
}

TEST_F(BoardTest, MovesByOffsetExchangeTwoItems) {
  for (const char* n : {"b1", "b2", "b3", "b4"}) Binder(n);
  // Without the default binder, b1 to b4 stand at indexes 0 to 3. The deletion is allowed because
  // other binders remain.
  ASSERT_TRUE(app.Board().DeleteBinder(ctx, "binder-default"));
  // Reads the list anew on each call, so an index means the order at that moment.
  auto id = [&](int i) { return (*app.Board().ListBinders(ctx))[static_cast<size_t>(i)].id; };
  std::string b1 = id(0);
  // From index 0 by 2 to index 2: b1 and b3 change places and b2 stays. Shifting the items between
  // would give b2, b3, b1, b4 instead.
  ASSERT_TRUE(app.Board().MoveBinder(ctx, b1, 2));
  EXPECT_THAT(BinderNames(), ElementsAre("b3", "b2", "b1", "b4"));
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  // b1 stands at index 2 of 4, so -3 leads to -1 and 2 leads to 4, both outside the list. Such
  // moves succeed and change nothing. The extreme values check that the target index is worked out
  // without overflow.
  for (int64_t off : {kMax, -kMax, kMin, int64_t{0}, int64_t{-3}, int64_t{2}}) {
    EXPECT_TRUE(app.Board().MoveBinder(ctx, b1, off)) << off;
  }
  EXPECT_THAT(BinderNames(), ElementsAre("b3", "b2", "b1", "b4"));
  // The first item cannot go up, so b3 stays first; the next call then exchanges it with b2.
  ASSERT_TRUE(app.Board().MoveBinder(ctx, id(0), -1));
  ASSERT_TRUE(app.Board().MoveBinder(ctx, id(0), 1));
  EXPECT_THAT(BinderNames(), ElementsAre("b2", "b3", "b1", "b4"));
  // After the exchanges the stored places still run from 0 without gaps or repeats.
  auto orders = Column("SELECT sort_order FROM binders ORDER BY sort_order");
  EXPECT_THAT(orders, ElementsAre("0", "1", "2", "3"));

  std::string binder = id(0);
  for (const char* n : {"p2", "p3"}) ASSERT_TRUE(app.Board().AddPintableInBinder(ctx, binder, n));
  auto pages = *app.Board().ListPintablesByBinder(ctx, binder);
  // The binder's automatic first page plus the two added here.
  ASSERT_EQ(pages.size(), 3u);
  for (int64_t off : {kMax, kMin, int64_t{3}}) EXPECT_TRUE(app.Board().MovePintableOrder(ctx, pages[0].id, off));
  // Index 2 by -2 is index 0, so the first and last pages change places and p2 stays in the
  // middle.
  ASSERT_TRUE(app.Board().MovePintableOrder(ctx, " " + pages[2].id, -2));
  StringList names;
  auto after = app.Board().ListPintablesByBinder(ctx, binder);
  for (const auto& p : *after) names.push_back(p.name);
  EXPECT_THAT(names, ElementsAre("p3", "p2", "Основная"));
}

TEST_F(BoardTest, FailedFirstPageTakesTheNewBinderBack) {
  // The trigger makes the second half of adding a binder fail, after the binder itself has been
  // stored.
  Sql("CREATE TRIGGER no_pages BEFORE INSERT ON pintables BEGIN SELECT RAISE(ABORT, 'page refused'); END");
  auto b = app.Board().AddBinder(ctx, "Новый");
  ASSERT_FALSE(b);
  EXPECT_THAT(b.error().Text(), ::testing::HasSubstr("page refused"));
  // Two joined failures are separated by a line break, so a single line means the clean-up
  // succeeded.
  EXPECT_EQ(b.error().Text().find('\n'), std::string::npos);
  EXPECT_THAT(BinderNames(), ElementsAre("Основной"));

  // With no other binder the clean-up is refused: both failures come back, the page's first.
  Sql("DROP TRIGGER no_pages; DELETE FROM pintables; DELETE FROM binders; "
      "CREATE TRIGGER no_pages BEFORE INSERT ON pintables BEGIN SELECT RAISE(ABORT, 'page refused'); END");
  auto only = app.Board().AddBinder(ctx, "Один");
  ASSERT_FALSE(only);
  auto text = only.error().Text();
  EXPECT_THAT(text, ::testing::MatchesRegex(".*page refused.*\nнельзя удалить последний раздел"));
  // The refused clean-up leaves the new binder in place.
  EXPECT_THAT(BinderNames(), ElementsAre("Один"));
  Sql("DROP TRIGGER no_pages; DELETE FROM binders");
  // With no binder left, a page added without naming one has nowhere to go.
  EXPECT_EQ(Text(app.Board().AddPintable(ctx, "p")), "нет ни одного раздела");
}

TEST_F(BoardTest, PlacingProjects) {
  Dir("W1/PROJ_A");
  Dir("W2/PROJ_B");
  Dir("W3/PROJ_C");
  std::string a = Add(tmp / "W1").project.id;
  std::string b2 = Add(tmp / "W2").project.id;
  std::string c = Add(tmp / "W3").project.id;
  auto q = app.Board().AddPintable(ctx, "Q");
  ASSERT_TRUE(q);
  auto g = app.Board().AddPinboard(ctx, "G", "pintable-default");
  ASSERT_TRUE(g);
  // Reads a project's place from its row as page|group|order. An empty middle part means the
  // project is in no group.
  auto where = [&](const std::string& id) {
    return Column(
        "SELECT pintable_id || '|' || pinboard_id || '|' || sort_order FROM projects "
        "WHERE id = '" +
        id + "'")[0];
  };
  ASSERT_TRUE(app.Board().MoveProjectToPinboard(ctx, a, g->id, ""));
  // Group G lies on the default page: asking for page Q still puts the project on G's page,
  // at the end of G.
  ASSERT_TRUE(app.Board().MoveProjectToPinboard(ctx, "W2", " " + g->id + " ", q->id));
  // Project a already has place 0 in G, so this one gets 1.
  EXPECT_EQ(where(b2), "pintable-default|" + g->id + "|1");
  ASSERT_TRUE(app.Board().MoveProjectToPinboard(ctx, c, "", " " + q->id));
  EXPECT_EQ(where(c), q->id + "||0");

  // An unknown id and a repeated one are accepted. Project a takes 1 from its position in the
  // list.
  ASSERT_TRUE(app.Board().ReorderProjects(ctx, g->id, {b2, a, "unknown", b2}));
  EXPECT_EQ(where(a), "pintable-default|" + g->id + "|1");
  ASSERT_TRUE(app.Board().DeletePinboard(ctx, g->id));
  // Deleting a group keeps its projects on the page, outside any group and with their order set
  // back to 0.
  EXPECT_EQ(where(a), "pintable-default||0");
  EXPECT_EQ(where(b2), "pintable-default||0");
  ASSERT_TRUE(app.Board().MoveProjectToPinboard(ctx, a, "", ""));
  EXPECT_EQ(where(a), "pintable-default||0");
  // A blank group id addresses the projects outside groups; a is second in the list and gets 1.
  ASSERT_TRUE(app.Board().ReorderProjects(ctx, " ", {c, a}));
  EXPECT_EQ(where(a), "pintable-default||1");

  auto moved = app.Board().MovePintableToBinder(ctx, q->id, Binder("Другой").id);
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(moved->name, "Q");
  EXPECT_NE(moved->binder_id, q->binder_id);
  // Unknown group ids are accepted, as unknown project ids were above.
  ASSERT_TRUE(app.Board().ReorderPinboards(ctx, {"x", "y"}));
}

}  // namespace
}  // namespace zandoric::app
