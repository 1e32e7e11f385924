/*
 * Builds the flat list of chrome elements for assistive technology and answers questions about it.
 * An element's id is its position in that list plus one, so ids hold only for the list they came
 * from, and a key finds the element again after a rebuild. Hit testing turns a point into an area
 * and a row index, then searches the list for the matching element. The focus mode stores only an
 * id and is told the list's current length with each key, so it needs no access to the list
 * itself.
 */
#include "shellwindow/a11y.h"

#include <cctype>
#include <map>

#include "base/unicode.h"
#include "shellwindow/window.h"

namespace zandoric::shellwindow {

namespace {

// A tab without an identity of its own (a change of tabs that left tabIds behind) is bound
// by position, in a range no real identity reaches.
constexpr uint64_t kPositionalTab = uint64_t{1} << 63;

// Zero and negative sizes both count, so an inverted rectangle is empty too.
bool empty(const Rect& r) { return r.Width() <= 0 || r.Height() <= 0; }

}  // namespace

// The order decides the ids: fixed buttons, chips, tabs, then the cancel button. With the project
// root button shown there are eight fixed buttons and the first chip has id 9; without it, id 8.
std::vector<AccessibleElement> AccessibleElements(const Window& w, const ChromeInputs& in) {
  std::vector<AccessibleElement> out;
  if (in.closed) return out;
  const ChromeMetrics& m = in.metrics;
  const NativeStrings& t = w.texts();
  const bool archiving = w.archiving;
  const bool restoring = w.restoring;
  // There is one element of each fixed kind, so the key's id can stay 0. The index keeps its
  // default of -1.
  auto fixed = [&](ElementKind kind, const std::string& name, ElementRole role, const Rect& r, const char* shortcut,
                   bool disabled) {
    AccessibleElement e;
    e.key = {kind, 0};
    e.name = name;
    e.role = role;
    e.rect = r;
    e.shortcut = shortcut;
    e.disabled = disabled;
    out.push_back(std::move(e));
  };
  fixed(ElementKind::kBack, t.Back, ElementRole::kPushButton, in.chipsLayout.back, "", !in.backEnabled);
  if (m.showProjectRoot)
    fixed(ElementKind::kProjectRoot, t.ProjectRoot, ElementRole::kPushButton, m.projectRoot, "", false);
  // A button that cannot be used now is listed as disabled and not left out, so the ids after it
  // do not shift.
  fixed(ElementKind::kOpenFolder, t.OpenFolder, ElementRole::kPushButton, m.openFolder, "Ctrl+O", false);
  fixed(ElementKind::kRestore, t.Restore, ElementRole::kPushButton, m.restore, "Ctrl+Shift+R",
        restoring || w.loadingRuns);
  fixed(ElementKind::kArchive, t.ArchiveTabTip, ElementRole::kPushButton, m.archive, "Ctrl+Shift+A", archiving);
  fixed(ElementKind::kExcluded, t.ExcludedTab, ElementRole::kPushButton, m.excluded, "", archiving || restoring);
  // The current value is part of the name, so the name changes with the setting while the key
  // stays the same.
  fixed(ElementKind::kLevel, t.SettingsLevel + ": " + LevelText(t, w.archiveSettings.Level),
        ElementRole::kButtonDropDown, m.setLevel, "", archiving || restoring);
  fixed(ElementKind::kParts, t.SettingsParts + ": " + PartsText(t, w.archiveSettings.PartSize),
        ElementRole::kButtonDropDown, m.setParts, "", archiving || restoring);
  for (size_t i = 0; i < in.chips.size(); ++i) {
    const ChipInput& c = in.chips[i];
    AccessibleElement e;
    e.key = {ElementKind::kChip, c.window};
    e.name = c.title;
    // A chip scrolled out of view stays in the list with a zero rectangle, which keeps the ids of
    // the elements after it.
    e.rect = empty(c.rect) ? Rect{} : c.rect;
    e.selected = c.own;
    e.index = static_cast<int64_t>(i);
    out.push_back(std::move(e));
  }
  // A label that only one tab has is its own; the shared ones take the tab rule's longer form.
  std::vector<std::string> labels;
  labels.reserve(w.tabs.size());
  std::map<std::string, int> uses;
  // Counts how many tabs share each short label. The second loop needs the full counts, so that
  // the first of two equal labels gets the longer form as well.
  for (const std::string& tab : w.tabs) ++uses[labels.emplace_back(TabLabel(tab))];
  for (size_t i = 0; i < w.tabs.size(); ++i) {
    AccessibleElement e;
    // The identities are used only when there is one per tab. Otherwise all tabs fall back to
    // positions, the tab at index 2 getting 2^63 + 2.
    const bool known = w.tabIds.size() == w.tabs.size();
    e.key = {ElementKind::kTab, known ? w.tabIds[i] : kPositionalTab | i};
    e.name = uses[labels[i]] < 2 ? labels[i] : TabLabelAt(w.tabs, static_cast<int64_t>(i));
    e.role = ElementRole::kPageTab;
    // The layout may hold fewer rectangles than there are tabs; the remaining tabs are listed with
    // an empty one.
    e.rect = i < m.tabs.size() ? m.tabs[i] : Rect{};
    e.shortcut = "Ctrl+Tab";
    e.selected = static_cast<int64_t>(i) == w.active;
    e.index = static_cast<int64_t>(i);
    out.push_back(std::move(e));
  }
  // Last, so the other elements keep their ids while an operation's line comes and goes.
  if (w.OperationCancellable() && !empty(m.statusCancel)) {
    fixed(ElementKind::kCancelOperation, w.OperationLabel(), ElementRole::kPushButton, m.statusCancel, "", false);
  }
  return out;
}

std::string ElementAccessibleId(int64_t id) { return std::string(kElementAccessibleIdPrefix) + std::to_string(id); }

int64_t ElementIdOf(const std::vector<AccessibleElement>& list, const ElementKey& key) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].key == key) return static_cast<int64_t>(i) + 1;
  return 0;
}

// The pointer leads into the list and is valid only as long as the list is unchanged.
const AccessibleElement* ElementById(const std::vector<AccessibleElement>& list, int64_t id) {
  if (id < 1 || id > static_cast<int64_t>(list.size())) return nullptr;
  return &list[static_cast<size_t>(id - 1)];
}

// The list and the inputs must come from the same layout, because the index from the hit test is
// compared with the index stored in the element.
int64_t ElementAtPoint(const std::vector<AccessibleElement>& list, const ChromeInputs& in, int32_t x, int32_t y) {
  if (list.empty()) return 0;
  const Hit hit = HitClient(in.metrics, x, y, in.chipsLayout);
  // A negative index matches on the kind alone, which suits the fixed buttons. The result is 0
  // when the list has no such element.
  auto kindId = [&](ElementKind kind, int64_t index) -> int64_t {
    for (size_t i = 0; i < list.size(); ++i) {
      const AccessibleElement& e = list[i];
      if (e.key.kind == kind && (index < 0 || e.index == index)) return static_cast<int64_t>(i) + 1;
    }
    return 0;
  };
  switch (hit.area) {
    case HitArea::kBack: return kindId(ElementKind::kBack, -1);
    case HitArea::kProjectRoot: return kindId(ElementKind::kProjectRoot, -1);
    case HitArea::kOpenFolder: return kindId(ElementKind::kOpenFolder, -1);
    case HitArea::kRestore: return kindId(ElementKind::kRestore, -1);
    case HitArea::kArchive: return kindId(ElementKind::kArchive, -1);
    case HitArea::kExcluded: return kindId(ElementKind::kExcluded, -1);
    case HitArea::kSettingsLevel: return kindId(ElementKind::kLevel, -1);
    case HitArea::kSettingsParts: return kindId(ElementKind::kParts, -1);
    case HitArea::kStatusCancel: return kindId(ElementKind::kCancelOperation, -1);
    // Without the check, a negative index would mean "any chip" to kindId and return the first
    // one.
    case HitArea::kChip: return hit.index >= 0 ? kindId(ElementKind::kChip, hit.index) : 0;
    // The close button has no element of its own, so a point on it yields its tab.
    case HitArea::kTab:
    case HitArea::kTabClose: return hit.index >= 0 ? kindId(ElementKind::kTab, hit.index) : 0;
    default: return 0;
  }
}

std::string AccessibleWindowName(const Window& w) {
  std::string title = TrimSpace(w.opts.Title);
  if (title.empty()) title = "Zandoric";
  // The active index may lie outside the tabs, and then the title stands alone.
  if (w.active >= 0 && w.active < static_cast<int64_t>(w.tabs.size())) {
    const std::string label = TabLabelAt(w.tabs, w.active);
    if (!label.empty()) title += " — " + label;
  }
  return title;
}

std::string_view DefaultActionName(ElementRole role) {
  return role == ElementRole::kPageTab ? kActionSwitch : kActionPress;
}

// The parts before a plus are modifiers and the last part is the key. A single character is
// lowered, a longer name is kept: "Ctrl+Tab" becomes "<Control>Tab". An empty shortcut gives an
// empty string.
std::string KeyBindingOf(std::string_view shortcut) {
  std::string out;
  size_t at = 0;
  while (at < shortcut.size()) {
    const size_t plus = shortcut.find('+', at);
    const std::string_view part =
        shortcut.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at);
    if (plus == std::string_view::npos) {
      if (part.size() == 1) {
        // The cast matters because tolower is undefined for negative char values.
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(part[0]))));
      } else {
        out += part;
      }
      break;
    }
    if (part == "Ctrl") {
      out += "<Control>";
    } else if (part == "Shift") {
      out += "<Shift>";
    } else if (part == "Alt") {
      out += "<Alt>";
    } else {
      out += "<" + std::string(part) + ">";
    }
    at = plus + 1;
  }
  return out;
}

bool ChromeFocusMode::Enter(int64_t count) {
  if (count <= 0) return on_;
  // A focus set earlier with SetFocus survives if it fits: with focus 3, Enter(5) starts at 3 and
  // Enter(2) starts at 1.
  if (focus_ < 1 || focus_ > count) focus_ = 1;
  on_ = true;
  return true;
}

bool ChromeFocusMode::Leave() {
  // SetFocus can leave a focus element while the mode is off, so both fields are checked.
  const bool was = on_ || focus_ != 0;
  on_ = false;
  focus_ = 0;
  return was;
}

// Tab moves through the ids 1 to count and wraps at both ends. An outcome with handled false
// leaves the key to the caller.
ChromeFocusMode::Outcome ChromeFocusMode::HandleKey(Key key, bool shift, int64_t count, bool menuOpen) {
  Outcome o;
  if (!on_ || count <= 0 || menuOpen) return o;
  switch (key) {
    case Key::kTab: {
      // The list may have shrunk since the focus was set. With focus 9 and count 8, Tab goes to 1
      // and Shift+Tab to 8.
      const bool valid = focus_ >= 1 && focus_ <= count;
      if (!valid) {
        focus_ = shift ? count : 1;
      } else if (shift) {
        focus_ = focus_ == 1 ? count : focus_ - 1;
      } else {
        focus_ = focus_ == count ? 1 : focus_ + 1;
      }
      o.handled = true;
      o.moved = true;
      return o;
    }
    case Key::kEnter:
    case Key::kSpace:
      o.handled = true;
      o.invoke = focus_;
      return o;
    case Key::kEscape:
      // This also clears the focus, so the next Enter starts at the first element unless SetFocus
      // is called before it.
      Leave();
      o.handled = true;
      o.left = true;
      return o;
    case Key::kOther: break;
  }
  return o;
}

}  // namespace zandoric::shellwindow
