/*
 * Exercises junk rules and mask templates through the application object, from saving to the order
 * in which a rule set holds them and the JSON exchange file. Each test starts from the fixture's
 * project "Line7" and checks both the returned value and what a later listing shows, which proves
 * that a refused call stored nothing. Error texts are compared literally, so rewording a message
 * means changing it here too. The export test runs python3 as a separate process and needs it
 * installed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/internal/archive.h"
#include "app/testutil/app_fixture.h"
#include "app/trash_templates.h"
#include "base/json.h"
#include "testing/testutil.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using testlib::AppTest;

// Registers one project with id "p1" and title "Line7". The tests pass the title where a reference
// is expected and "p1" where an id is needed.
class TrashRules : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    AddProject("p1", "Line7", "m1", (tmp / "Line7").string());
  }
  // Leaves id and neighbor at their defaults, so saving the result adds a new rule.
  domain::TrashRule Rule(std::string action, std::string target, std::string pattern, std::string scope = "",
                         int64_t priority = 0, bool enabled = true) {
    domain::TrashRule r;
    r.action = std::move(action);
    r.target = std::move(target);
    r.pattern = std::move(pattern);
    r.scope = std::move(scope);
    r.priority = priority;
    r.enabled = enabled;
    return r;
  }
};

// Covers normalisation on save, the choice between adding and updating, and the errors for unknown
// rules and projects.
TEST_F(TrashRules, SaveNormalisesOrRefuses) {
  // A row with an empty error must save with the given fields; the others must fail with exactly
  // that text. The first row shows that an empty target becomes "any", the second that ".\Build\"
  // is reduced to "build".
  struct Case {
    domain::TrashRule rule;
    std::string action, target, scope, error;
  } cases[] = {
      {Rule(" Delete ", "", "*.TMP"), "delete", "any", "", ""},
      {Rule("ignore", " DIR ", "cache", ".\\Build\\"), "ignore", "dir", "build", ""},
      {Rule("delete", "file", "*.bak", "Docs/Old/"), "delete", "file", "docs/old", ""},
      {Rule("delete", "any", "*.bak", "..\\up"), "", "", "", "trash: область выходит за пределы проекта: \"../up\""},
      {Rule("delete", "any", "*.bak", "C:\\x"), "", "", "", "trash: область выходит за пределы проекта: \"C:\\\\x\""},
      {Rule("move", "any", "*.bak"), "", "", "", "trash: неизвестное действие \"move\""},
      {Rule("delete", "link", "*.bak"), "", "", "", "trash: неизвестный тип цели \"link\""},
      {Rule("delete", "any", "  "), "", "", "", "trash: не задана маска"},
  };
  for (const auto& c : cases) {
    auto saved = app.Cleanup().SaveTrashRule(ctx, "Line7", c.rule);
    if (!c.error.empty()) {
      ASSERT_FALSE(saved) << c.rule.scope;
      EXPECT_EQ(saved.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(saved) << saved.error().Text();
    EXPECT_EQ(saved->action, c.action);
    EXPECT_EQ(saved->target, c.target);
    EXPECT_EQ(saved->scope, c.scope);
    EXPECT_EQ(saved->project_id, "p1");
    EXPECT_FALSE(saved->id.empty());
  }
  // Three of the eight cases are valid, so a count of three shows that the five refused ones left
  // no row.
  EXPECT_THAT(*app.Cleanup().ListTrashRules(ctx, "Line7"), SizeIs(3));

  // An id that is not in the store is refused rather than used for a new rule, while an id of
  // spaces counts as none and adds one.
  domain::TrashRule ghost = Rule("delete", "any", "*.x");
  ghost.id = "ghost";
  auto refused = app.Cleanup().SaveTrashRule(ctx, "Line7", ghost);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "trash: правило \"ghost\" не найдено");
  ghost.id = "   ";
  ASSERT_TRUE(app.Cleanup().SaveTrashRule(ctx, "Line7", ghost));

  // An update keeps the id and the creation time.
  auto first = (*app.Cleanup().ListTrashRules(ctx, "Line7"))[0];
  domain::TrashRule edit = first;
  edit.pattern = "*.new";
  edit.enabled = false;
  auto updated = app.Cleanup().SaveTrashRule(ctx, "Line7", edit);
  ASSERT_TRUE(updated) << updated.error().Text();
  EXPECT_EQ(updated->id, first.id);
  EXPECT_EQ(updated->created_at, first.created_at);
  ASSERT_TRUE(app.Cleanup().DeleteTrashRule(ctx, "Line7", first.id));
  // The second delete of the same id must report an error, so a delete that finds nothing is not
  // silently accepted.
  auto missing = app.Cleanup().DeleteTrashRule(ctx, "Line7", first.id);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "правило мусора не найдено");
  auto noProject = app.Cleanup().ListTrashRules(ctx, "nope");
  ASSERT_FALSE(noProject);
  EXPECT_EQ(noProject.error().Text(), "проект \"nope\" не найден");
}

// Expects higher priority first, ignore before delete within one priority, and stored rules before
// the masks added by WithLegacy.
TEST_F(TrashRules, RuleSetOrder) {
  int n = 0;
  // Each reading is one second later than the last, so the rules get distinct times and their
  // order cannot hang on a tie.
  app.Core().Clock = [&n] { return Time::FromUnix(1700000000 + ++n); };
  ASSERT_TRUE(app.Cleanup().SaveTrashRule(ctx, "Line7", Rule("delete", "any", "first-delete")));
  ASSERT_TRUE(app.Cleanup().SaveTrashRule(ctx, "Line7", Rule("ignore", "any", "second-ignore")));
  ASSERT_TRUE(app.Cleanup().SaveTrashRule(ctx, "Line7", Rule("delete", "any", "high", "", 5)));
  ASSERT_TRUE(app.Cleanup().SaveTrashRule(ctx, "Line7", Rule("delete", "any", "low", "", -1)));
  // Has the highest priority, 9, but is disabled: it is counted in the listing below and must be
  // missing from the rule set.
  ASSERT_TRUE(app.Cleanup().SaveTrashRule(ctx, "Line7", Rule("delete", "any", "off", "", 9, false)));
  EXPECT_THAT(*app.Cleanup().ListTrashRules(ctx, "Line7"), SizeIs(5));

  auto set = trashRuleSet(app.Core(), ctx, "p1");
  ASSERT_TRUE(set) << set.error().Text();
  // The added masks land among the priority 0 rules: "mask-ignore" follows "second-ignore",
  // "mask-delete" follows "first-delete", and "low" with -1 stays last.
  auto ext = set->WithLegacy({"mask-delete"}, {"mask-ignore"});
  ASSERT_TRUE(ext);
  std::vector<std::string> order;
  for (const auto& r : ext->Rules()) order.push_back(r.pattern);
  EXPECT_THAT(order, ElementsAre("high", "second-ignore", "mask-ignore", "first-delete", "mask-delete", "low"));
}

// Follows a template from name clean-up and saving to its use in trashPatterns and its deletion.
TEST_F(TrashRules, TemplatesListSaveAndPatterns) {
  auto list = app.Cleanup().ListTrashTemplates(ctx, "Line7");
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_THAT(*list, SizeIs(11));
  std::vector<std::string> ids;
  for (const auto& t : *list) {
    ids.push_back(t.id);
    EXPECT_TRUE(t.builtin);
  }
  // Pins the ids and their order; adding a built-in template means changing this list and the
  // totals of 11, 12, 13 and 10011 in these tests.
  EXPECT_THAT(ids, ElementsAre("temp", "backup", "logs", "cad-autocad", "cad-nanocad", "cad-revit", "cad-kompas",
                               "cad-solidworks", "cad-archicad", "cad-weintek", "tia-portal"));

  // Origin suffixes are cut from the end, two in a row when a space parts them, and the full-width
  // form as well. A name made of a suffix alone stays, as does one whose two suffixes touch.
  struct NameCase {
    std::string in, out;
  } names[] = {{"  Мой (свой) ", "Мой"},
               {"Мой (custom) (свой)", "Мой"},
               {"Мой（自定义）", "Мой"},
               {"(свой)", "(свой)"},
               {"Мой (свой)(свой)", "Мой (свой)(свой)"}};
  for (const auto& c : names) EXPECT_EQ(normalizeTrashTemplateName(c.in), c.out) << c.in;

  // One string may hold several masks parted by semicolons or commas. The blank part is dropped
  // and "*.TMP" repeats "*.tmp" in another case, so two masks remain.
  auto saved = app.Cleanup().SaveTrashTemplate(ctx, "Line7", "Сборка (свой)", {"*.tmp; ,*.bak,*.TMP"}, {});
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(saved->name, "Сборка");
  EXPECT_THAT(*saved->patterns, ElementsAre("*.tmp", "*.bak"));
  // The name matches the saved one apart from case, Cyrillic letters included, so the template is
  // replaced: same id, new spelling and new masks.
  auto again = app.Cleanup().SaveTrashTemplate(ctx, "Line7", "СБОРКА", {"*.obj"}, {"keep.obj"});
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->id, saved->id);
  EXPECT_EQ(again->name, "СБОРКА");
  auto all = app.Cleanup().ListTrashTemplates(ctx, "Line7");
  // Eleven built-in templates and one saved: the second save did not add another, and saved
  // templates come after the built-in ones.
  ASSERT_THAT(*all, SizeIs(12));
  EXPECT_THAT(*all->back().exclude, ElementsAre("keep.obj"));

  // The list " ; " is not empty as passed but holds no mask once split, so it is refused like a
  // missing one.
  struct Refusal {
    std::string name;
    std::vector<std::string> patterns, exclude;
    std::string error;
  } refusals[] = {{"   ", {"*.x"}, {}, "trash: не задано имя шаблона"},
                  {"N", {" ; "}, {}, "trash: не заданы шаблоны"},
                  {"N", {"a/b"}, {}, "маска \"a/b\" содержит разделитель пути"},
                  {"N", {"*.x"}, {".."}, "маска \"..\" недопустима"}};
  for (const auto& r : refusals) {
    auto st = app.Cleanup().SaveTrashTemplate(ctx, "Line7", r.name, r.patterns, r.exclude);
    ASSERT_FALSE(st) << r.name;
    EXPECT_EQ(st.error().Text(), r.error);
  }

  auto tia = trashPatterns(app.Core(), ctx, {"*.bak"}, "tia-portal", {});
  ASSERT_TRUE(tia);
  EXPECT_THAT(tia->first, ElementsAre("*.bak", "IM"));
  // Template ids are matched with case, unlike template names.
  auto caps = trashPatterns(app.Core(), ctx, {}, "TIA-PORTAL", {});
  ASSERT_FALSE(caps);
  EXPECT_EQ(caps.error().Text(), "неизвестный шаблон мусора \"TIA-PORTAL\"");
  // The same mask from the caller and from the template is kept twice; the saved keep mask comes
  // back in the second list.
  auto mine = trashPatterns(app.Core(), ctx, {"*.obj"}, saved->id, {});
  ASSERT_TRUE(mine);
  EXPECT_THAT(mine->first, ElementsAre("*.obj", "*.obj"));
  EXPECT_THAT(mine->second, ElementsAre("keep.obj"));

  ASSERT_TRUE(app.Cleanup().DeleteTrashTemplate(ctx, "Line7", saved->id));
  ASSERT_TRUE(app.Cleanup().DeleteTrashTemplate(ctx, "Line7", "temp"));  // a built-in id deletes nothing
  EXPECT_THAT(*app.Cleanup().ListTrashTemplates(ctx, "Line7"), SizeIs(11));
}

// Compares the exported bytes with a fixed text, then imports the file into a second store twice.
TEST_F(TrashRules, ExportBytesAndImportIntoAnotherCatalogue) {
  const fs::path empty = tmp / "empty.json";
  auto e = app.Cleanup().ExportTrashTemplatesFile(ctx, "Line7", empty.string());
  ASSERT_TRUE(e) << e.error().Text();
  // Without saved templates the file still has its schema and an empty list. Built-in templates
  // are not exported, and there is no newline at the end.
  EXPECT_EQ(testutil::ReadFile(empty), "{\n  \"schema\": \"zandoric.trash-templates/1\",\n  \"templates\": []\n}");

  ASSERT_TRUE(app.Cleanup().SaveTrashTemplate(ctx, "Line7", "b<&>", {"*.tmp"}, {"keep.tmp"}));
  ASSERT_TRUE(app.Cleanup().SaveTrashTemplate(ctx, "Line7", "A", {"*.bak", "*.old"}, {}));
  const fs::path file = tmp / "out" / "templates.json";
  fs::create_directories(file.parent_path());
  // A leftover from an interrupted export must neither block the new one nor remain after it.
  testutil::WriteFile(file.string() + ".part", "stale leftover");
  auto doc = app.Cleanup().ExportTrashTemplatesFile(ctx, "Line7", file.string());
  ASSERT_TRUE(doc) << doc.error().Text();
  // The first entry has no "exclude" key because its list is empty.
  const std::string golden =
      "{\n"
      "  \"schema\": \"zandoric.trash-templates/1\",\n"
      "  \"templates\": [\n"
      "    {\n"
      "      \"name\": \"A\",\n"
      "      \"patterns\": [\n"
      "        \"*.bak\",\n"
      "        \"*.old\"\n"
      "      ]\n"
      "    },\n"
      "    {\n"
      "      \"name\": \"b\\u003c\\u0026\\u003e\",\n"
      "      \"patterns\": [\n"
      "        \"*.tmp\"\n"
      "      ],\n"
      "      \"exclude\": [\n"
      "        \"keep.tmp\"\n"
      "      ]\n"
      "    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(testutil::ReadFile(file), golden);
  EXPECT_FALSE(fs::exists(file.string() + ".part"));
  // An independent parser confirms that the output is valid JSON, which a comparison with the
  // golden text alone would not.
  auto tool = testutil::RunProcess({"python3", "-m", "json.tool", file.string()});
  EXPECT_EQ(tool.exit_code, 0) << tool.stderr;

  // Another machine's catalogue imports the file, and a second import adds nothing.
  testutil::TempDir other;
  auto s = store::Store::Open(ctx, other / "b.db");
  ASSERT_TRUE(s);
  App b(*s->get());
  // Must equal the machine id given to CreateProject below, which ties the project's folder to
  // this machine.
  b.Core().MachineID = "m2";
  b.Core().Logger = Logger::Discard();
  domain::Project p;
  p.id = "q1";
  p.title = "Q";
  ASSERT_TRUE((*s)->CreateProject(ctx, p, {"q1", "m2", (other / "Q").string(), true, Time::Now()}, {}, {}));
  auto [first, st1] = b.Cleanup().ImportTrashTemplatesFile(ctx, "Q", file.string());
  ASSERT_TRUE(st1) << st1.error().Text();
  EXPECT_THAT(first.imported, ElementsAre("A", "b<&>"));
  // Empty lists are written differently: "skipped" loses its key, while "imported" stays as null,
  // as the second import shows.
  EXPECT_FALSE(ToJson(first).contains("skipped"));
  auto [second, st2] = b.Cleanup().ImportTrashTemplatesFile(ctx, "Q", file.string());
  ASSERT_TRUE(st2) << st2.error().Text();
  EXPECT_THAT(second.imported, IsEmpty());
  EXPECT_TRUE(ToJson(second)["imported"].is_null());
  EXPECT_THAT(second.skipped, ElementsAre("A", "b<&>"));
  auto listed = b.Cleanup().ListTrashTemplates(ctx, "Q");
  // Eleven built-in and two imported templates; the last one still has its keep mask, so excludes
  // survive the round trip.
  ASSERT_THAT(*listed, SizeIs(13));
  EXPECT_THAT(*listed->back().exclude, ElementsAre("keep.tmp"));
  ASSERT_TRUE((*s)->Close());
}

// Checks that a refused import adds nothing, along with the limits on count and size and the kinds
// of path that are turned away.
TEST_F(TrashRules, ImportRefusals) {
  // Writes a file into the test's directory and returns its path; a repeated name replaces the
  // earlier content.
  auto write = [&](const std::string& name, const std::string& text) {
    testutil::WriteFile(tmp / name, text);
    return (tmp / name).string();
  };
  // Keys in odd case and the unknown key "extra" are accepted: the error is about the third entry,
  // not the schema or the second one. Entries are numbered from one in messages.
  const std::string partial = write("partial.json", R"J({"SCHEMA":"zandoric.trash-templates/1","Templates":[
      {"name":"Логи","patterns":["*.log"]},
      {"NAME":"logs (custom)","PATTERNS":["*.log;*.txt"],"extra":1},
      {"name":"Three","patterns":[]},
      {"name":"Four","patterns":["*.x"]}]})J");
  auto [rep, st] = app.Cleanup().ImportTrashTemplatesFile(ctx, "Line7", partial);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "trash: шаблон 3: не заданы patterns");
  // All or nothing: the good entries before the bad one are not imported either.
  EXPECT_THAT(rep.imported, IsEmpty());
  EXPECT_THAT(*app.Cleanup().ListTrashTemplates(ctx, "Line7"), SizeIs(11));

  // At most 10,000 templates a file, imported in one transaction.
  auto many = [&](int n) {
    std::string text = R"J({"schema":"zandoric.trash-templates/1","templates":[)J";
    for (int i = 0; i < n; ++i) text += fmt::format(R"J({}{{"name":"t{}","patterns":["*.t{}"]}})J", i ? "," : "", i, i);
    return write("many.json", text + "]}");
  };
  // One above the limit, so the pair of calls pins the boundary: 10001 is refused as a whole and
  // 10000 goes through.
  auto [over, stOver] = app.Cleanup().ImportTrashTemplatesFile(ctx, "Line7", many(10001));
  ASSERT_FALSE(stOver);
  EXPECT_EQ(stOver.error().Text(), "trash: чтение шаблонов: слишком много шаблонов (10001)");
  EXPECT_THAT(*app.Cleanup().ListTrashTemplates(ctx, "Line7"), SizeIs(11));
  auto [all, stAll] = app.Cleanup().ImportTrashTemplatesFile(ctx, "Line7", many(10000));
  ASSERT_TRUE(stAll) << stAll.error().Text();
  EXPECT_THAT(all.imported, SizeIs(10000));
  // The 10000 imported templates and the 11 built-in ones.
  EXPECT_THAT(*app.Cleanup().ListTrashTemplates(ctx, "Line7"), SizeIs(10011));

  // Where the expected text ends in a colon, further detail follows that is not pinned here, so
  // the check below compares the beginning only. The first row shows that the schema value is
  // matched with case, although the keys are not.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"J({"schema":"Zandoric.Trash-Templates/1","templates":[{"name":"x","patterns":["*.x"]}]})J",
       "trash: неизвестная схема \"Zandoric.Trash-Templates/1\""},
      {R"J({"templates":[{"name":"x","patterns":["*.x"]}]})J", "trash: неизвестная схема \"\""},
      {R"J({"schema":"zandoric.trash-templates/1","templates":[]})J", "trash: в файле нет шаблонов"},
      {R"J({"schema":"zandoric.trash-templates/1","templates":"all"})J", "trash: чтение шаблонов: "},
      {R"J({"schema":"zandoric.trash-templates/1","templates":[{"name":"x","patterns":[1]}]})J",
       "trash: чтение шаблонов: "},
      {R"J({"schema":"zandoric.trash-templates/1","templates":[{"name":"x","patterns":"*.x"}]})J",
       "trash: чтение шаблонов: "},
      {R"J({"schema":"zandoric.trash-templates/1","templates":[7]})J", "trash: чтение шаблонов: "},
      {R"J([1,2])J", "trash: чтение шаблонов: "},
      {R"J({"schema":)J", "trash: чтение шаблонов: "},
      {R"J({"schema":"zandoric.trash-templates/1","templates":[{"name":"x","patterns":["a\\b"]}]})J",
       "trash: шаблон 1: маска \"a\\\\b\" содержит разделитель пути"},
  };
  for (const auto& c : cases) {
    auto [r, s2] = app.Cleanup().ImportTrashTemplatesFile(ctx, "Line7", write("case.json", c.text));
    ASSERT_FALSE(s2) << c.text;
    EXPECT_THAT(s2.error().Text(), ::testing::StartsWith(c.error)) << c.text;
    EXPECT_THAT(r.imported, IsEmpty());
  }

  // 5 << 20 is 5242880 bytes, above the limit of 4 MiB, or 4194304. The file holds only spaces, so
  // the expected message shows that size is judged before the content is parsed.
  const std::string big = write("big.json", std::string(5 << 20, ' '));
  auto [r5, st5] = app.Cleanup().ImportTrashTemplatesFile(ctx, "Line7", big);
  ASSERT_FALSE(st5);
  EXPECT_EQ(st5.error().Text(), "trash: чтение шаблонов: файл больше 4 МиБ");
  // The link points to a file that the import could read above, so the refusal is due to the link
  // itself.
  fs::create_symlink(partial, tmp / "link.json");
  auto [rl, stl] = app.Cleanup().ImportTrashTemplatesFile(ctx, "Line7", (tmp / "link.json").string());
  ASSERT_FALSE(stl);
  EXPECT_THAT(stl.error().Text(), HasSubstr("не обычный файл"));
  // A path of spaces counts as no path, for import and export alike.
  auto [rb, stb] = app.Cleanup().ImportTrashTemplatesFile(ctx, "Line7", " ");
  ASSERT_FALSE(stb);
  EXPECT_EQ(stb.error().Text(), "trash: не задан путь импорта");
  auto ex = app.Cleanup().ExportTrashTemplatesFile(ctx, "Line7", "  ");
  ASSERT_FALSE(ex);
  EXPECT_EQ(ex.error().Text(), "trash: не задан путь экспорта");
}

}  // namespace
}  // namespace zandoric::app
