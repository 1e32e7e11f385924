#pragma once

// The chrome as assistive technology sees it, pure: the list of chrome elements (buttons,
// settings, chips, tabs) rebuilt from the current layout at every use, each with its name,
// role, rectangle, shortcut, flags and the identity an accessible object stays bound to;
// the element under a point; the window's accessible name; and the keyboard's chrome focus
// mode (F6, Tab, Shift+Tab, Enter, Space, Escape). The host turns these into accessible
// objects and runs the actions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shellwindow/chrome.h"
#include "shellwindow/contract.h"

namespace zandoric::shellwindow {

class Window;

inline constexpr std::string_view kPanelAccessibleId = "zandoric-window";
inline constexpr std::string_view kElementAccessibleIdPrefix = "zandoric-chrome-";
inline constexpr std::string_view kChromeAccessibleClass = "ZandoricChrome";
// The default actions' names, Russian in every interface language.
inline constexpr std::string_view kActionPress = "Нажать";
inline constexpr std::string_view kActionSwitch = "Переключиться";

enum class ElementKind {
  kBack,
  kProjectRoot,
  kOpenFolder,
  kRestore,
  kArchive,
  kExcluded,
  kLevel,
  kParts,
  kChip,
  kTab,
  kCancelOperation,
};

enum class ElementRole { kPushButton, kButtonDropDown, kPageTab };

// What an accessible object is bound to: a fixed button by its kind, a chip by its window,
// a tab by its identity in the window record. Positions change under a client; this does not.
struct ElementKey {
  ElementKind kind = ElementKind::kBack;
  uint64_t id = 0;
  bool operator==(const ElementKey&) const = default;
  auto operator<=>(const ElementKey&) const = default;
};

struct AccessibleElement {
  ElementKey key;
  std::string name;
  ElementRole role = ElementRole::kPushButton;
  Rect rect;             // client coordinates; empty for a chip scrolled out of the row
  std::string shortcut;  // "Ctrl+O", ...; empty for none
  bool selected = false;
  bool disabled = false;
  int64_t index = -1;  // the chip's or tab's index in its row
};

// One chip as the chips row shows it.
struct ChipInput {
  uint64_t window = 0;
  std::string title;
  Rect rect;  // cut to the visible part of the row, empty when scrolled out
  bool own = false;
};

// What the element list is built from besides the window record.
struct ChromeInputs {
  ChromeMetrics metrics;
  std::vector<ChipInput> chips;
  ChipsLayout chipsLayout;  // for the hit test
  bool backEnabled = false;
  bool closed = false;  // the window is gone: the list is empty
};

// The element list; element ids are positions counted from 1 (0 is the window itself).
std::vector<AccessibleElement> AccessibleElements(const Window& w, const ChromeInputs& in);

// "zandoric-chrome-" and the id.
std::string ElementAccessibleId(int64_t id);
// The id of the element bound to key, 0 when it is no longer in the list.
int64_t ElementIdOf(const std::vector<AccessibleElement>& list, const ElementKey& key);
// The element at id, none outside 1..n.
const AccessibleElement* ElementById(const std::vector<AccessibleElement>& list, int64_t id);
// The id of the element under a client point; 0 for the window itself.
int64_t ElementAtPoint(const std::vector<AccessibleElement>& list, const ChromeInputs& in, int32_t x, int32_t y);
// The window's title trimmed ("Zandoric" when empty), " — " and the active tab's label when
// there is an active tab.
std::string AccessibleWindowName(const Window& w);
std::string_view DefaultActionName(ElementRole role);
// The shortcut in the notation of key bindings ("Ctrl+Shift+R" is "<Control><Shift>r").
std::string KeyBindingOf(std::string_view shortcut);

// The keyboard's chrome focus mode. focus is an element id, 0 for none.
class ChromeFocusMode {
 public:
  enum class Key { kTab, kEnter, kSpace, kEscape, kOther };
  struct Outcome {
    bool handled = false;
    bool moved = false;  // the focus element changed: repaint and announce it
    int64_t invoke = 0;  // run this element's action (Enter, Space)
    bool left = false;   // the mode ended: the view takes the keyboard focus
  };

  bool on() const { return on_; }
  int64_t focus() const { return focus_; }

  // Enters the mode, keeping a valid focus element and taking the first otherwise; nothing
  // with an empty list. True when the mode is on after it.
  bool Enter(int64_t count);
  // Leaves the mode and clears the focus element; true when either was set.
  bool Leave();
  // Sets the focus element without entering the mode (a click, an assistive client).
  void SetFocus(int64_t id) { focus_ = id; }
  // A key in the mode; outside it, with an empty list or while a menu is open, nothing.
  Outcome HandleKey(Key key, bool shift, int64_t count, bool menuOpen);

 private:
  bool on_ = false;
  int64_t focus_ = 0;
};

}  // namespace zandoric::shellwindow
