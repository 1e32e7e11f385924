/*
 * Holds the JSON text of the domain records fixed, member by member, and checks that reading the
 * text back gives an equal record. The builders near the top make records with chosen members
 * filled, left default or present but empty. Cases() pairs records with their exact expected text,
 * and the first test runs both checks on each pair. The remaining tests take hand-written JSON
 * instead, because golden text made by the writer can't show how the reader treats reordered keys,
 * nulls, wrong types or numbers at the edge of their range.
 */
#include "domain/records.h"
#include "base/json.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zandoric::domain {
namespace {

// The two times differ in their fractions on purpose: 120000000 ns must print as .12 with trailing
// zeros dropped, while 5 ns needs all nine digits. A writer that rounded to milli- or microseconds
// would fail on kT2.
const Time kT1 = Time::FromUnix(1714557600, 120000000);  // 2024-05-01T10:00:00.12Z
const Time kT2 = Time::FromUnix(1714561200, 5);          // 2024-05-01T11:00:00.000000005Z
// The text a default-constructed Time is written as. It is spliced into the expected strings
// wherever a record's time was left unset, since a plain Time member is not left out when zero.
constexpr const char* kZ = "0001-01-01T00:00:00Z";

// One row of the golden table. The two closures hide the record type, so rows for different
// structs can sit in one vector and be run by one loop.
struct GoldenCase {
  std::string name;
  std::function<std::string()> write;
  std::function<bool()> round_trip;
  std::string want;
};

// Builds a row from a record and its expected text. Both lambdas capture their own copy of the
// record, so the row stays valid after this call returns and can be moved about freely.
template <class R>
GoldenCase Golden(std::string name, R v, std::string want) {
  // ToJson is found by overload on R, so a new record type needs its overload pair declared in
  // records.h before it can be used here.
  return GoldenCase{std::move(name), [v] { return ToJson(v).dump(); },
                    [v] {
                      // Goes through text rather than handing the Json value straight back, so
                      // escaping and number formatting are covered by the round trip too. The
                      // comparison uses the record's defaulted operator==, which takes in every
                      // member.
                      auto back = FromJson<R>(Json::parse(ToJson(v).dump()));
                      return back.has_value() && *back == v;
                    },
                    std::move(want)};
}

// Fills every member with a non-empty value, so that no omitempty member drops out of the text. A
// member added to Project should be set here as well, or its filled form goes untested.
Project FullProject() {
  Project p;
  p.id = "p1";
  p.title = "Насос";
  p.alias = "pump";
  p.status = "act";
  p.hub_path = "/hub/p1";
  p.folder_profile = "generic";
  p.archive_name_mode = "workspace_folder";
  p.archive_level = "max";
  // 2^32, one more than an unsigned 32-bit integer holds. Cut to 32 bits it would become 0, and
  // the member would then vanish from the text as empty.
  p.archive_part_size = 4294967296;
  p.archive_out_dir = "/out";
  p.workspace_warning = "w";
  p.workspace_warning_name = "ws";
  // Positional: enabled, keep, days. Keep and days have the same type, so the differing 3 and 30
  // are what would expose a swap.
  p.hub_retention = {true, 3, 30};
  p.pinboard_id = "pb";
  p.pintable_id = "pintable-default";
  p.sort_order = 7;
  p.created_at = kT1;
  p.updated_at = kT2;
  return p;
}

// A window with every member set, including both kinds of view container.
// NullAndEmptyListsReadBackDistinct also starts from it, to see which members a partial document
// leaves alone.
WindowState FullWindow() {
  WindowState w;
  w.project_id = "p1";
  w.machine_id = "m1";
  // The negative left edge checks that bounds are signed.
  w.bounds = {-8, 0, 1920, 1040};
  // The empty string is a real tab entry and must survive as "" in the array; it is not the same
  // as an empty list. The second tab brings non-ASCII text, which is expected unescaped.
  w.tabs = StringList{"", "docs/спецификация"};
  w.active_tab = 1;
  // The first view has two columns and a sort, the second has neither. So one array shows both
  // forms: the second is written as just {"mode":4,"icon_size":16}.
  w.views = std::vector<WindowView>{
      {1, 48, {{"System.ItemNameDisplay", 320}, {"System.Size", 90}}, {{"System.Size", true}}}, {4, 16, {}, {}}};
  // Inserted before "build" although it sorts after it. The expected text has "build" first,
  // because std::map iterates in key order and not in insertion order.
  w.path_views["docs/спецификация"] = {2, 32, {}, {{"System.DateModified", false}}};
  w.path_views["build"] = {3, 96, {{"System.ItemNameDisplay", 200}}, {}};
  w.restore_on_start = true;
  w.closed_at = kT2;
  return w;
}

// Sets only the id and the markers, so the two rows that use it differ in nothing else that
// matters: one passes std::nullopt, the other an empty list.
ProjectFolder Folder(std::string id, OptionalList markers) {
  ProjectFolder f;
  f.id = std::move(id);
  f.markers = std::move(markers);
  return f;
}

// Leaves tabs, views, path_views and closed_at at their defaults, which gives two nulls and two
// missing members in the text.
WindowState OpenWindow() {
  WindowState w;
  w.project_id = "p1";
  w.bounds = {120, 120, 1120, 780};
  return w;
}

// Everything here is present but empty. Closed_at holds a zero Time, which is still a value:
// omission depends on the optional being unset, not on the time being zero.
WindowState EmptyListsWindow() {
  WindowState w;
  w.tabs = StringList{};
  w.views = std::vector<WindowView>{};
  w.closed_at = Time{};
  return w;
}

// The rows fill most records by position, so the order of members in records.h matters here.
// Swapping two neighbours of the same type still compiles, and then only the expected text shows
// the change. The texts are compared as strings, so key order and the absence of spaces are part
// of what is fixed.
std::vector<GoldenCase> Cases() {
  std::vector<GoldenCase> c;
  c.push_back(Golden("Project", FullProject(),
                     R"({"id":"p1","title":"Насос","alias":"pump","status":"act","hub_path":"/hub/p1",)"
                     R"("folder_profile":"generic","archive_name_mode":"workspace_folder","archive_level":"max",)"
                     R"("archive_part_size":4294967296,"archive_out_dir":"/out","workspace_warning":"w",)"
                     R"("workspace_warning_name":"ws","hub_retention":{"enabled":true,"keep":3,"days":30},)"
                     R"("pinboard_id":"pb","pintable_id":"pintable-default","sort_order":7,)"
                     R"("created_at":"2024-05-01T10:00:00.12Z","updated_at":"2024-05-01T11:00:00.000000005Z"})"));
  // Empty omitempty members are left out; the others are written even when empty.
  c.push_back(Golden(
      "Project/empty", Project{},
      std::string(R"({"id":"","title":"","alias":"","status":"","hub_path":"","folder_profile":"",)"
                  R"("archive_name_mode":"","archive_out_dir":"","hub_retention":{"enabled":false,"keep":0,"days":0},)"
                  R"("pinboard_id":"","pintable_id":"","sort_order":0,"created_at":")") +
          kZ + R"(","updated_at":")" + kZ + R"("})"));
  // The path mixes ASCII and Cyrillic; the slash and the letters are expected as they are, with no
  // escapes.
  c.push_back(Golden("ProjectLocation", ProjectLocation{"p1", "m1", "/w/Насос", true, kT1},
                     R"({"project_id":"p1","machine_id":"m1","path":"/w/Насос","is_primary":true,)"
                     R"("last_seen":"2024-05-01T10:00:00.12Z"})"));
  c.push_back(Golden("ProjectFolder",
                     ProjectFolder{"f1", "p1", "PROJ_A_v2", "A", "v2", "active", StringList{"kicad", "git"}, true, kT1},
                     R"({"id":"f1","project_id":"p1","rel_path":"PROJ_A_v2","name":"A","version":"v2",)"
                     R"("state":"active","markers":["kicad","git"],"archive_selected":true,)"
                     R"("last_seen":"2024-05-01T10:00:00.12Z"})"));
  // Pairs with the next row: an absent list is written as null and an empty one as [], and the
  // round trip must keep them apart, since std::optional compares the two as unequal.
  c.push_back(Golden("ProjectFolder/null markers", Folder("f2", std::nullopt),
                     std::string(R"({"id":"f2","project_id":"","rel_path":"","name":"","version":"","state":"",)"
                                 R"("markers":null,"archive_selected":false,"last_seen":")") +
                         kZ + R"("})"));
  c.push_back(Golden("ProjectFolder/empty markers", Folder("f3", StringList{}),
                     std::string(R"({"id":"f3","project_id":"","rel_path":"","name":"","version":"","state":"",)"
                                 R"("markers":[],"archive_selected":false,"last_seen":")") +
                         kZ + R"("})"));
  // The key is "order", after the member, not the column name ord given in records.h.
  c.push_back(Golden("LayoutEntry", LayoutEntry{42, "p1", "project", "PROJ_*", "PROJ_A", "Проект", 2, true},
                     R"({"id":42,"project_id":"p1","role":"project","pattern":"PROJ_*","rel_path":"PROJ_A",)"
                     R"("label":"Проект","order":2,"visible":true})"));
  c.push_back(Golden(
      "WindowState", FullWindow(),
      R"({"project_id":"p1","machine_id":"m1","bounds":[-8,0,1920,1040],)"
      R"("tabs":["","docs/спецификация"],"active_tab":1,"views":[)"
      R"({"mode":1,"icon_size":48,"columns":[{"id":"System.ItemNameDisplay","width":320},)"
      R"({"id":"System.Size","width":90}],"sort":[{"id":"System.Size","descending":true}]},)"
      R"({"mode":4,"icon_size":16}],"path_views":{)"
      R"("build":{"mode":3,"icon_size":96,"columns":[{"id":"System.ItemNameDisplay","width":200}]},)"
      R"("docs/спецификация":{"mode":2,"icon_size":32,"sort":[{"id":"System.DateModified","descending":false}]}},)"
      R"("restore_on_start":true,"closed_at":"2024-05-01T11:00:00.000000005Z"})"));
  // Never closed: no closed_at; no path views: no path_views; absent lists are null.
  c.push_back(Golden("WindowState/open", OpenWindow(),
                     R"({"project_id":"p1","machine_id":"","bounds":[120,120,1120,780],"tabs":null,)"
                     R"("active_tab":0,"views":null,"restore_on_start":false})"));
  // Path_views is a plain map, so unlike tabs and views it has no present-but-empty form and is
  // left out here too.
  c.push_back(Golden("WindowState/empty lists", EmptyListsWindow(),
                     std::string(R"({"project_id":"","machine_id":"","bounds":[0,0,0,0],"tabs":[],)"
                                 R"("active_tab":0,"views":[],"restore_on_start":false,"closed_at":")") +
                         kZ + R"("})"));
  // Shows the three states of an optional list in one record: filled, empty and absent, written as
  // an array, [] and null.
  c.push_back(Golden("ProjectPolicy", ProjectPolicy{StringList{"*.bak"}, StringList{}, std::nullopt, kT1},
                     R"({"trash_patterns":["*.bak"],"trash_exclude":[],"ignore_patterns":null,)"
                     R"("updated_at":"2024-05-01T10:00:00.12Z"})"));
  // Has long runs of string members, so the values are kept distinct to show which one went where.
  // The empty error is still written, as it isn't an omitempty member.
  c.push_back(Golden("ArchiveRun",
                     ArchiveRun{"r1", "p1", "f1", "b1", "ok", "normal", "/o/a.zip", "/o/a.json", 1234, "ab12", 10, 1,
                                kT1, "заметка", "", "pending", "/w/_Zandoric_quarantine/r1"},
                     R"({"id":"r1","project_id":"p1","project_folder_id":"f1","batch_id":"b1","status":"ok",)"
                     R"("level":"normal","archive_path":"/o/a.zip","manifest_path":"/o/a.json","size_bytes":1234,)"
                     R"("sha256":"ab12","files":10,"parts":1,"created_at":"2024-05-01T10:00:00.12Z",)"
                     R"("note":"заметка","error":"","trash_status":"pending",)"
                     R"("trash_path":"/w/_Zandoric_quarantine/r1"})"));
  // An empty storage_id is written as "" rather than left out or turned into null.
  c.push_back(Golden("ArchiveCopy", ArchiveCopy{"c1", "r1", "", "/d", "failed", 3, 99, "нет места", 2, kT1, kT2},
                     R"({"id":"c1","run_id":"r1","storage_id":"","dest":"/d","status":"failed","files":3,)"
                     R"("size_bytes":99,"error":"нет места","attempts":2,"created_at":"2024-05-01T10:00:00.12Z",)"
                     R"("updated_at":"2024-05-01T11:00:00.000000005Z"})"));
  c.push_back(
      Golden("HubStage", HubStage{"r1", "m2", "s1", kT1},
             R"({"run_id":"r1","target_machine":"m2","storage_id":"s1","created_at":"2024-05-01T10:00:00.12Z"})"));
  // Never checked: the zero time is written as a time, not as "".
  c.push_back(Golden("Storage",
                     Storage{"s1", "p1", "NAS", "/mnt/nas", "network", true, false, false, kT1, kT2, Time{}, "", 0, 0},
                     std::string(R"({"id":"s1","project_id":"p1","label":"NAS","path":"/mnt/nas","kind":"network",)"
                                 R"("enabled":true,"copy_enabled":false,"created_at":"2024-05-01T10:00:00.12Z",)"
                                 R"("updated_at":"2024-05-01T11:00:00.000000005Z","last_checked_at":")") +
                         kZ + R"(","last_error":"","last_our_archives":0,"last_mismatched":0})"));
  // The counterpart of the row above: copy_locked is true here and appears after copy_enabled,
  // while there it was false and its key was missing.
  c.push_back(Golden("Storage/locked",
                     Storage{"s2", "p1", "", "/o", "local", true, true, true, kT1, kT1, kT2, "e", 4, 1},
                     R"({"id":"s2","project_id":"p1","label":"","path":"/o","kind":"local","enabled":true,)"
                     R"("copy_enabled":true,"copy_locked":true,"created_at":"2024-05-01T10:00:00.12Z",)"
                     R"("updated_at":"2024-05-01T10:00:00.12Z","last_checked_at":"2024-05-01T11:00:00.000000005Z",)"
                     R"("last_error":"e","last_our_archives":4,"last_mismatched":1})"));
  c.push_back(Golden("StorageArchive", StorageArchive{"r1", "a.zip", "p/a.zip", kT1, 5, 2, 77, kT2},
                     R"({"run_id":"r1","name":"a.zip","rel_path":"p/a.zip","created_at":"2024-05-01T10:00:00.12Z",)"
                     R"("files":5,"parts":2,"size_bytes":77,"seen_at":"2024-05-01T11:00:00.000000005Z"})"));
  // Builtin has no column but is still part of the JSON. This row writes it as true and the
  // TrashRule row as false, so it is not dropped when false, unlike copy_locked.
  c.push_back(Golden("TrashTemplate",
                     TrashTemplate{"t1", "KiCad", StringList{"*-bak", "fp-info-cache"}, std::nullopt, true, kT1, kT2},
                     R"({"id":"t1","name":"KiCad","patterns":["*-bak","fp-info-cache"],"exclude":null,)"
                     R"("builtin":true,"created_at":"2024-05-01T10:00:00.12Z",)"
                     R"("updated_at":"2024-05-01T11:00:00.000000005Z"})"));
  c.push_back(Golden("TrashRule",
                     TrashRule{"tr1", "p1", "delete", "dir", "build", "sub", "*.kicad_pro", 5, true, false, kT1, kT2},
                     R"({"id":"tr1","project_id":"p1","action":"delete","target":"dir","pattern":"build",)"
                     R"("scope":"sub","neighbor":"*.kicad_pro","priority":5,"enabled":true,"builtin":false,)"
                     R"("created_at":"2024-05-01T10:00:00.12Z","updated_at":"2024-05-01T11:00:00.000000005Z"})"));
  c.push_back(Golden("Binder", Binder{"binder-default", "Главная", "", 0, kT1, kT2},
                     R"({"id":"binder-default","name":"Главная","comment":"","sort_order":0,)"
                     R"("created_at":"2024-05-01T10:00:00.12Z","updated_at":"2024-05-01T11:00:00.000000005Z"})"));
  c.push_back(Golden("Pintable", Pintable{"pt", "binder-default", "Стол", "c", 1, kT1, kT2},
                     R"({"id":"pt","binder_id":"binder-default","name":"Стол","comment":"c","sort_order":1,)"
                     R"("created_at":"2024-05-01T10:00:00.12Z","updated_at":"2024-05-01T11:00:00.000000005Z"})"));
  // A negative sort_order is kept as it is.
  c.push_back(Golden("Pinboard", Pinboard{"pb", "pt", "Группа", "", -1, kT1, kT2},
                     R"({"id":"pb","pintable_id":"pt","name":"Группа","comment":"","sort_order":-1,)"
                     R"("created_at":"2024-05-01T10:00:00.12Z","updated_at":"2024-05-01T11:00:00.000000005Z"})"));
  c.push_back(Golden("Session", Session{"se", "утро", kT1, true},
                     R"({"id":"se","label":"утро","created_at":"2024-05-01T10:00:00.12Z","pinned":true})"));
  // Four different numbers fix the array order as left, top, right, bottom.
  c.push_back(
      Golden("SessionWindow", SessionWindow{"se", "p1", 3, {1, 2, 3, 4}, std::nullopt, 0},
             R"({"session_id":"se","project_id":"p1","sort_order":3,"bounds":[1,2,3,4],"tabs":null,"active_tab":0})"));
  c.push_back(Golden("Environment", Environment{"m1", "ws-01", "Рабочая", "", kT1, kT2},
                     R"({"id":"m1","hostname":"ws-01","display_name":"Рабочая","hardware_hash":"",)"
                     R"("created_at":"2024-05-01T10:00:00.12Z","last_seen_at":"2024-05-01T11:00:00.000000005Z"})"));
  // Sources is one string with its names already joined, so the text holds "NAS, USB" and not an
  // array.
  c.push_back(Golden("PendingReceive",
                     PendingReceive{"q1", "p1", "r1", "a.zip", "/in", "NAS, USB", "running", 1, "", kT1, kT2},
                     R"({"id":"q1","project_id":"p1","run_id":"r1","name":"a.zip","folder":"/in",)"
                     R"("sources":"NAS, USB","status":"running","attempts":1,"error":"",)"
                     R"("created_at":"2024-05-01T10:00:00.12Z","updated_at":"2024-05-01T11:00:00.000000005Z"})"));
  return c;
}

// Compares the text before the round trip, because a writer and a reader that share the same wrong
// key would still round-trip without loss.
TEST(RecordsJson, GoldenAndRoundTrip) {
  for (const GoldenCase& c : Cases()) {
    // The rows share the same two assertions, so the row's name is needed to tell which one
    // failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.write(), c.want);
    EXPECT_TRUE(c.round_trip());
  }
}

// Reads a document laid out differently from what ToJson writes, then checks that one pass through
// the record brings it to the fixed form and that further passes change nothing.
TEST(RecordsJson, WindowStateRoundTripWithPathViews) {
  // A document as the page sends it: keys out of order, an unknown key, a non-ASCII path.
  const char* text = R"({"closed_at":"2024-05-01T13:00:00+03:00","extra":{"x":1},
    "path_views":{"zeta":{"mode":1,"icon_size":16},
                  "альфа/б":{"mode":2,"icon_size":32,"columns":[{"id":"c","width":5}],
                             "sort":[{"id":"c","descending":true}]}},
    "project_id":"p","machine_id":"m","bounds":[10,20,30,40],"tabs":["альфа/б"],
    "active_tab":0,"views":[{"mode":2,"icon_size":32,"columns":null}],"restore_on_start":true})";
  auto w = FromJson<WindowState>(Json::parse(text));
  ASSERT_TRUE(w.has_value()) << w.error().Text();
  EXPECT_EQ(w->bounds, (Bounds{10, 20, 30, 40}));
  ASSERT_EQ(w->path_views.size(), 2u);
  EXPECT_EQ(w->path_views.at("альфа/б").columns, (std::vector<WindowColumn>{{"c", 5}}));
  EXPECT_EQ(w->path_views.at("альфа/б").sort, (std::vector<WindowSort>{{"c", true}}));
  ASSERT_TRUE(w->closed_at.has_value());
  // 13:00 at +03:00 is 10:00 UTC, or 1714557600. Only the instant is kept: the offset is lost and
  // the time is written back with Z.
  EXPECT_EQ(*w->closed_at, Time::FromUnix(1714557600));
  ASSERT_TRUE(w->views.has_value());
  // Null for the view's columns reads as an empty vector. Being omitempty, the key then disappears
  // from the text written below.
  EXPECT_TRUE((*w->views)[0].columns.empty());

  // The unknown key is gone and members are back in declaration order. In path_views "zeta" comes
  // before the Cyrillic key because std::string compares bytes as unsigned: 0x7A is less than
  // 0xD0.
  const std::string once = ToJson(*w).dump();
  EXPECT_EQ(once, R"({"project_id":"p","machine_id":"m","bounds":[10,20,30,40],"tabs":["альфа/б"],)"
                  R"("active_tab":0,"views":[{"mode":2,"icon_size":32}],"path_views":{)"
                  R"("zeta":{"mode":1,"icon_size":16},"альфа/б":{"mode":2,"icon_size":32,)"
                  R"("columns":[{"id":"c","width":5}],"sort":[{"id":"c","descending":true}]}},)"
                  R"("restore_on_start":true,"closed_at":"2024-05-01T10:00:00Z"})");
  // Through the house text form, as the catalogue and the page see it.
  const std::string text2 = JsonCompact(ToJson(*w));
  // For this record the compact form and dump() must give the same bytes, so the golden texts
  // above also speak for what JsonCompact produces here.
  EXPECT_EQ(text2, once);
  auto parsed = JsonParse(text2);
  ASSERT_TRUE(parsed.has_value());
  auto again = FromJson<WindowState>(*parsed);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *w);
  EXPECT_EQ(ToJson(*again).dump(), once);
}

// First reads into fresh records, where null and a missing key give the same result, then into a
// filled one, where they differ.
TEST(RecordsJson, NullAndEmptyListsReadBackDistinct) {
  auto absent = FromJson<ProjectFolder>(Json::parse(R"({"markers":null})"));
  auto empty = FromJson<ProjectFolder>(Json::parse(R"({"markers":[]})"));
  // Absent only because a fresh record starts that way; the reader did not touch the member.
  auto missing = FromJson<ProjectFolder>(Json::parse(R"({})"));
  ASSERT_TRUE(absent && empty && missing);
  EXPECT_FALSE(absent->markers.has_value());
  ASSERT_TRUE(empty->markers.has_value());
  EXPECT_TRUE(empty->markers->empty());
  EXPECT_FALSE(missing->markers.has_value());

  // null clears what was there; an absent key leaves it.
  WindowState w = FullWindow();
  // The two-argument overload updates an existing record. The one-argument form would start from
  // an empty one and could not show that unnamed members are kept.
  ASSERT_TRUE(FromJson(Json::parse(R"({"tabs":null,"closed_at":null,"path_views":null})"), w));
  EXPECT_FALSE(w.tabs.has_value());
  EXPECT_FALSE(w.closed_at.has_value());
  EXPECT_TRUE(w.path_views.empty());
  // Views and bounds are not named in the document, so they must still hold what FullWindow gave
  // them.
  EXPECT_TRUE(w.views.has_value());
  EXPECT_EQ(w.bounds, FullWindow().bounds);
}

// The texts are all well-formed JSON, so parsing succeeds and the refusal has to come from
// FromJson, returned as an error value.
TEST(RecordsJson, BadInputIsAnErrorNotAnException) {
  struct Bad {
    const char* text;
    const char* why;
  };
  // Each row has one fault. 2147483648 and -2147483649 lie just one step outside int32, so a
  // reader that narrowed without checking would wrap them to the opposite end and accept them. The
  // later rows put the fault inside nested views and columns, to check that an inner error reaches
  // the caller.
  const Bad cases[] = {
      {R"([1,2,3])", "not an object"},
      {R"("x")", "not an object"},
      {R"({"bounds":[1,2,3]})", "three bounds"},
      {R"({"bounds":[1,2,3,4,5]})", "five bounds"},
      {R"({"bounds":[1,2,3,2147483648]})", "bound above int32"},
      {R"({"bounds":[-2147483649,2,3,4]})", "bound below int32"},
      {R"({"bounds":[1,2,3,4.5]})", "fractional bound"},
      {R"({"bounds":{"left":1}})", "bounds as object"},
      {R"({"tabs":"a"})", "tabs as text"},
      {R"({"tabs":[1]})", "tab as number"},
      {R"({"active_tab":"1"})", "index as text"},
      {R"({"restore_on_start":1})", "flag as number"},
      {R"({"views":{}})", "views as object"},
      {R"({"views":[1]})", "view as number"},
      {R"({"views":[{"columns":[{"width":"x"}]}]})", "column width as text"},
      {R"({"path_views":[]})", "path views as array"},
      {R"({"path_views":{"a":[]}})", "path view as array"},
      {R"({"closed_at":"yesterday"})", "bad time"},
      {R"({"closed_at":5})", "time as number"},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.why);
    auto r = FromJson<WindowState>(Json::parse(b.text));
    EXPECT_FALSE(r.has_value());
  }
  // The fault is in the inner "keep", yet the message must name the outer "hub_retention", so that
  // an error in a nested record can be traced to its place.
  auto p = FromJson<Project>(Json::parse(R"({"hub_retention":{"keep":"ten"}})"));
  ASSERT_FALSE(p.has_value());
  EXPECT_NE(p.error().Text().find("hub_retention"), std::string::npos) << p.error().Text();
  // Digits in quotes are not converted to a number.
  EXPECT_FALSE(FromJson<Project>(Json::parse(R"({"archive_part_size":"1"})")).has_value());
}

// The accepting side of the range rows above: the smallest and largest int32 must pass, so the
// range check has to include both ends. Reading through SessionWindow and writing Bounds alone
// covers the nested and the direct form.
TEST(RecordsJson, BoundsKeepInt32Extremes) {
  auto b = FromJson<SessionWindow>(Json::parse(R"({"bounds":[-2147483648,0,2147483647,-1]})"));
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->bounds, (Bounds{INT32_MIN, 0, INT32_MAX, -1}));
  EXPECT_EQ(ToJson(b->bounds).dump(), "[-2147483648,0,2147483647,-1]");
}

}  // namespace
}  // namespace zandoric::domain
