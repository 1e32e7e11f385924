// The chrome for assistive technology, through the AT-SPI bridge GTK loads: the chrome's
// drawing area answers with a panel (role PANEL, named by the window's title and active tab)
// whose children are the chrome elements, one object each, bound to its element (a fixed
// button by its kind, a chip by its window, a tab by its identity) rather than to a
// position. Component, action and selection interfaces; events for adds, removes, states,
// names and the focus; and the keyboard's chrome focus mode with its focus frame.

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "cmd/zandoric-window/host/gtk_host.h"

using zandoric::shellwindow::AccessibleElement;
using zandoric::shellwindow::ElementKey;
using zandoric::shellwindow::ElementKind;
using zandoric::shellwindow::ElementRole;
using zandoric::shellwindow::Rect;

// ---- The element objects ----

struct ZandoricChromeElement {
  AtkObject parent;
  zandoric::window::GtkHost* host;  // null once the element is gone
  ElementKey key;
};
struct ZandoricChromeElementClass {
  AtkObjectClass parent_class;
};

// ---- The panel ----

struct ZandoricChromePanel {
  GtkWidgetAccessible parent;
};
struct ZandoricChromePanelClass {
  GtkWidgetAccessibleClass parent_class;
};

// ---- The drawing area that makes the panel its accessible ----

struct ZandoricChromeArea {
  GtkDrawingArea parent;
};
struct ZandoricChromeAreaClass {
  GtkDrawingAreaClass parent_class;
};

namespace zandoric::window {

// The objects handed out, by the element they stand for, and what was last announced.
struct ChromeA11y {
  struct Seen {
    std::string name;
    bool selected = false, disabled = false, focused = false, showing = false;
    // What the client is shown of el, which has the focus or not.
    static Seen Of(const AccessibleElement& el, bool focused);
  };
  GtkHost* host = nullptr;
  AtkObject* panel = nullptr;                            // weak: the widget's accessible, once made
  std::map<ElementKey, ZandoricChromeElement*> objects;  // one reference each
  std::vector<ElementKey> order;                         // the list as last announced
  std::map<ElementKey, Seen> seen;
  std::string panelName;
  ElementKey focusKey{};
  bool hasFocus = false;
  bool closed = false;

  ZandoricChromeElement* object(const ElementKey& key);
  void defunct(ZandoricChromeElement* e);
  ~ChromeA11y();
};

}  // namespace zandoric::window

using zandoric::window::ChromeA11y;
using zandoric::window::GtkHost;

namespace {

GtkHost* panelHost(AtkObject* panel) {
  GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(panel));
  if (w == nullptr) return nullptr;
  return static_cast<GtkHost*>(g_object_get_data(G_OBJECT(w), "zandoric-host"));
}

bool emptyRect(const Rect& r) { return r.Width() <= 0 || r.Height() <= 0; }

// The states an element reports as they follow from what the client is shown of it; a change
// of one is announced as a state change. The focus has its own announcement.
struct ElementState {
  AtkStateType state;
  bool (*on)(const ChromeA11y::Seen&);
};
constexpr ElementState kElementStates[] = {
    {ATK_STATE_SELECTED, [](const ChromeA11y::Seen& s) { return s.selected; }},
    {ATK_STATE_ENABLED, [](const ChromeA11y::Seen& s) { return !s.disabled; }},
    {ATK_STATE_SENSITIVE, [](const ChromeA11y::Seen& s) { return !s.disabled; }},
    {ATK_STATE_SHOWING, [](const ChromeA11y::Seen& s) { return s.showing; }},
};

// set with the chrome's "class" attribute added.
AtkAttributeSet* withChromeClass(AtkAttributeSet* set) {
  auto* a = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
  a->name = g_strdup("class");
  a->value = g_strdup(std::string(zandoric::shellwindow::kChromeAccessibleClass).c_str());
  return g_slist_append(set, a);
}

}  // namespace

// The GObject types' functions carry GObject's names (G_DEFINE_TYPE makes and expects them).
// NOLINTBEGIN(readability-identifier-naming)
extern "C" {
static void zandoric_chrome_element_component_init(AtkComponentIface* iface);
static void zandoric_chrome_element_action_init(AtkActionIface* iface);
static void zandoric_chrome_panel_component_init(AtkComponentIface* iface);
static void zandoric_chrome_panel_selection_init(AtkSelectionIface* iface);
}

G_DEFINE_TYPE_WITH_CODE(ZandoricChromeElement, zandoric_chrome_element, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, zandoric_chrome_element_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, zandoric_chrome_element_action_init))

G_DEFINE_TYPE_WITH_CODE(ZandoricChromePanel, zandoric_chrome_panel, GTK_TYPE_WIDGET_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, zandoric_chrome_panel_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_SELECTION, zandoric_chrome_panel_selection_init))

G_DEFINE_TYPE(ZandoricChromeArea, zandoric_chrome_area, GTK_TYPE_DRAWING_AREA)

namespace {

ZandoricChromeElement* asElement(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, zandoric_chrome_element_get_type(), ZandoricChromeElement);
}

// The element an object stands for, with its id; none once it is gone.
const AccessibleElement* resolve(ZandoricChromeElement* e, std::vector<AccessibleElement>& list, int64_t* id) {
  if (e->host == nullptr) return nullptr;
  list = e->host->A11yElements();
  const int64_t at = zandoric::shellwindow::ElementIdOf(list, e->key);
  if (id != nullptr) *id = at;
  return zandoric::shellwindow::ElementById(list, at);
}

// The origin of the chrome (its client area) in the coordinate type.
bool originOf(GtkHost* host, GtkWidget* area, AtkCoordType type, int* x, int* y) {
  (void)host;
  *x = 0;
  *y = 0;
  if (area == nullptr) return false;
  GdkWindow* gw = gtk_widget_get_window(area);
  if (gw == nullptr) return false;
  if (type == ATK_XY_SCREEN) {
    gdk_window_get_origin(gw, x, y);
  } else if (type == ATK_XY_WINDOW) {
    // The chrome fills its toplevel: window and client coordinates are the same.
    GtkWidget* top = gtk_widget_get_toplevel(area);
    int tx = 0, ty = 0;
    if (top != nullptr && top != area && gtk_widget_translate_coordinates(area, top, 0, 0, &tx, &ty)) {
      *x = tx;
      *y = ty;
    }
  }
  return true;
}

}  // namespace

// ---- Element: AtkObject ----

static const gchar* element_get_name(AtkObject* obj) {
  auto* e = asElement(obj);
  std::vector<AccessibleElement> list;
  const AccessibleElement* el = resolve(e, list, nullptr);
  // The name lives on the object so the pointer stays valid after the call.
  const std::string name = el != nullptr ? el->name : "";
  g_object_set_data_full(G_OBJECT(obj), "zandoric-name", g_strdup(name.c_str()), g_free);
  return static_cast<const gchar*>(g_object_get_data(G_OBJECT(obj), "zandoric-name"));
}

// The settings buttons open a menu: a screen reader says so by their role.
static AtkRole element_get_role(AtkObject* obj) {
  switch (asElement(obj)->key.kind) {
    case ElementKind::kTab: return ATK_ROLE_PAGE_TAB;
    case ElementKind::kLevel:
    case ElementKind::kParts: return ATK_ROLE_PUSH_BUTTON_MENU;
    default: return ATK_ROLE_PUSH_BUTTON;
  }
}

static gint element_get_index_in_parent(AtkObject* obj) {
  int64_t id = 0;
  std::vector<AccessibleElement> list;
  if (resolve(asElement(obj), list, &id) == nullptr) return -1;
  return static_cast<gint>(id - 1);
}

static AtkStateSet* element_ref_state_set(AtkObject* obj) {
  AtkStateSet* set = atk_state_set_new();
  auto* e = asElement(obj);
  int64_t id = 0;
  std::vector<AccessibleElement> list;
  const AccessibleElement* el = resolve(e, list, &id);
  if (el == nullptr) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
  atk_state_set_add_state(set, ATK_STATE_VISIBLE);
  const ChromeA11y::Seen seen = ChromeA11y::Seen::Of(*el, e->host->ChromeFocus().focus() == id);
  for (const ElementState& s : kElementStates)
    if (s.on(seen)) atk_state_set_add_state(set, s.state);
  if (seen.focused) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  if (el->key.kind == ElementKind::kTab) atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
  if (el->role == ElementRole::kButtonDropDown) atk_state_set_add_state(set, ATK_STATE_HAS_POPUP);
  return set;
}

static AtkAttributeSet* element_get_attributes(AtkObject*) { return withChromeClass(nullptr); }

static void zandoric_chrome_element_class_init(ZandoricChromeElementClass* klass) {
  AtkObjectClass* k = ATK_OBJECT_CLASS(klass);
  k->get_name = element_get_name;
  k->get_role = element_get_role;
  k->get_index_in_parent = element_get_index_in_parent;
  k->ref_state_set = element_ref_state_set;
  k->get_attributes = element_get_attributes;
}

static void zandoric_chrome_element_init(ZandoricChromeElement* e) {
  e->host = nullptr;
  e->key = ElementKey{};
}

// ---- Element: AtkComponent ----

static void element_get_extents(AtkComponent* c, gint* x, gint* y, gint* w, gint* h, AtkCoordType type) {
  *x = *y = *w = *h = 0;
  auto* e = asElement(c);
  std::vector<AccessibleElement> list;
  const AccessibleElement* el = resolve(e, list, nullptr);
  if (el == nullptr || emptyRect(el->rect)) return;
  int ox = 0, oy = 0;
  GtkWidget* area = nullptr;
  if (AtkObject* parent = atk_object_get_parent(ATK_OBJECT(c)); parent != nullptr && GTK_IS_ACCESSIBLE(parent)) {
    area = gtk_accessible_get_widget(GTK_ACCESSIBLE(parent));
  }
  if (!originOf(e->host, area, type, &ox, &oy)) return;
  *x = el->rect.left + ox;
  *y = el->rect.top + oy;
  *w = el->rect.Width();
  *h = el->rect.Height();
}

static gboolean element_grab_focus(AtkComponent* c) {
  auto* e = asElement(c);
  int64_t id = 0;
  std::vector<AccessibleElement> list;
  if (resolve(e, list, &id) == nullptr) return FALSE;
  e->host->FocusChrome(id);
  return TRUE;
}

static AtkLayer element_get_layer(AtkComponent*) { return ATK_LAYER_WIDGET; }

static void zandoric_chrome_element_component_init(AtkComponentIface* iface) {
  iface->get_extents = element_get_extents;
  iface->grab_focus = element_grab_focus;
  iface->get_layer = element_get_layer;
}

// ---- Element: AtkAction ----

static gint element_get_n_actions(AtkAction*) { return 1; }

static const gchar* element_action_name(AtkAction* a, gint i) {
  if (i != 0) return nullptr;
  const auto role = asElement(a)->key.kind == ElementKind::kTab ? ElementRole::kPageTab : ElementRole::kPushButton;
  return zandoric::shellwindow::DefaultActionName(role).data();
}

static const gchar* element_get_keybinding(AtkAction* a, gint i) {
  if (i != 0) return nullptr;
  std::vector<AccessibleElement> list;
  const AccessibleElement* el = resolve(asElement(a), list, nullptr);
  const std::string k = el != nullptr ? zandoric::shellwindow::KeyBindingOf(el->shortcut) : "";
  g_object_set_data_full(G_OBJECT(a), "zandoric-keybinding", g_strdup(k.c_str()), g_free);
  return static_cast<const gchar*>(g_object_get_data(G_OBJECT(a), "zandoric-keybinding"));
}

// The action runs from the main loop, after the client's call has been answered; it finds
// its element again then, so an element gone meanwhile runs nothing.
static gboolean element_do_action(AtkAction* a, gint i) {
  auto* e = asElement(a);
  std::vector<AccessibleElement> list;
  if (i != 0 || resolve(e, list, nullptr) == nullptr) return FALSE;
  g_object_ref(e);
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* el = static_cast<ZandoricChromeElement*>(p);
        if (el->host != nullptr) {
          GtkHost* host = el->host;
          zandoric::window::Guarded([&] {
            std::vector<AccessibleElement> now = host->A11yElements();
            const int64_t id = zandoric::shellwindow::ElementIdOf(now, el->key);
            if (id != 0) host->InvokeElement(id);
          });
        }
        g_object_unref(el);
        return G_SOURCE_REMOVE;
      },
      e);
  return TRUE;
}

static const gchar* element_action_description(AtkAction*, gint) { return nullptr; }

static void zandoric_chrome_element_action_init(AtkActionIface* iface) {
  iface->get_n_actions = element_get_n_actions;
  iface->get_name = element_action_name;
  iface->get_localized_name = element_action_name;
  iface->get_keybinding = element_get_keybinding;
  iface->do_action = element_do_action;
  iface->get_description = element_action_description;
}

// ---- Panel ----

static AtkObject* panel_ref_child(AtkObject* obj, gint i);

static void panel_initialize(AtkObject* obj, gpointer data) {
  ATK_OBJECT_CLASS(zandoric_chrome_panel_parent_class)->initialize(obj, data);
  obj->role = ATK_ROLE_PANEL;
  atk_object_set_accessible_id(obj, std::string(zandoric::shellwindow::kPanelAccessibleId).c_str());
  if (GtkHost* host = panelHost(obj); host != nullptr && host->A11y()) host->A11y()->panel = obj;
}

static const gchar* panel_get_name(AtkObject* obj) {
  GtkHost* host = panelHost(obj);
  if (host == nullptr || host->A11y() == nullptr || host->A11y()->closed) return nullptr;
  ChromeA11y* a = host->A11y();
  a->panelName = host->A11yPanelName();
  return a->panelName.c_str();
}

static AtkRole panel_get_role(AtkObject*) { return ATK_ROLE_PANEL; }

static gint panel_get_n_children(AtkObject* obj) {
  GtkHost* host = panelHost(obj);
  if (host == nullptr) return 0;
  return static_cast<gint>(host->A11yElements().size());
}

static AtkObject* panel_ref_child(AtkObject* obj, gint i) {
  GtkHost* host = panelHost(obj);
  if (host == nullptr || host->A11y() == nullptr || i < 0) return nullptr;
  const auto list = host->A11yElements();
  if (static_cast<size_t>(i) >= list.size()) return nullptr;
  ZandoricChromeElement* e = host->A11y()->object(list[static_cast<size_t>(i)].key);
  if (e == nullptr) return nullptr;
  atk_object_set_accessible_id(ATK_OBJECT(e), zandoric::shellwindow::ElementAccessibleId(i + 1).c_str());
  return ATK_OBJECT(g_object_ref(e));
}

static AtkAttributeSet* panel_get_attributes(AtkObject* obj) {
  return withChromeClass(ATK_OBJECT_CLASS(zandoric_chrome_panel_parent_class)->get_attributes(obj));
}

static void zandoric_chrome_panel_class_init(ZandoricChromePanelClass* klass) {
  AtkObjectClass* k = ATK_OBJECT_CLASS(klass);
  k->initialize = panel_initialize;
  k->get_name = panel_get_name;
  k->get_role = panel_get_role;
  k->get_n_children = panel_get_n_children;
  k->ref_child = panel_ref_child;
  k->get_attributes = panel_get_attributes;
}

static void zandoric_chrome_panel_init(ZandoricChromePanel*) {}

// The element at a point given in its own coordinate type; none outside every element.
static AtkObject* panel_ref_accessible_at_point(AtkComponent* c, gint x, gint y, AtkCoordType type) {
  AtkObject* obj = ATK_OBJECT(c);
  GtkHost* host = panelHost(obj);
  if (host == nullptr || host->A11y() == nullptr) return nullptr;
  GtkWidget* area = gtk_accessible_get_widget(GTK_ACCESSIBLE(obj));
  int ox = 0, oy = 0;
  if (!originOf(host, area, type, &ox, &oy)) return nullptr;
  const auto in = host->A11yInputs();
  const auto list = host->A11yElements();
  const int64_t id = zandoric::shellwindow::ElementAtPoint(list, in, x - ox, y - oy);
  const AccessibleElement* el = zandoric::shellwindow::ElementById(list, id);
  if (el == nullptr) return nullptr;
  ZandoricChromeElement* e = host->A11y()->object(el->key);
  if (e == nullptr) return nullptr;
  atk_object_set_accessible_id(ATK_OBJECT(e), zandoric::shellwindow::ElementAccessibleId(id).c_str());
  return ATK_OBJECT(g_object_ref(e));
}

static AtkComponentIface* panelParentComponent = nullptr;

static void zandoric_chrome_panel_component_init(AtkComponentIface* iface) {
  panelParentComponent = static_cast<AtkComponentIface*>(g_type_interface_peek_parent(iface));
  iface->ref_accessible_at_point = panel_ref_accessible_at_point;
}

// ---- Panel: AtkSelection over the tabs ----

namespace {

// The tab at child index i, with the list; none for another element.
const AccessibleElement* tabAt(GtkHost* host, gint i, std::vector<AccessibleElement>& list) {
  if (host == nullptr || i < 0) return nullptr;
  list = host->A11yElements();
  const AccessibleElement* el = zandoric::shellwindow::ElementById(list, i + 1);
  return el != nullptr && el->key.kind == ElementKind::kTab ? el : nullptr;
}

}  // namespace

static gboolean panel_add_selection(AtkSelection* s, gint i) {
  GtkHost* host = panelHost(ATK_OBJECT(s));
  std::vector<AccessibleElement> list;
  if (tabAt(host, i, list) == nullptr) return FALSE;
  host->InvokeElement(i + 1);
  return TRUE;
}

static gboolean panel_clear_selection(AtkSelection*) { return FALSE; }
static gboolean panel_remove_selection(AtkSelection*, gint) { return FALSE; }
static gboolean panel_select_all(AtkSelection*) { return FALSE; }

static AtkObject* panel_ref_selection(AtkSelection* s, gint i) {
  GtkHost* host = panelHost(ATK_OBJECT(s));
  if (host == nullptr || host->A11y() == nullptr || i != 0) return nullptr;
  for (const AccessibleElement& el : host->A11yElements()) {
    if (el.key.kind == ElementKind::kTab && el.selected) {
      ZandoricChromeElement* e = host->A11y()->object(el.key);
      return e != nullptr ? ATK_OBJECT(g_object_ref(e)) : nullptr;
    }
  }
  return nullptr;
}

static gint panel_get_selection_count(AtkSelection* s) {
  GtkHost* host = panelHost(ATK_OBJECT(s));
  if (host == nullptr) return 0;
  for (const AccessibleElement& el : host->A11yElements())
    if (el.key.kind == ElementKind::kTab && el.selected) return 1;
  return 0;
}

static gboolean panel_is_child_selected(AtkSelection* s, gint i) {
  std::vector<AccessibleElement> list;
  const AccessibleElement* el = tabAt(panelHost(ATK_OBJECT(s)), i, list);
  return el != nullptr && el->selected;
}

static void zandoric_chrome_panel_selection_init(AtkSelectionIface* iface) {
  iface->add_selection = panel_add_selection;
  iface->clear_selection = panel_clear_selection;
  iface->ref_selection = panel_ref_selection;
  iface->get_selection_count = panel_get_selection_count;
  iface->is_child_selected = panel_is_child_selected;
  iface->remove_selection = panel_remove_selection;
  iface->select_all_selection = panel_select_all;
}

// ---- The area ----

static void zandoric_chrome_area_class_init(ZandoricChromeAreaClass* klass) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), zandoric_chrome_panel_get_type());
}

static void zandoric_chrome_area_init(ZandoricChromeArea*) {}

// NOLINTEND(readability-identifier-naming)

namespace zandoric::window {

using shellwindow::ChromeFocusMode;

// ---- ChromeA11y ----

ChromeA11y::Seen ChromeA11y::Seen::Of(const AccessibleElement& el, bool focused) {
  return Seen{el.name, el.selected, el.disabled, focused, !emptyRect(el.rect)};
}

ZandoricChromeElement* ChromeA11y::object(const ElementKey& key) {
  if (closed || host == nullptr) return nullptr;
  if (auto it = objects.find(key); it != objects.end()) return it->second;
  auto* e = static_cast<ZandoricChromeElement*>(g_object_new(zandoric_chrome_element_get_type(), nullptr));
  e->host = host;
  e->key = key;
  if (panel != nullptr) atk_object_set_parent(ATK_OBJECT(e), panel);
  objects.emplace(key, e);
  // What the client sees from now on is what later changes are told against.
  const auto list = host->A11yElements();
  const int64_t id = shellwindow::ElementIdOf(list, key);
  if (const AccessibleElement* el = shellwindow::ElementById(list, id)) {
    seen[key] = Seen::Of(*el, host->ChromeFocus().focus() == id);
  }
  return e;
}

void ChromeA11y::defunct(ZandoricChromeElement* e) {
  e->host = nullptr;
  atk_object_notify_state_change(ATK_OBJECT(e), ATK_STATE_DEFUNCT, TRUE);
}

ChromeA11y::~ChromeA11y() {
  if (host != nullptr && host->a11ySyncSource_ != 0) {
    g_source_remove(host->a11ySyncSource_);
    host->a11ySyncSource_ = 0;
  }
  for (auto& [key, e] : objects) {
    e->host = nullptr;
    g_object_unref(e);
  }
}

void GtkHost::A11yDeleter::operator()(ChromeA11y* a) const { delete a; }

// ---- The host's side ----

GtkWidget* GtkHost::newChromeArea() {
  a11y_.reset(new ChromeA11y());
  a11y_->host = this;
  GtkWidget* area = GTK_WIDGET(g_object_new(zandoric_chrome_area_get_type(), nullptr));
  g_object_set_data(G_OBJECT(area), "zandoric-host", this);
  // The window's focus going elsewhere ends the chrome focus mode and takes the focus from
  // a clicked element; a menu of the chrome takes the focus while it is open and leaves the
  // mode as it is.
  g_signal_connect(win_, "focus-out-event", G_CALLBACK((+[](GtkWidget*, GdkEventFocus*, gpointer self) -> gboolean {
                     auto* h = static_cast<GtkHost*>(self);
                     if (h->alive() && !h->menuOpen_ && h->chromeFocus_.focus() != 0) {
                       Guarded([&] { h->exitChromeFocus(false); });
                     }
                     return FALSE;
                   })),
                   this);
  // A press anywhere outside the chrome (the folder view, its path bar) ends the mode, or
  // takes the focus from a clicked element: seen on its way down to the widget that takes it.
  pressOutside_ = gtk_gesture_multi_press_new(win_);
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(pressOutside_), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(pressOutside_), GTK_PHASE_CAPTURE);
  g_signal_connect(
      pressOutside_, "pressed", G_CALLBACK((+[](GtkGestureMultiPress* g, gint, gdouble, gdouble, gpointer self) {
        auto* h = static_cast<GtkHost*>(self);
        if (!h->alive() || h->chromeFocus_.focus() == 0) return;
        GtkGesture* gesture = GTK_GESTURE(g);
        const GdkEvent* ev = gtk_gesture_get_last_event(gesture, gtk_gesture_get_last_updated_sequence(gesture));
        if (ev == nullptr || gtk_get_event_widget(const_cast<GdkEvent*>(ev)) == h->area_) return;
        Guarded([&] { h->exitChromeFocus(false); });
      })),
      this);
  return area;
}

shellwindow::ChromeInputs GtkHost::A11yInputs() {
  shellwindow::ChromeInputs in;
  if (!alive() || window_ == nullptr || (a11y_ && a11y_->closed)) {
    in.closed = true;
    return in;
  }
  Layout();
  in.metrics = chrome_.metrics;
  // The chips row: each chip with its window and its rectangle cut to the visible part of
  // the row (the desktop program's chip is drawn outside the scrolled part).
  const shellwindow::ChipsRow& row = window_->chipsRow;
  in.chipsLayout = row.layout;
  in.backEnabled = row.backEnabled();
  const uint64_t own = OwnWindowID();
  for (size_t i = 0; i < row.chips.size(); ++i) {
    shellwindow::ChipInput c;
    c.window = row.chips[i].hwnd;
    c.title = row.chips[i].title;
    c.own = c.window == own;
    Rect r = i < row.layout.chipRects.size() ? row.layout.chipRects[i] : Rect{};
    if (static_cast<int64_t>(i) != row.layout.mainChip) {
      const Rect& clip = row.layout.clip;
      r = Rect{std::max(r.left, clip.left), std::max(r.top, clip.top), std::min(r.right, clip.right),
               std::min(r.bottom, clip.bottom)};
    }
    c.rect = emptyRect(r) ? Rect{} : r;
    in.chips.push_back(std::move(c));
  }
  return in;
}

std::string GtkHost::A11yPanelName() {
  if (!alive() || window_ == nullptr) return "";
  return shellwindow::AccessibleWindowName(*window_);
}

std::vector<shellwindow::AccessibleElement> GtkHost::A11yElements() {
  if (!alive() || window_ == nullptr || (a11y_ && a11y_->closed)) return {};
  return shellwindow::AccessibleElements(*window_, A11yInputs());
}

void GtkHost::InvokeElement(int64_t id) {
  if (!alive()) return;
  const auto list = A11yElements();
  const shellwindow::AccessibleElement* el = shellwindow::ElementById(list, id);
  if (el == nullptr) return;
  log_.Info("invoke accessible id=" + std::to_string(id) + " name=" + Quote(el->name));
  const Rect r = el->rect;
  const int32_t cx = (r.left + r.right) / 2;
  const int32_t cy = (r.top + r.bottom) / 2;
  switch (el->key.kind) {
    case ElementKind::kOpenFolder: window_->HandleCommand(static_cast<int>(shellwindow::Command::kOpenFolder)); break;
    case ElementKind::kRestore: window_->HandleCommand(static_cast<int>(shellwindow::Command::kRestore)); break;
    case ElementKind::kArchive: window_->StartArchive(); break;
    case ElementKind::kExcluded: window_->StartExcluded(); break;
    case ElementKind::kLevel: ShowLevelMenu(cx, cy, nullptr); break;
    case ElementKind::kParts: ShowPartsMenu(cx, cy, nullptr); break;
    case ElementKind::kTab: window_->SetActiveTab(el->index); break;
    case ElementKind::kBack: window_->ActivateBack(); break;
    case ElementKind::kChip: window_->ActivateChip(el->key.id); break;
    case ElementKind::kCancelOperation: window_->CancelOperation(); break;
    case ElementKind::kProjectRoot:
      // The chrome's click at the element's middle does what the pointer would.
      if (!emptyRect(r)) HandleChromeClick(cx, cy, nullptr);
      break;
  }
  if (!alive()) return;
  if (chromeFocus_.on()) Invalidate();
  a11ySync();
}

void GtkHost::FocusChrome(int64_t id) {
  if (!alive() || (a11y_ && a11y_->closed)) return;
  const auto n = static_cast<int64_t>(A11yElements().size());
  if (id >= 1 && id <= n) chromeFocus_.SetFocus(id);
  if (!chromeFocus_.Enter(n)) return;
  gtk_window_present(GTK_WINDOW(win_));
  Invalidate();
}

// A click on a chrome element gives it the focus, with the mode as it is: the element under
// the point, or the active tab after a tab was pressed (a click or a drag).
void GtkHost::focusClicked(int32_t x, int32_t y) {
  if (!alive() || (a11y_ && a11y_->closed)) return;
  const shellwindow::ChromeInputs in = A11yInputs();
  giveFocus(shellwindow::ElementAtPoint(shellwindow::AccessibleElements(*window_, in), in, x, y));
}

void GtkHost::focusActiveTab() {
  if (!alive()) return;
  const auto list = A11yElements();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].key.kind == ElementKind::kTab && list[i].index == window_->active) {
      giveFocus(static_cast<int64_t>(i) + 1);
      return;
    }
  }
}

void GtkHost::giveFocus(int64_t id) {
  if (id == 0 || id == chromeFocus_.focus()) return;
  chromeFocus_.SetFocus(id);
  if (chromeFocus_.on()) Invalidate();
  a11ySync();
}

// The view takes the keyboard focus from the window record, which posts it.
void GtkHost::ActiveFolderChanged() {
  if (alive()) exitChromeFocus(false);
}

void GtkHost::exitChromeFocus(bool focusView) {
  if (!chromeFocus_.Leave()) return;
  if (focusView) this->focusView();
  Invalidate();
}

// The view takes the keyboard focus: the first widget of the window that takes it.
void GtkHost::focusView() {
  if (!alive()) return;
  gtk_window_set_focus(GTK_WINDOW(win_), nullptr);
  gtk_widget_child_focus(win_, GTK_DIR_TAB_FORWARD);
}

bool GtkHost::chromeKey(const GdkEventKey* e) {
  const guint mods = e->state & gtk_accelerator_get_default_mod_mask();
  const bool ctrl = (mods & GDK_CONTROL_MASK) != 0;
  const bool shift = (mods & GDK_SHIFT_MASK) != 0;
  if (e->keyval == GDK_KEY_F6 && !ctrl && !shift) {
    if (chromeFocus_.on()) {
      exitChromeFocus(true);
    } else {
      FocusChrome(0);
    }
    return true;
  }
  if (!chromeFocus_.on() || ctrl) return false;
  ChromeFocusMode::Key key = ChromeFocusMode::Key::kOther;
  switch (e->keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab: key = ChromeFocusMode::Key::kTab; break;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: key = ChromeFocusMode::Key::kEnter; break;
    case GDK_KEY_space:
    case GDK_KEY_KP_Space: key = ChromeFocusMode::Key::kSpace; break;
    case GDK_KEY_Escape: key = ChromeFocusMode::Key::kEscape; break;
    default: break;
  }
  keepChromeFocus();
  const int64_t n = static_cast<int64_t>(A11yElements().size());
  log_.Info("handleChromeKey key=" + std::to_string(e->keyval) +
            " mode=true access=" + std::to_string(chromeFocus_.focus()));
  const ChromeFocusMode::Outcome o = chromeFocus_.HandleKey(key, shift, n, menuOpen_);
  if (o.left) {
    focusView();
    Invalidate();
    return true;
  }
  if (o.moved) Invalidate();
  if (o.invoke != 0) {
    const int64_t id = o.invoke;
    Post([this, id] { InvokeElement(id); });
  }
  return o.handled;
}

// The focus element is an element, not a place: when the list changes (a chip comes or goes,
// a tab closes) the focus stays with its element; when that is gone it goes to the first in
// the mode, and outside it (a clicked element) to none.
void GtkHost::keepChromeFocus() {
  if (chromeFocus_.focus() == 0) {
    focusList_.clear();
    focusKey_.reset();
    return;
  }
  const auto list = A11yElements();
  std::vector<shellwindow::ElementKey> keys;
  keys.reserve(list.size());
  for (const auto& el : list) keys.push_back(el.key);
  if (keys != focusList_ && focusKey_) {
    const int64_t id = shellwindow::ElementIdOf(list, *focusKey_);
    chromeFocus_.SetFocus(id != 0 ? id : (chromeFocus_.on() ? 1 : 0));
  }
  focusList_ = std::move(keys);
  const shellwindow::AccessibleElement* el = shellwindow::ElementById(list, chromeFocus_.focus());
  focusKey_ = el != nullptr ? std::optional(el->key) : std::nullopt;
}

void GtkHost::drawChromeFocus(cairo_t* cr) {
  if (!chromeFocus_.on() || window_ == nullptr) return;
  keepChromeFocus();
  const auto list = A11yElements();
  const shellwindow::AccessibleElement* el = shellwindow::ElementById(list, chromeFocus_.focus());
  if (el == nullptr || emptyRect(el->rect)) return;
  const Rect& r = el->rect;
  const int32_t t = std::max<int32_t>(1, shellwindow::Scaled(2, chrome_.metrics.scale));
  FillRectColor(cr, Rect{r.left, r.top, r.right, r.top + t}, kColAccent);
  FillRectColor(cr, Rect{r.left, r.bottom - t, r.right, r.bottom}, kColAccent);
  FillRectColor(cr, Rect{r.left, r.top, r.left + t, r.bottom}, kColAccent);
  FillRectColor(cr, Rect{r.right - t, r.top, r.right, r.bottom}, kColAccent);
}

// Announces what changed since the last time: removed elements (their objects DEFUNCT),
// moved ones (a remove and an add), new ones, then names, states and the focus.
void GtkHost::a11ySync() {
  keepChromeFocus();
  ChromeA11y* a = a11y_.get();
  if (a == nullptr || a->panel == nullptr || a->closed) return;
  const auto list = A11yElements();
  AtkObject* panel = a->panel;

  const std::string panelName = A11yPanelName();
  if (panelName != a->panelName) {
    a->panelName = panelName;
    g_object_notify(G_OBJECT(panel), "accessible-name");
  }

  std::vector<ElementKey> now;
  now.reserve(list.size());
  for (const auto& el : list) now.push_back(el.key);
  if (now != a->order) {
    const std::set<ElementKey> nowSet(now.begin(), now.end());
    const std::set<ElementKey> oldSet(a->order.begin(), a->order.end());
    // Kept elements in both orders; one that changed its place among them is moved.
    std::vector<ElementKey> keptOld, keptNow;
    for (const auto& k : a->order)
      if (nowSet.count(k)) keptOld.push_back(k);
    for (const auto& k : now)
      if (oldSet.count(k)) keptNow.push_back(k);
    std::set<ElementKey> moved;
    for (size_t i = 0; i < keptOld.size(); ++i)
      if (keptOld[i] != keptNow[i]) moved.insert(keptOld[i]);
    for (size_t i = a->order.size(); i-- > 0;) {
      const ElementKey& k = a->order[i];
      auto it = a->objects.find(k);
      if (it == a->objects.end()) continue;
      if (!nowSet.count(k)) {
        ZandoricChromeElement* e = it->second;
        a->objects.erase(it);
        a->seen.erase(k);
        a->defunct(e);
        g_signal_emit_by_name(panel, "children-changed::remove", static_cast<guint>(i), e);
        g_object_unref(e);
      } else if (moved.count(k)) {
        g_signal_emit_by_name(panel, "children-changed::remove", static_cast<guint>(i), it->second);
      }
    }
    for (size_t i = 0; i < now.size(); ++i) {
      if (oldSet.count(now[i]) && !moved.count(now[i])) continue;
      ZandoricChromeElement* e = a->object(now[i]);
      if (e != nullptr) g_signal_emit_by_name(panel, "children-changed::add", static_cast<guint>(i), e);
    }
    a->order = now;
  }

  const int64_t focus = chromeFocus_.focus();
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& el = list[i];
    auto it = a->objects.find(el.key);
    if (it == a->objects.end()) continue;  // never handed out: nothing to tell
    AtkObject* obj = ATK_OBJECT(it->second);
    const std::string id = shellwindow::ElementAccessibleId(static_cast<int64_t>(i) + 1);
    if (const char* have = atk_object_get_accessible_id(obj); have == nullptr || id != have) {
      atk_object_set_accessible_id(obj, id.c_str());
    }
    const ChromeA11y::Seen s = ChromeA11y::Seen::Of(el, focus == static_cast<int64_t>(i) + 1);
    auto [prev, fresh] = a->seen.try_emplace(el.key, s);
    if (fresh) continue;
    ChromeA11y::Seen& p = prev->second;
    if (p.name != s.name) g_object_notify(G_OBJECT(obj), "accessible-name");
    for (const ElementState& st : kElementStates)
      if (st.on(p) != st.on(s)) atk_object_notify_state_change(obj, st.state, st.on(s));
    p = s;
  }

  // The focus: the element that lost it, the one that has it, and the panel's descendant.
  const shellwindow::AccessibleElement* fe = shellwindow::ElementById(list, focus);
  const bool has = fe != nullptr;
  const ElementKey fk = has ? fe->key : ElementKey{};
  if (has != a->hasFocus || (has && !(fk == a->focusKey))) {
    if (a->hasFocus) {
      if (auto it = a->objects.find(a->focusKey); it != a->objects.end()) {
        atk_object_notify_state_change(ATK_OBJECT(it->second), ATK_STATE_FOCUSED, FALSE);
      }
    }
    a->hasFocus = has;
    a->focusKey = fk;
    if (has) {
      if (ZandoricChromeElement* e = a->object(fk)) {
        a->seen.try_emplace(fk, ChromeA11y::Seen::Of(*fe, true));
        atk_object_notify_state_change(ATK_OBJECT(e), ATK_STATE_FOCUSED, TRUE);
        g_signal_emit_by_name(panel, "active-descendant-changed", e);
      }
    }
  }
}

void GtkHost::a11yLater() {
  if (a11ySyncSource_ != 0 || a11y_ == nullptr || a11y_->panel == nullptr || a11y_->closed) return;
  a11ySyncSource_ = g_idle_add(
      [](gpointer self) -> gboolean {
        auto* h = static_cast<GtkHost*>(self);
        h->a11ySyncSource_ = 0;
        Guarded([&] { h->a11ySync(); });
        return G_SOURCE_REMOVE;
      },
      this);
}

// The window is going: every object turns DEFUNCT and leaves the panel, which is empty from
// now on.
void GtkHost::a11yClose() {
  ChromeA11y* a = a11y_.get();
  chromeFocus_.Leave();
  if (a11ySyncSource_ != 0) g_source_remove(a11ySyncSource_);
  a11ySyncSource_ = 0;
  if (a == nullptr || a->closed) return;
  a->closed = true;
  for (size_t i = a->order.size(); i-- > 0;) {
    auto it = a->objects.find(a->order[i]);
    if (it == a->objects.end()) continue;
    ZandoricChromeElement* e = it->second;
    a->objects.erase(it);
    a->defunct(e);
    if (a->panel != nullptr) g_signal_emit_by_name(a->panel, "children-changed::remove", static_cast<guint>(i), e);
    g_object_unref(e);
  }
  for (auto& [key, e] : a->objects) {
    a->defunct(e);
    g_object_unref(e);
  }
  a->objects.clear();
  a->order.clear();
}

}  // namespace zandoric::window
