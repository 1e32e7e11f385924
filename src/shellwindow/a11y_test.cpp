/*
 * Checks how the window's chrome is presented to assistive technology and driven from the
 * keyboard. Most tests open a fixture window, build the chrome's inputs with inputs(), and compare
 * the list AccessibleElements returns. An element's id is its place in that list counted from 1,
 * and 0 stands for the window itself, so ids shift as elements come and go while keys stay with
 * their element. The last test drives ChromeFocusMode alone, which is told the list's length
 * rather than given the list.
 */
#include "shellwindow/a11y.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shellwindow/testutil/window_fixture.h"
#include "shellwindow/window.h"

namespace zandoric::shellwindow {
namespace {

using testlib::WindowFixture;
using A11yTest = WindowFixture;
using Key = ChromeFocusMode::Key;

// The tab count is read from w at the call, so inputs have to be built again after a tab closes.
// The chip rectangles are taken as given, not computed by LayoutChips, and the clip is the whole
// chips area.
ChromeInputs inputs(const Window& w, int32_t width, std::vector<ChipInput> chips = {}) {
  ChromeInputs in;
  in.metrics = ComputeChromeMetrics(0, 0, width, 700, static_cast<int64_t>(w.tabs.size()), 1.0);
  in.chips = std::move(chips);
  for (const ChipInput& c : in.chips) in.chipsLayout.chipRects.push_back(c.rect);
  in.chipsLayout.clip = in.metrics.chips;
  return in;
}

std::vector<std::string> names(const std::vector<AccessibleElement>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.name);
  return out;
}

// A file operation's progress line brings its cancel control, last, so the other elements
// keep their ids; the next status takes it away, and a point on it is the control.
TEST_F(A11yTest, TheCancelControlOfAProgressLineComesLastAndGoesWithTheLine) {
  Window& win = Open(BaseOptions());
  ChromeInputs in = inputs(win, 1100);
  // Cyrillic takes two bytes a letter.
  const auto width = [](const std::string& t) { return static_cast<int32_t>(t.size()) * 4; };
  FitStatusButtons(in.metrics, 1.0, win.texts(), width, {});
  ASSERT_TRUE(in.metrics.showProjectRoot);
  const size_t before = AccessibleElements(win, in).size();
  int cancels = 0;
  win.SetProgress("Копирование «big» — 1 МБ из 3 МБ · Esc — отмена", [&] { ++cancels; });
  // Has to follow SetProgress: the placing depends on whether the window has an operation to
  // cancel at this moment, and it writes the rectangle into the metrics the list is then built
  // from.
  PlaceStatusCancel(in.metrics, 1.0, win.OperationCancellable(), win.texts().OpCancel, width);
  const auto list = AccessibleElements(win, in);
  ASSERT_EQ(list.size(), before + 1);
  EXPECT_EQ(list.back().name, "Отменить");
  EXPECT_EQ(list.back().key.kind, ElementKind::kCancelOperation);
  EXPECT_EQ(list.back().rect, in.metrics.statusCancel);
  ASSERT_GT(in.metrics.statusCancel.Width(), 0);
  const Rect& c = in.metrics.statusCancel;
  EXPECT_EQ(ElementAtPoint(list, in, (c.left + c.right) / 2, (c.top + c.bottom) / 2),
            static_cast<int64_t>(list.size()));
  win.CancelOperation();
  EXPECT_EQ(cancels, 1);
  win.SetAction("Отменено: big");
  EXPECT_FALSE(win.OperationCancellable());
  win.CancelOperation();
  EXPECT_EQ(cancels, 1);
  // The metrics still hold the old cancel rectangle, so this also shows that the window's state,
  // not the rectangle, decides whether the control is listed.
  EXPECT_EQ(AccessibleElements(win, in).size(), before);
  // A line that offers another action names the control so, until the next status.
  int undos = 0;
  win.SetProgress(
      "Перемещено в корзину: a.txt", [&] { ++undos; }, nullptr, win.texts().TrashUndo);
  EXPECT_EQ(win.OperationLabel(), "Вернуть");
  PlaceStatusCancel(in.metrics, 1.0, win.OperationCancellable(), win.OperationLabel(), width);
  EXPECT_EQ(AccessibleElements(win, in).back().name, "Вернуть");
  win.CancelOperation();
  EXPECT_EQ(undos, 1);
  win.SetAction("");
  EXPECT_EQ(win.OperationLabel(), "Отменить");
}

TEST_F(A11yTest, TheListHasTheFixedButtonsThenChipsThenTabs) {
  Window& win = Open(BaseOptions());
  win.archiving = true;
  // The second chip has an empty rectangle, as one scrolled out of view would; it must still be
  // listed, or the tabs after it would change ids with the scroll.
  ChromeInputs in = inputs(win, 1100, {{7, "Line7", Rect{100, 40, 180, 60}, true}, {9, "Other", Rect{}, false}});
  in.backEnabled = false;
  const auto list = AccessibleElements(win, in);
  ASSERT_EQ(list.size(), 8u + 2 + 3);
  EXPECT_EQ(names(list), (std::vector<std::string>{"Назад", "В проект", "Открыть папку", "Распаковать…",
                                                   "Архивировать вкладку", "Исключённые", "Сжатие: обычно",
                                                   "Части: Один ZIP", "Line7", "Other", "A", "B", "C"}));
  EXPECT_TRUE(list[0].disabled);   // no window to go back to
  EXPECT_FALSE(list[3].disabled);  // restore
  EXPECT_TRUE(list[4].disabled);   // archive while archiving
  EXPECT_TRUE(list[5].disabled);
  EXPECT_EQ(list[6].role, ElementRole::kButtonDropDown);
  EXPECT_EQ(list[7].role, ElementRole::kButtonDropDown);
  EXPECT_EQ(list[2].shortcut, "Ctrl+O");
  EXPECT_EQ(KeyBindingOf(list[2].shortcut), "<Control>o");
  EXPECT_EQ(KeyBindingOf(list[3].shortcut), "<Control><Shift>r");
  EXPECT_EQ(KeyBindingOf(list[4].shortcut), "<Control><Shift>a");
  EXPECT_EQ(KeyBindingOf(list[10].shortcut), "<Control>Tab");
  EXPECT_TRUE(list[8].selected);    // the own chip
  EXPECT_EQ(list[9].rect, Rect{});  // scrolled out
  EXPECT_EQ(list[10].role, ElementRole::kPageTab);
  EXPECT_TRUE(list[10].selected);
  EXPECT_FALSE(list[11].selected);
  EXPECT_EQ(list[10].rect, in.metrics.tabs[0]);
  EXPECT_EQ(list[6].rect, in.metrics.setLevel);
  EXPECT_EQ(DefaultActionName(list[10].role), "Переключиться");
  EXPECT_EQ(DefaultActionName(list[6].role), "Нажать");
  EXPECT_EQ(ElementAccessibleId(3), "zandoric-chrome-3");
}

TEST_F(A11yTest, WithoutProjectRootOpenFolderIsTwoAndTheFirstChipEight) {
  Window& win = Open(BaseOptions());
  ChromeInputs in = inputs(win, 1100, {{7, "Line7", Rect{100, 40, 180, 60}, true}});
  in.metrics.showProjectRoot = false;
  const auto list = AccessibleElements(win, in);
  // Without the project root button everything behind it moves up one place: open folder from
  // index 2 to 1, the first chip from 8 to 7.
  ASSERT_EQ(list.size(), 7u + 1 + 3);
  EXPECT_EQ(list[1].key.kind, ElementKind::kOpenFolder);
  EXPECT_EQ(list[7].key.kind, ElementKind::kChip);
  // The 7 in the key is the window number given to the chip above, not its index, which only
  // happens to be 7 as well.
  EXPECT_EQ(ElementIdOf(list, {ElementKind::kChip, 7}), 8);
}

TEST_F(A11yTest, TheElementOfAPointIsTheElementWhoseRectangleItIs) {
  Window& win = Open(BaseOptions());
  const ChromeInputs in = inputs(win, 1100, {{7, "Line7", Rect{100, 40, 180, 60}, true}});
  const auto list = AccessibleElements(win, in);
  auto mid = [](const Rect& r) { return std::pair{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; };
  // Id 1, Back, is left out: inputs() fills the chip rectangles and the clip but sets no Back
  // rectangle. The chip's centre is (140, 50), which must give id 9.
  for (int64_t id = 2; id <= static_cast<int64_t>(list.size()); ++id) {
    const auto [x, y] = mid(list[static_cast<size_t>(id - 1)].rect);
    EXPECT_EQ(ElementAtPoint(list, in, x, y), id) << list[static_cast<size_t>(id - 1)].name;
  }
  // A tab's close box is the tab; the title bar and the view are the window.
  const Rect close = TabCloseBox(in.metrics.tabs[1], 1.0);
  EXPECT_EQ(ElementAtPoint(list, in, (close.left + close.right) / 2, (close.top + close.bottom) / 2),
            ElementIdOf(list, {ElementKind::kTab, win.tabIds[1]}));
  EXPECT_EQ(ElementAtPoint(list, in, 300, 10), 0);
  EXPECT_EQ(ElementAtPoint(list, in, 500, 300), 0);
  EXPECT_EQ(ElementAtPoint({}, in, 500, 300), 0);
  EXPECT_EQ(ElementById(list, 0), nullptr);
  EXPECT_EQ(ElementById(list, static_cast<int64_t>(list.size()) + 1), nullptr);
}

TEST_F(A11yTest, ATabKeepsItsIdentityThroughMovesAndClosesOfOthers) {
  Window& win = Open(BaseOptions());
  const uint64_t b = win.tabIds[1];
  win.MoveTab(1, 2);
  auto list = AccessibleElements(win, inputs(win, 1100));
  const AccessibleElement* e = ElementById(list, ElementIdOf(list, {ElementKind::kTab, b}));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "B");
  win.CloseTab(0);
  // The old pointer came from the list being replaced, so the element is looked up again by key
  // before it is used.
  list = AccessibleElements(win, inputs(win, 1100));
  e = ElementById(list, ElementIdOf(list, {ElementKind::kTab, b}));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "B");
  win.CloseTab(e->index);
  list = AccessibleElements(win, inputs(win, 1100));
  EXPECT_EQ(ElementIdOf(list, {ElementKind::kTab, b}), 0);
}

TEST_F(A11yTest, AClosedWindowHasNoElements) {
  Window& win = Open(BaseOptions());
  ChromeInputs in = inputs(win, 1100);
  // Only the inputs say closed; the window and its tabs are still there, so the flag alone must
  // empty the list.
  in.closed = true;
  EXPECT_TRUE(AccessibleElements(win, in).empty());
}

TEST_F(A11yTest, TheWindowsNameIsTheTitleAndTheActiveTab) {
  Options o = BaseOptions();
  o.ActiveTab = 1;
  Window& win = Open(o);
  EXPECT_EQ(AccessibleWindowName(win), "Line7 — Zandoric — B");
  // Only the tab list is emptied; the active index is not reset, so the name has to leave the tab
  // part out rather than read past the end.
  win.tabs.clear();
  EXPECT_EQ(AccessibleWindowName(win), "Line7 — Zandoric");
}

TEST(A11yNameTest, AnEmptyTitleIsZandoric) {
  testlib::FakeHost host;
  Options o;
  o.Tabs = {"/ws/A"};
  Window w(Context::Background(), o, host);
  EXPECT_EQ(AccessibleWindowName(w), "Zandoric — A");
}

// One sequence on a single object: each step starts from the focus the step before left, so the
// steps cannot be reordered. HandleKey takes the key, whether Shift is down, the current number of
// elements and whether a menu is open.
TEST(ChromeFocusModeTest, Keys) {
  ChromeFocusMode f;
  // Outside the mode nothing is handled.
  EXPECT_FALSE(f.HandleKey(Key::kTab, false, 5, false).handled);
  EXPECT_FALSE(f.Enter(0));
  ASSERT_TRUE(f.Enter(5));
  EXPECT_EQ(f.focus(), 1);
  // Shift+Tab on the first goes to the last (the last tab); Tab on the last to the first.
  auto o = f.HandleKey(Key::kTab, true, 5, false);
  EXPECT_TRUE(o.handled && o.moved);
  EXPECT_EQ(f.focus(), 5);
  f.HandleKey(Key::kTab, false, 5, false);
  EXPECT_EQ(f.focus(), 1);
  f.HandleKey(Key::kTab, false, 5, false);
  EXPECT_EQ(f.focus(), 2);
  // Enter and Space run the focus element, whatever its state.
  EXPECT_EQ(f.HandleKey(Key::kEnter, false, 5, false).invoke, 2);
  EXPECT_EQ(f.HandleKey(Key::kSpace, false, 5, false).invoke, 2);
  // An open menu suspends the mode; other keys are not taken.
  EXPECT_FALSE(f.HandleKey(Key::kTab, false, 5, true).handled);
  EXPECT_EQ(f.focus(), 2);
  EXPECT_FALSE(f.HandleKey(Key::kOther, false, 5, false).handled);
  // The list shrank under the focus: Tab starts again at the first, Shift+Tab at the last.
  f.HandleKey(Key::kTab, false, 1, false);
  EXPECT_EQ(f.focus(), 1);
  // SetFocus gets no count and accepts 9 with 5 elements; the next key brings it into range,
  // giving 5 rather than 8.
  f.SetFocus(9);
  f.HandleKey(Key::kTab, true, 5, false);
  EXPECT_EQ(f.focus(), 5);
  o = f.HandleKey(Key::kEscape, false, 5, false);
  EXPECT_TRUE(o.handled && o.left);
  EXPECT_FALSE(f.on());
  EXPECT_EQ(f.focus(), 0);
  // Entering keeps a focus element a client set.
  f.SetFocus(3);
  f.Enter(5);
  EXPECT_EQ(f.focus(), 3);
  EXPECT_TRUE(f.Leave());
  // The result tells whether there was anything to leave, so a repeated call gives false.
  EXPECT_FALSE(f.Leave());
  // A focus element set outside the mode (a click) is cleared as well.
  f.SetFocus(2);
  // The mode is off here, yet the result is true because a focus element was cleared.
  EXPECT_TRUE(f.Leave());
  EXPECT_EQ(f.focus(), 0);
  EXPECT_FALSE(f.on());
}

}  // namespace
}  // namespace zandoric::shellwindow
