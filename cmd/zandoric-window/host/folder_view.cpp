#include "cmd/zandoric-window/host/folder_view.h"

#include "cmd/zandoric-window/host/folder_view_dnd.h"
#include "cmd/zandoric-window/host/folder_view_ops.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/context.h"
#include "base/path.h"
#include "base/time.h"
#include "cmd/zandoric-window/host/folder_view_columns.h"
#include "platform/clipboard_text.h"
#include "platform/dirfd.h"
#include "platform/fs.h"
#include "platform/stat.h"
#include "platform/sys.h"
#include "platform/trash.h"
#include "shellwindow/property_key.h"
#include "shellwindow/size_text.h"

namespace zandoric::window {
namespace {

using shellwindow::ColumnSetting;
using shellwindow::PropertyKey;
using shellwindow::SortSetting;
using shellwindow::ViewSetting;

constexpr const char* kAttributes = kListAttributes;
constexpr int kBatch = 200;
constexpr guint kCoalesceMs = 200;
constexpr gint64 kFlushUs = 40'000;
constexpr gint64 kFlushBudgetUs = 8'000;
constexpr size_t kFlushChunk = 256;  // rows merged into the order at a time
constexpr int64_t kMaxWidth = 4096;

// The columns: the shell's property keys of one format id, and the widths a new view gives.
enum Column { kName = 0, kSize, kType, kModified, kCreated, kColumnCount };
struct ColumnDef {
  uint32_t pid;
  std::string shellwindow::NativeStrings::*title;
  int width;
};
constexpr ColumnDef kColumnDefs[kColumnCount] = {{10, &shellwindow::NativeStrings::ColumnName, 280},
                                                 {12, &shellwindow::NativeStrings::ColumnSize, 90},
                                                 {4, &shellwindow::NativeStrings::ColumnType, 170},
                                                 {14, &shellwindow::NativeStrings::ColumnModified, 140},
                                                 {15, &shellwindow::NativeStrings::ColumnCreated, 140}};

PropertyKey columnKey(int col) {
  PropertyKey k;
  k.FmtID.Data1 = 0xB725F130;
  k.FmtID.Data2 = 0x47EF;
  k.FmtID.Data3 = 0x101A;
  k.FmtID.Data4 = {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC};
  k.Pid = kColumnDefs[col].pid;
  return k;
}

// The column an id names, if it parses and names one.
std::optional<int> columnOfID(const std::string& id) {
  auto key = shellwindow::parsePropertyKeyID(id);
  if (!key) return std::nullopt;
  for (int c = 0; c < kColumnCount; ++c) {
    if (*key == columnKey(c)) return c;
  }
  return std::nullopt;
}

// The model's columns.
enum ModelColumn { kMDisplay = 0, kMName = 1, kMEntry = 2 };

enum class Kind { kRegular, kFolder, kSpecial, kLink };

struct Entry {
  std::string name;     // the bytes on disk
  std::string display;  // valid UTF-8, control characters made visible
  std::string collate;  // the name's sort key
  Kind kind = Kind::kRegular;
  bool symlink = false;
  int64_t size = 0;
  const char* ctype = "";     // interned: one copy per content type
  const char* typeName = "";  // the type's description, interned
  int64_t modified = 0;
  int64_t created = -1;  // -1: the file system does not tell
  GtkTreeIter iter{};    // list store iters persist while the row lives
  int pos = 0;           // the row's index while the rows are reordered
  bool fresh = false;    // in the names, not yet in the store
  // The texts of the columns, made when the row is first drawn.
  struct Texts {
    std::string size, modified, created;
  };
  std::unique_ptr<Texts> texts;
  const char* typeKey = "";  // the Type column's sort key (typeSortKey), interned
};

// Hidden as the desktop's file managers hide it: GIO's word, which takes the folder's
// ".hidden" list as well as the names that begin with a dot, and backups.
bool hiddenInfo(GFileInfo* info) { return g_file_info_get_is_hidden(info) || g_file_info_get_is_backup(info); }

// g_filename_display_name, with C0 controls and DEL shown as their control pictures so a
// name never breaks a row or hides a character.
std::string displayName(const std::string& name) {
  gchar* d = g_filename_display_name(name.c_str());
  std::string out;
  for (const char* p = d; *p != '\0'; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x20) {
      out += "\xE2\x90";
      out += char(0x80 + c);
    } else if (c == 0x7F) {
      out += "\xE2\x90\xA1";
    } else {
      out += char(c);
    }
  }
  g_free(d);
  return out;
}

// What a rename box's text names on disk. The box shows the name's display form, where
// bytes that are not UTF-8 and control characters show as stand-ins; the parts of the text
// the user left as they were, from its start and from its end, keep the name's own bytes,
// and only what was typed between them is taken as typed. The stand-ins are those of
// displayName: one U+FFFD per byte that is not UTF-8, control pictures for C0 and DEL.
struct Renamed {
  std::string bytes;  // the new name
  std::string typed;  // the part of the text taken as typed
};
Renamed renamedBytes(const std::string& name, const std::string& shownName, const std::string& text) {
  struct Piece {
    std::string shown, bytes;
  };
  std::vector<Piece> pieces;
  std::string all;
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    const gunichar u = g_utf8_get_char_validated(name.c_str() + i, gssize(name.size() - i));
    Piece p;
    if (u == gunichar(-1) || u == gunichar(-2) || c == 0) {
      p = {"\xEF\xBF\xBD", name.substr(i, 1)};
    } else {
      const size_t n = size_t(g_utf8_skip[c]);
      p.bytes = name.substr(i, n);
      if (c < 0x20) {
        p.shown = std::string("\xE2\x90") + char(0x80 + c);
      } else if (c == 0x7F) {
        p.shown = "\xE2\x90\xA1";
      } else {
        p.shown = p.bytes;
      }
    }
    i += p.bytes.size();
    all += p.shown;
    pieces.push_back(std::move(p));
  }
  if (all != shownName) return {text, text};  // another display form: the text is all there is
  size_t head = 0, headLen = 0;
  while (head < pieces.size() && text.compare(headLen, pieces[head].shown.size(), pieces[head].shown) == 0) {
    headLen += pieces[head++].shown.size();
  }
  size_t tail = 0, tailLen = 0;
  while (head + tail < pieces.size()) {
    const std::string& s = pieces[pieces.size() - 1 - tail].shown;
    if (headLen + tailLen + s.size() > text.size() ||
        text.compare(text.size() - tailLen - s.size(), s.size(), s) != 0) {
      break;
    }
    tailLen += s.size();
    ++tail;
  }
  Renamed out;
  out.typed = text.substr(headLen, text.size() - headLen - tailLen);
  for (size_t i = 0; i < head; ++i) out.bytes += pieces[i].bytes;
  out.bytes += out.typed;
  for (size_t i = pieces.size() - tail; i < pieces.size(); ++i) out.bytes += pieces[i].bytes;
  return out;
}

// Whether text, as typed, holds a control character (a pasted line break, a tab): no name
// is given one by hand.
bool holdsControl(const std::string& text) {
  for (const char* p = text.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    if (g_unichar_iscntrl(g_utf8_get_char(p))) return true;
  }
  return false;
}

// The row of info; its type is described in the window's language (strings).
std::unique_ptr<Entry> entryFrom(GFileInfo* info, const shellwindow::NativeStrings& strings) {
  auto e = std::make_unique<Entry>();
  e->name = g_file_info_get_name(info);
  e->display = displayName(e->name);
  gchar* key = g_utf8_collate_key_for_filename(e->display.c_str(), -1);
  e->collate = key;
  g_free(key);
  e->symlink = g_file_info_get_is_symlink(info);
  switch (g_file_info_get_file_type(info)) {
    case G_FILE_TYPE_DIRECTORY: e->kind = Kind::kFolder; break;
    case G_FILE_TYPE_REGULAR: e->kind = Kind::kRegular; break;
    case G_FILE_TYPE_SYMBOLIC_LINK:  // a link whose target cannot be reached
      e->kind = Kind::kLink;
      break;
    default: e->kind = Kind::kSpecial; break;
  }
  e->size = g_file_info_get_size(info);
  const char* ct = g_file_info_get_content_type(info);
  e->ctype =
      g_intern_string(ct != nullptr ? ct : (e->kind == Kind::kFolder ? "inode/directory" : "application/octet-stream"));
  e->typeName = typeDescription(e->ctype, strings);
  if (e->symlink && e->kind != Kind::kLink) {
    // A link shows as one, with its target's type: "link to Text document".
    e->typeName = g_intern_string(shellwindow::FillText(strings.LinkTo, e->typeName).c_str());
  }
  e->typeKey = typeSortKey(e->typeName);
  e->modified = int64_t(g_file_info_get_attribute_uint64(info, G_FILE_ATTRIBUTE_TIME_MODIFIED));
  if (g_file_info_has_attribute(info, G_FILE_ATTRIBUTE_TIME_CREATED)) {
    e->created = int64_t(g_file_info_get_attribute_uint64(info, G_FILE_ATTRIBUTE_TIME_CREATED));
  }
  return e;
}

std::string timeText(int64_t unix) {
  if (unix < 0) return "";
  GDateTime* t = g_date_time_new_from_unix_local(unix);
  if (t == nullptr) return "";
  gchar* s = g_date_time_format(t, "%Y-%m-%d %H:%M");
  std::string out = s != nullptr ? s : "";
  g_free(s);
  g_date_time_unref(t);
  return out;
}

template <class T>
int cmp(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// One pass over the bytes, where two comparisons would make two.
int cmp(const std::string& a, const std::string& b) {
  int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// The icon size of each mode; 0 for "as the setting says".
int modeIconSize(int64_t mode) {
  namespace vm = shellwindow::view_mode;
  switch (mode) {
    case vm::kIcons:
    case vm::kTiles: return 48;
    case vm::kThumbnails:
    case vm::kThumbStrip: return 96;
    case vm::kContent: return 32;
    default: return 16;
  }
}

bool treeMode(int64_t mode) { return mode == shellwindow::view_mode::kDetails; }

// The modes shown as icons of the size the setting gives (list draws small icons always).
bool sizedIconMode(int64_t mode) { return !treeMode(mode) && mode != shellwindow::view_mode::kList; }

// Content types that are, or carry, a program: binaries and libraries, scripts, launchers and
// shortcuts, installers and packages, registry files. A type is refused when it is one of
// these or derives from one.
constexpr const char* kProgramTypes[] = {"application/x-sharedlib",
                                         "application/x-pie-executable",
                                         "application/x-shellscript",
                                         "application/x-desktop",
                                         "application/x-ms-dos-executable",
                                         "application/x-msdownload",
                                         "application/x-msdos-program",
                                         "application/vnd.microsoft.portable-executable",
                                         "application/x-msi",
                                         "application/x-ms-shortcut",
                                         "application/x-ms-application",
                                         "application/x-bat",
                                         "application/x-java-archive",
                                         "application/java-archive",
                                         "application/x-java-jnlp-file",
                                         "application/vnd.android.package-archive",
                                         "application/vnd.debian.binary-package",
                                         "application/x-deb",
                                         "application/x-rpm",
                                         "application/x-redhat-package-manager",
                                         "application/x-source-rpm",
                                         "application/vnd.flatpak",
                                         "application/vnd.flatpak.ref",
                                         "application/vnd.flatpak.repo",
                                         "application/vnd.snap",
                                         "application/vnd.appimage",
                                         "application/x-iso9660-appimage",
                                         "application/x-xpinstall",
                                         "application/x-xar",
                                         "application/x-apple-diskimage",
                                         "application/vnd.apple.installer+xml",
                                         "application/x-mach-binary",
                                         "application/x-mswinurl",
                                         "text/x-ms-regedit",
                                         "text/vbscript",
                                         "text/vbscript.encode",
                                         "application/x-vbscript",
                                         "text/x-python",
                                         "text/x-python3",
                                         "application/x-perl",
                                         "application/x-ruby",
                                         "application/x-php",
                                         "application/x-csh",
                                         "text/x-tcl",
                                         "application/x-awk",
                                         "application/vnd.coffeescript",
                                         "application/x-gdscript",
                                         "application/vnd.symbian.install"};
// Script types matched exactly: JSON, a plain data document, derives from them.
constexpr const char* kScriptTypesExact[] = {"application/javascript", "text/javascript", "application/x-javascript",
                                             "application/ecmascript", "text/ecmascript"};
// Names that a desktop runs though the type database here may not know them (their type
// reads as unknown, and then as plain text from their bytes).
constexpr const char* kProgramSuffixes[] = {
    ".bat", ".cmd",  ".com",  ".scr",        ".pif", ".cpl", ".ps1", ".psm1", ".wsf",         ".wsh",       ".hta",
    ".lnk", ".msix", ".appx", ".appxbundle", ".msp", ".msu", ".jse", ".vbe",  ".application", ".appref-ms", ".gadget"};
// How much of a file its content type is guessed from, as GIO's own sniffing reads.
constexpr size_t kSniffBytes = 4096;

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

// Whether the content type ct is, or carries, a program: a type of the lists or of their
// families (installers, packages, executables of any platform, office files with macros), or
// a binary that GIO counts as executable.
bool programType(const std::string& ct) {
  const char* c = ct.c_str();
  for (const char* p : kProgramTypes) {
    if (g_content_type_is_a(c, p)) return true;
  }
  for (const char* p : kScriptTypesExact) {
    if (g_content_type_equals(c, p)) return true;
  }
  if (g_content_type_is_a(c, "application/x-executable") && !g_content_type_is_a(c, "text/plain")) {
    return true;
  }
  const std::string l = lowered(ct);
  return l.ends_with("-executable") || l.ends_with("-package") || l.find("installer") != std::string::npos ||
         l.find("macroenabled") != std::string::npos || l.starts_with("application/x-wine-extension-");
}

// The content types a file may be taken for: GIO's own, the one its name gives and the one
// its first bytes give (a program renamed to a document's name is still read as a program).
// The bytes come through a descriptor that must be a regular file; nullopt when it is not.
std::optional<std::vector<std::string>> contentTypes(const std::string& abs, const std::string& name, const char* gio) {
  std::vector<std::string> out;
  if (gio != nullptr) out.emplace_back(gio);
  auto guess = [&](const char* file, const guchar* data, gsize n) {
    gchar* t = g_content_type_guess(file, data, n, nullptr);
    if (t != nullptr) out.emplace_back(t);
    g_free(t);
  };
  guess(name.c_str(), nullptr, 0);
  auto fd = platform::sys::Open(abs, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (!fd.valid()) return out;  // unreadable: no program reads it either; name and mode decide
  struct stat st {};
  if (platform::sys::Fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string head(kSniffBytes, '\0');
  const ssize_t n = platform::sys::Read(fd.get(), head.data(), head.size());
  if (n > 0) guess(nullptr, reinterpret_cast<const guchar*>(head.data()), static_cast<gsize>(n));
  return out;
}

// Whether a file must not be handed to a program: special files; a type (by GIO, by name or
// by the first bytes) that is or carries a program; a name a desktop runs; an execute bit on
// a type that can be executed (scripts, text) or is unknown.
bool refusedToOpen(const std::string& abs, const std::string& name, GFileInfo* info) {
  if (g_file_info_get_file_type(info) != G_FILE_TYPE_REGULAR) return true;
  auto types = contentTypes(abs, name, g_file_info_get_content_type(info));
  if (!types) return true;
  const std::string lname = lowered(name);
  for (const char* s : kProgramSuffixes) {
    if (lname.ends_with(s)) return true;
  }
  const bool exec = (g_file_info_get_attribute_uint32(info, G_FILE_ATTRIBUTE_UNIX_MODE) & 0111) != 0;
  for (const std::string& t : *types) {
    if (programType(t)) return true;
    if (exec && (g_content_type_can_be_executable(t.c_str()) || g_content_type_is_unknown(t.c_str()))) {
      return true;
    }
  }
  return false;
}

}  // namespace

struct FolderView::Impl {
  FolderView* self = nullptr;
  FolderViewEvents events;
  bool advised = false;
  const shellwindow::NativeStrings* strings = &shellwindow::NativeStringsFor("ru");

  GtkWidget* parent = nullptr;
  shellwindow::Rect rect;
  GtkWidget* treeScroll = nullptr;
  GtkWidget* iconScroll = nullptr;
  GtkWidget* tree = nullptr;
  GtkWidget* icons = nullptr;
  GtkTreeViewColumn* columns[kColumnCount] = {};
  GtkCellRenderer* treeName = nullptr;  // the Name column's text cell (renames)
  GtkCellRenderer* iconName = nullptr;
  GtkCellRenderer* treeIcon = nullptr;
  GtkCellRenderer* iconIcon = nullptr;
  int64_t mode = shellwindow::view_mode::kDetails;
  int iconSize = 16;
  std::vector<std::pair<int, bool>> sort{{kName, false}};

  struct Before {
    const Impl* impl;
    bool operator()(const Entry* a, const Entry* b) const { return impl->compareEntries(*a, *b) < 0; }
  };
  GtkListStore* store = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Entry>> entries;
  // The shown entries in the store's order: rows[i] is the store's row i.
  std::vector<Entry*> rows;
  bool newFirstRow = false;  // a row went in or moved to the first place since the last flush
  // The listing in flight; its callbacks see null here once it is cancelled.
  struct Listing {
    Impl* impl;
    GCancellable* cancel;
    GFile* dir;
    std::string path;
    const shellwindow::NativeStrings* strings;  // a table of the program's life
  };
  Listing* listing = nullptr;
  std::vector<std::unique_ptr<Entry>> held;  // listed, not yet in the model
  gint64 lastFlush = 0;
  guint flushIdle = 0;
  GFileMonitor* monitor = nullptr;
  GCancellable* monitorCancel = nullptr;
  std::set<std::string> changed;  // names the monitor reported since the last update
  // Names an update found changed or gone while a rename box was open, queried again once it
  // closes: the tree view ends an edit when any row goes, moves or changes under the box.
  std::set<std::string> heldBack;
  guint coalesce = 0;
  bool updating = false;  // an update's queries are running
  int64_t updates = 0;

  // Icons by content type and size, kept for the program's life and shared by
  // every view (the window's thread only), so a new tab draws its first rows without
  // loading them again.
  static std::map<std::pair<std::string, int>, GdkPixbuf*>& iconCache() {
    static auto* cache = new std::map<std::pair<std::string, int>, GdkPixbuf*>;
    return *cache;
  }

  bool editing = false;
  std::string renaming;  // the name being renamed
  // Type-ahead in the icon modes: the prefix typed and the time of its last key.
  std::string prefix;
  guint32 prefixTime = 0;

  bool destroyed = false;

  // The folders this view showed before (back) and those it came back from (forward), as
  // Alt+Left and Alt+Right step through them; a browse of its own clears forward.
  std::vector<std::string> back, forward;
  bool stepping = false;  // a Browse is one of those steps
  static constexpr size_t kHistory = 100;

  void step(bool toBack) {
    auto& from = toBack ? back : forward;
    auto& to = toBack ? forward : back;
    if (from.empty()) return;
    const std::string target = std::move(from.back());
    from.pop_back();
    const std::string left = self->path_;
    stepping = true;
    auto st = self->Browse(target);
    stepping = false;
    if (!st) {
      status(strings->OpenFolderError + st.error().Text(), true);  // a folder gone since
      return;
    }
    if (!destroyed && !left.empty()) to.push_back(left);
  }

  // The details header's menu of columns.
  std::unique_ptr<ColumnHeaderMenu> headerMenu;
  // While a refresh lists the folder again: the names shown before that it has not seen yet;
  // those still here when it ends are gone from the folder.
  std::unordered_set<std::string> stale;

  ~Impl() { release(); }

  void release() {
    stopListing();
    stopMonitor();
    if (store != nullptr) {
      g_object_unref(store);
      store = nullptr;
    }
    rows.clear();
    entries.clear();
  }

  GtkWidget* list() const { return treeMode(mode) ? tree : icons; }

  void status(const std::string& text, bool error) {
    ++statusCount;
    if (events.status) events.status(text, error);
  }

  // A failed open's error stays on the status line only until an open succeeds, unless
  // something else has been said since.
  uint64_t statusCount = 0;
  uint64_t openErrorAt = 0;
  void openFailed(const std::string& text) {
    status(text, true);
    openErrorAt = statusCount;
  }
  void opened() {
    if (openErrorAt != 0 && openErrorAt == statusCount) status("", false);
    openErrorAt = 0;
  }

  // ---- Cells ----
  // The type's icon; a link's carries the desktop's link emblem.
  GdkPixbuf* iconFor(const std::string& ctype, int px, bool link = false) {
    auto key = std::make_pair(link ? ctype + "\n" : ctype, px);
    auto& cache = iconCache();
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    GIcon* gicon = g_content_type_get_icon(ctype.c_str());
    if (link) {
      GIcon* mark = g_themed_icon_new("emblem-symbolic-link");
      GEmblem* emblem = g_emblem_new(mark);
      GIcon* marked = g_emblemed_icon_new(gicon, emblem);
      g_object_unref(emblem);
      g_object_unref(mark);
      g_object_unref(gicon);
      gicon = marked;
    }
    GdkPixbuf* pix = nullptr;
    GtkIconInfo* info = gtk_icon_theme_lookup_by_gicon(theme, gicon, px, GTK_ICON_LOOKUP_FORCE_SIZE);
    if (info == nullptr) {
      info = gtk_icon_theme_lookup_icon(theme, ctype == "inode/directory" ? "folder" : "text-x-generic", px,
                                        GTK_ICON_LOOKUP_FORCE_SIZE);
    }
    if (info != nullptr) {
      pix = gtk_icon_info_load_icon(info, nullptr);
      g_object_unref(info);
    }
    g_object_unref(gicon);
    cache[key] = pix;
    return pix;
  }

  std::string sizeText(const Entry& e) {
    if (e.kind != Kind::kRegular) return "";
    return shellwindow::FileSizeText(uint64_t(e.size), *strings);
  }

  const Entry::Texts& texts(Entry& e) {
    if (e.texts == nullptr) {
      e.texts = std::make_unique<Entry::Texts>(Entry::Texts{sizeText(e), timeText(e.modified), timeText(e.created)});
    }
    return *e.texts;
  }

  static Entry* entryAt(GtkTreeModel* m, GtkTreeIter* it) {
    gpointer p = nullptr;
    gtk_tree_model_get(m, it, kMEntry, &p, -1);
    return static_cast<Entry*>(p);
  }

  static void iconCell(GtkCellLayout*, GtkCellRenderer* r, GtkTreeModel* m, GtkTreeIter* it, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    Entry* e = entryAt(m, it);
    if (e == nullptr) return;
    g_object_set(r, "pixbuf", impl->iconFor(e->ctype, impl->iconSize, e->symlink), nullptr);
  }

  static void nameCell(GtkCellLayout*, GtkCellRenderer* r, GtkTreeModel* m, GtkTreeIter* it, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    Entry* e = entryAt(m, it);
    if (e == nullptr) return;
    if (impl->mode == shellwindow::view_mode::kTiles) {
      // Tiles: the type and the size beside the name.
      std::string t = e->display + "\n" + e->typeName;
      std::string s = impl->sizeText(*e);
      if (!s.empty()) t += "\n" + s;
      g_object_set(r, "text", t.c_str(), nullptr);
    } else {
      g_object_set(r, "text", e->display.c_str(), nullptr);
    }
  }

  static void textCell(GtkTreeViewColumn* col, GtkCellRenderer* r, GtkTreeModel* m, GtkTreeIter* it, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    Entry* e = entryAt(m, it);
    if (e == nullptr) return;
    int c = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(col), "zandoric-column"));
    const char* t = "";
    switch (c) {
      case kSize: t = impl->texts(*e).size.c_str(); break;
      case kType: t = e->typeName; break;
      case kModified: t = impl->texts(*e).modified.c_str(); break;
      case kCreated: t = impl->texts(*e).created.c_str(); break;
      default: break;
    }
    g_object_set(r, "text", t, nullptr);
  }

  // ---- Order: folders first, then the sort keys in priority order, then the name ----
  int compareEntries(const Entry& a, const Entry& b) const {
    bool fa = a.kind == Kind::kFolder, fb = b.kind == Kind::kFolder;
    if (fa != fb) return fa ? -1 : 1;
    for (auto [c, desc] : sort) {
      int r = 0;
      switch (c) {
        case kName: r = cmp(a.collate, b.collate); break;
        case kSize: r = cmp(a.size, b.size); break;
        case kType: r = compareTypeKeys(a.typeKey, b.typeKey); break;
        case kModified: r = cmp(a.modified, b.modified); break;
        case kCreated: r = cmp(a.created, b.created); break;
        default: break;
      }
      if (r != 0) return desc ? -r : r;
    }
    int r = cmp(a.collate, b.collate);
    return r != 0 ? r : cmp(a.name, b.name);
  }

  void resort() {
    if (store != nullptr && !rows.empty()) {
      for (size_t i = 0; i < rows.size(); ++i) rows[i]->pos = int(i);
      std::sort(rows.begin(), rows.end(), Before{this});
      std::vector<gint> newOrder;
      newOrder.reserve(rows.size());
      for (Entry* e : rows) newOrder.push_back(e->pos);
      gtk_list_store_reorder(store, newOrder.data());
    }
    markSortColumn();
  }

  // The arrow on the first sort key's header. The tree view clears every column's arrow when
  // its model changes, so it is put back then too.
  void markSortColumn() {
    for (int c = 0; c < kColumnCount; ++c) {
      bool primary = !sort.empty() && sort[0].first == c;
      gtk_tree_view_column_set_sort_indicator(columns[c], primary);
      if (primary) {
        gtk_tree_view_column_set_sort_order(columns[c], sort[0].second ? GTK_SORT_DESCENDING : GTK_SORT_ASCENDING);
      }
    }
  }

  static void onHeader(GtkTreeViewColumn* col, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    int c = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(col), "zandoric-column"));
    bool desc = impl->sort.size() == 1 && impl->sort[0].first == c && !impl->sort[0].second;
    impl->sort = {{c, desc}};
    impl->resort();
  }

  // ---- The model ----
  // The store is in the view's order, kept by rows (compared here, without the model's
  // values), so a row's place is a binary search and a new sort is one reorder.
  GtkListStore* newStore() {
    rows.clear();
    return gtk_list_store_new(3, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_POINTER);
  }

  void attachModel() {
    // Only the widget on show holds the model: the hidden one does no work per row.
    gtk_tree_view_set_model(GTK_TREE_VIEW(tree), treeMode(mode) ? GTK_TREE_MODEL(store) : nullptr);
    gtk_icon_view_set_model(GTK_ICON_VIEW(icons), treeMode(mode) ? nullptr : GTK_TREE_MODEL(store));
    if (treeMode(mode)) gtk_tree_view_set_search_column(GTK_TREE_VIEW(tree), kMDisplay);
    markSortColumn();
  }

  // Where e is, or goes, in rows.
  size_t place(const Entry* e) const {
    return size_t(std::lower_bound(rows.begin(), rows.end(), e, Before{this}) - rows.begin());
  }

  // The store copies the texts once, from the entry's own strings.
  void storeInsert(Entry* e, size_t at) {
    static gint cols[3] = {kMDisplay, kMName, kMEntry};
    GValue v[3] = {G_VALUE_INIT, G_VALUE_INIT, G_VALUE_INIT};
    g_value_init(&v[0], G_TYPE_STRING);
    g_value_set_static_string(&v[0], e->display.c_str());
    g_value_init(&v[1], G_TYPE_STRING);
    g_value_set_static_string(&v[1], e->name.c_str());
    g_value_init(&v[2], G_TYPE_POINTER);
    g_value_set_pointer(&v[2], e);
    gtk_list_store_insert_with_valuesv(store, &e->iter, int(at), cols, v, 3);
  }

  // An entry whose name is shown replaces that row's values and moves it to its new place.
  void updateEntry(Entry* old, std::unique_ptr<Entry> e) {
    const size_t was = place(old);
    GtkTreeIter iter = old->iter;
    *old = std::move(*e);
    old->iter = iter;
    // Mostly nothing that orders the row changed (a refresh sees every row again): it stays.
    const bool stays =
        (was == 0 || Before{this}(rows[was - 1], old)) && (was + 1 >= rows.size() || Before{this}(old, rows[was + 1]));
    if (!stays) {
      rows.erase(rows.begin() + std::ptrdiff_t(was));
      size_t at = place(old);
      newFirstRow = newFirstRow || was == 0 || at == 0;
      rows.insert(rows.begin() + std::ptrdiff_t(at), old);
      gtk_list_store_move_before(store, &old->iter, at + 1 < rows.size() ? &rows[at + 1]->iter : nullptr);
    }
    gtk_list_store_set(store, &old->iter, kMDisplay, old->display.c_str(), kMEntry, old, -1);
  }

  // Takes e into the names: a new name joins fresh (shown by insertFresh), a shown one is
  // updated in place, one already in fresh takes the newer values.
  void take(std::unique_ptr<Entry> e, std::vector<Entry*>& fresh) {
    if (!stale.empty()) stale.erase(e->name);
    auto [it, added] = entries.try_emplace(e->name);
    if (added) {
      it->second = std::move(e);
      it->second->fresh = true;
      fresh.push_back(it->second.get());
    } else if (it->second->fresh) {
      *it->second = std::move(*e);
      it->second->fresh = true;
    } else {
      updateEntry(it->second.get(), std::move(e));
    }
  }

  // Shows the fresh entries in one pass: sorted, each placed by a binary search that starts
  // where the one before it went, the store filled in ascending order (so each row goes in
  // where it stays), and rows merged once from the back.
  void insertFresh(std::vector<Entry*>& fresh) {
    if (fresh.empty()) return;
    std::sort(fresh.begin(), fresh.end(), Before{this});
    std::vector<size_t> at(fresh.size());
    auto from = rows.begin();
    for (size_t j = 0; j < fresh.size(); ++j) {
      from = std::lower_bound(from, rows.end(), fresh[j], Before{this});
      at[j] = size_t(from - rows.begin());
    }
    const bool wasEmpty = rows.empty();
    newFirstRow = newFirstRow || at[0] == 0;
    for (size_t j = 0; j < fresh.size(); ++j) {
      fresh[j]->fresh = false;
      storeInsert(fresh[j], at[j] + j);
      if (j == 0 && wasEmpty) primeRowHeight();
    }
    size_t src = rows.size();
    rows.resize(src + fresh.size());
    for (size_t j = fresh.size(); j-- > 0;) {
      std::move_backward(rows.begin() + std::ptrdiff_t(at[j]), rows.begin() + std::ptrdiff_t(src),
                         rows.begin() + std::ptrdiff_t(src + j + 1));
      rows[at[j] + j] = fresh[j];
      src = at[j];
    }
    fresh.clear();
  }

  void addEntry(std::unique_ptr<Entry> e) {
    std::vector<Entry*> fresh;
    take(std::move(e), fresh);
    insertFresh(fresh);
  }

  // The rows a refresh did not see again go, once it has put in all it listed.
  void sweepStale() {
    std::unordered_set<std::string> gone;
    gone.swap(stale);
    for (const std::string& name : gone) removeEntry(name);
  }

  void removeEntry(const std::string& name) {
    auto it = entries.find(name);
    if (it == entries.end()) return;
    rows.erase(rows.begin() + std::ptrdiff_t(place(it->second.get())));
    gtk_list_store_remove(store, &it->second->iter);
    entries.erase(it);
  }

  // ---- Listing ----
  void stopListing() {
    held.clear();
    stale.clear();
    if (flushIdle != 0) {
      g_source_remove(flushIdle);
      flushIdle = 0;
    }
    if (listing != nullptr) {
      listing->impl = nullptr;
      g_cancellable_cancel(listing->cancel);
      listing = nullptr;
    }
  }

  static void endListing(Listing* l) {
    g_object_unref(l->cancel);
    g_object_unref(l->dir);
    delete l;
  }

  void listingFailed(Listing* l, GError* err) {
    Error e = Errorf("list {}: {}", l->path, err->message);
    stale.clear();  // a refresh that failed leaves the rows shown
    listing = nullptr;
    status(strings->OpenFolderError + e.Text(), true);
    if (events.failed) events.failed(l->path, e);
  }

  // One batch from the listing thread, its entries made there (display names, sort keys) so
  // the window's thread only puts rows in. The last one ends the listing, with its error if
  // it failed.
  struct Delivery {
    Listing* l = nullptr;
    std::vector<std::unique_ptr<Entry>> rows;
    GError* err = nullptr;
    bool last = false;
    ~Delivery() {
      if (err != nullptr) g_error_free(err);
    }
  };

  // The batches reach the window's main context in the order they were sent, always as a
  // source the window's loop dispatches: g_main_context_invoke would run the delivery right
  // here, on the listing thread, whenever no thread holds the context (before the loop
  // runs), and GTK must never be touched from this thread.
  static void deliver(std::unique_ptr<Delivery> d) {
    GSource* s = g_idle_source_new();
    g_source_set_priority(s, G_PRIORITY_DEFAULT);
    g_source_set_callback(s, onDelivery, d.release(), [](gpointer p) { delete static_cast<Delivery*>(p); });
    g_source_attach(s, nullptr);
    g_source_unref(s);
  }

  // What the listing thread hands the thread that makes the rows: a batch of infos, and at
  // the end the listing's error.
  struct Infos {
    std::vector<GFileInfo*> infos;
    GError* err = nullptr;
    bool last = false;
  };
  struct Pipe {
    Listing* l;
    GAsyncQueue* queue;
    const shellwindow::NativeStrings* strings;
  };

  // Runs in a worker thread: lists the folder, never touching the view. The rows are made
  // (display names, sort keys, type descriptions) on a second worker, so the listing runs
  // at the speed of the file system.
  static void listThread(GTask* task, gpointer, gpointer data, GCancellable* cancel) {
    auto* l = static_cast<Listing*>(data);
    GAsyncQueue* queue = g_async_queue_new();
    GTask* maker = g_task_new(nullptr, cancel, nullptr, nullptr);
    g_task_set_task_data(maker, new Pipe{l, g_async_queue_ref(queue), l->strings}, [](gpointer p) {
      auto* pipe = static_cast<Pipe*>(p);
      g_async_queue_unref(pipe->queue);
      delete pipe;
    });
    g_task_run_in_thread(maker, makeThread);
    g_object_unref(maker);

    GError* err = nullptr;
    auto* batch = new Infos;
    GFileEnumerator* en = g_file_enumerate_children(l->dir, kAttributes, G_FILE_QUERY_INFO_NONE, cancel, &err);
    if (en != nullptr) {
      while (GFileInfo* info = g_file_enumerator_next_file(en, cancel, &err)) {
        if (hiddenInfo(info)) {
          g_object_unref(info);
          continue;
        }
        batch->infos.push_back(info);
        if (batch->infos.size() == size_t(kBatch)) {
          g_async_queue_push(queue, batch);
          batch = new Infos;
        }
      }
      g_file_enumerator_close(en, nullptr, nullptr);
      g_object_unref(en);
    }
    batch->err = err;
    batch->last = true;
    g_async_queue_push(queue, batch);  // l may be gone from here on
    g_async_queue_unref(queue);
    g_task_return_boolean(task, TRUE);
  }

  // Runs in a worker thread: makes the rows of each batch and sends them on, in order, until
  // the last; a cancelled listing's infos are only dropped.
  static void makeThread(GTask* task, gpointer, gpointer data, GCancellable* cancel) {
    auto* pipe = static_cast<Pipe*>(data);
    for (bool last = false; !last;) {
      auto* in = static_cast<Infos*>(g_async_queue_pop(pipe->queue));
      auto d = std::make_unique<Delivery>();
      d->l = pipe->l;
      const bool drop = g_cancellable_is_cancelled(cancel);
      d->rows.reserve(drop ? 0 : in->infos.size());
      for (GFileInfo* info : in->infos) {
        if (!drop) d->rows.push_back(entryFrom(info, *pipe->strings));
        g_object_unref(info);
      }
      last = in->last;
      d->err = in->err;
      d->last = last;
      delete in;
      if (last || !d->rows.empty()) deliver(std::move(d));
    }
    g_task_return_boolean(task, TRUE);
  }

  static gboolean onDelivery(gpointer data) {
    auto* d = static_cast<Delivery*>(data);
    Listing* l = d->l;
    if (Impl* impl = l->impl; impl != nullptr) {
      const bool first = impl->entries.empty();
      for (auto& e : d->rows) impl->held.push_back(std::move(e));
      if (d->last) {
        impl->flush();
        if (d->err != nullptr) {
          impl->listingFailed(l, d->err);
        } else {
          impl->listing = nullptr;  // done
          if (impl->held.empty()) impl->sweepStale();
        }
      } else if (first || g_get_monotonic_time() - impl->lastFlush >= kFlushUs) {
        // The first rows show at once; later ones go in at most 25 times a second, so the
        // list is redrawn that often and not once per batch, while the listing still runs.
        impl->flush();
      }
    }
    if (d->last) endListing(l);
    return G_SOURCE_REMOVE;
  }

  // Puts the held rows into the model, for at most kFlushBudgetUs at a time so the main loop
  // stays responsive; the rest follow from an idle callback.
  void flush() {
    // The tree view holds its top row in place when rows go in above it; a list the user has
    // not scrolled stays at its start while it fills.
    GtkAdjustment* vadj = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(tree));
    const bool atTop = treeMode(mode) && vadj != nullptr && gtk_adjustment_get_value(vadj) <= 0;
    const gint64 until = g_get_monotonic_time() + kFlushBudgetUs;
    size_t done = 0;
    std::vector<Entry*> fresh;
    while (done < held.size()) {
      const size_t end = std::min(held.size(), done + kFlushChunk);
      while (done < end) take(std::move(held[done++]), fresh);
      insertFresh(fresh);
      if (g_get_monotonic_time() >= until) break;
    }
    held.erase(held.begin(), held.begin() + std::ptrdiff_t(done));
    // As a scroll to the first row, which the tree view carries out when it next lays out
    // the rows: a plain scroll now would be undone by that pass holding the old top row. Only
    // a new first row moves the top row; asking otherwise would only cost a redraw.
    if (atTop && newFirstRow && !rows.empty()) {
      GtkTreePath* first = gtk_tree_path_new_first();
      gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(tree), first, nullptr, TRUE, 0.0F, 0.0F);
      gtk_tree_path_free(first);
    }
    newFirstRow = false;
    lastFlush = g_get_monotonic_time();
    if (!held.empty() && flushIdle == 0) {
      flushIdle = g_idle_add_full(G_PRIORITY_DEFAULT, onFlushIdle, this, nullptr);
    }
    if (held.empty() && listing == nullptr && !stale.empty()) sweepStale();
  }

  static gboolean onFlushIdle(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->flushIdle = 0;
    impl->flush();
    return G_SOURCE_REMOVE;
  }

  // The first view of the process loads what the first rows' drawing would otherwise stop
  // the window's loop for, in the middle of the first listing: the icon theme's indexes (read
  // at its first lookup; the folder icon is wanted by nearly every folder) and the fonts
  // (loaded when the first text is measured; tens of milliseconds), for Latin and Cyrillic
  // names and the columns' digits.
  void warmUp() {
    static bool warm = false;
    if (warm) return;
    warm = true;
    iconFor("inode/directory", iconSize);
    PangoLayout* l = gtk_widget_create_pango_layout(tree, "Документ document 0123456789 КБ kB");
    int w = 0, h = 0;
    pango_layout_get_pixel_size(l, &w, &h);
    g_object_unref(l);
  }

  // The tree view measures its fixed row height from the first row only when it next sizes
  // itself; rows that arrive before that are measured one by one. Asking for its height once
  // the first row is in makes every later row free.
  void primeRowHeight() {
    if (!treeMode(mode) || gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store), nullptr) != 1) return;
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_height(tree, &minimum, &natural);
  }

  void startListing(const std::string& path) {
    stopListing();
    auto* l = new Listing{this, g_cancellable_new(), g_file_new_for_path(path.c_str()), path, strings};
    listing = l;
    GTask* task = g_task_new(nullptr, l->cancel, nullptr, nullptr);
    g_task_set_task_data(task, l, nullptr);
    g_task_run_in_thread(task, listThread);
    g_object_unref(task);
  }

  // ---- Watching ----
  void stopMonitor() {
    if (coalesce != 0) {
      g_source_remove(coalesce);
      coalesce = 0;
    }
    if (monitorCancel != nullptr) {
      g_cancellable_cancel(monitorCancel);
      g_object_unref(monitorCancel);
      monitorCancel = nullptr;
    }
    if (monitor != nullptr) {
      g_signal_handlers_disconnect_by_data(monitor, this);
      g_file_monitor_cancel(monitor);
      g_object_unref(monitor);
      monitor = nullptr;
    }
    changed.clear();
    heldBack.clear();
    updating = false;
  }

  void startMonitor(const std::string& path) {
    stopMonitor();
    GFile* dir = g_file_new_for_path(path.c_str());
    monitor = g_file_monitor_directory(dir, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    g_object_unref(dir);
    if (monitor == nullptr) return;  // the listing still shows; only live updates are lost
    monitorCancel = g_cancellable_new();
    g_signal_connect(monitor, "changed", G_CALLBACK(onChanged), this);
  }

  void noteChanged(GFile* f) {
    if (f == nullptr) return;
    gchar* base = g_file_get_basename(f);
    if (base != nullptr) changed.insert(base);
    g_free(base);
  }

  static void onChanged(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent ev, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (ev == G_FILE_MONITOR_EVENT_PRE_UNMOUNT || ev == G_FILE_MONITOR_EVENT_UNMOUNTED) return;
    impl->noteChanged(file);
    if (ev == G_FILE_MONITOR_EVENT_RENAMED) impl->noteChanged(other);
    impl->armCoalesce();
  }

  void armCoalesce() {
    if (coalesce == 0 && !updating && !changed.empty()) {
      coalesce = g_timeout_add(kCoalesceMs, onCoalesce, this);
    }
  }

  struct Update {
    std::string dir;
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::unique_ptr<Entry>>> found;  // null: gone
    const shellwindow::NativeStrings* strings;
  };

  static void queryNames(GTask* task, gpointer, gpointer data, GCancellable* cancel) {
    auto* u = static_cast<Update*>(data);
    for (const auto& n : u->names) {
      if (g_cancellable_is_cancelled(cancel)) break;
      std::string p = u->dir == "/" ? "/" + n : u->dir + "/" + n;
      GFile* f = g_file_new_for_path(p.c_str());
      GFileInfo* info = g_file_query_info(f, kAttributes, G_FILE_QUERY_INFO_NONE, cancel, nullptr);
      g_object_unref(f);
      if (info == nullptr || hiddenInfo(info)) {  // gone from the view either way
        if (info != nullptr) g_object_unref(info);
        u->found.emplace_back(n, nullptr);
        continue;
      }
      u->found.emplace_back(n, entryFrom(info, *u->strings));
      g_object_unref(info);
    }
    g_task_return_boolean(task, TRUE);
  }

  static gboolean onCoalesce(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->coalesce = 0;
    auto* u = new Update{impl->self->path_, {impl->changed.begin(), impl->changed.end()}, {}, impl->strings};
    impl->changed.clear();
    impl->updating = true;
    GTask* task = g_task_new(nullptr, impl->monitorCancel, onQueried, impl);
    g_task_set_task_data(task, u, [](gpointer p) { delete static_cast<Update*>(p); });
    g_task_run_in_thread(task, queryNames);
    g_object_unref(task);
    return G_SOURCE_REMOVE;
  }

  static void onQueried(GObject*, GAsyncResult* res, gpointer data) {
    GTask* task = G_TASK(res);
    if (g_cancellable_is_cancelled(g_task_get_cancellable(task))) {
      return;  // the view moved on or is gone; impl may be freed
    }
    auto* impl = static_cast<Impl*>(data);
    auto* u = static_cast<Update*>(g_task_get_task_data(task));
    impl->updating = false;
    std::vector<Entry*> fresh;
    for (auto& [name, e] : u->found) {
      // New names go in at once: a row put in leaves the box open.
      if (impl->editing && impl->entries.count(name) != 0) {
        impl->heldBack.insert(name);
        continue;
      }
      if (e == nullptr) {
        impl->removeEntry(name);
      } else {
        impl->take(std::move(e), fresh);
      }
    }
    impl->insertFresh(fresh);
    ++impl->updates;
    impl->armCoalesce();
  }

  // ---- Selection ----
  std::vector<Entry*> selected() {
    std::vector<Entry*> out;
    GtkTreeModel* m = GTK_TREE_MODEL(store);
    GList* picked = nullptr;
    if (treeMode(mode)) {
      picked = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree)), nullptr);
    } else {
      picked = gtk_icon_view_get_selected_items(GTK_ICON_VIEW(icons));
    }
    for (GList* r = picked; r != nullptr; r = r->next) {
      GtkTreeIter it;
      if (gtk_tree_model_get_iter(m, &it, static_cast<GtkTreePath*>(r->data))) {
        if (Entry* e = entryAt(m, &it)) out.push_back(e);
      }
    }
    g_list_free_full(picked, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    std::sort(out.begin(), out.end(), [this](Entry* a, Entry* b) { return compareEntries(*a, *b) < 0; });
    return out;
  }

  // The row under the keyboard cursor, else the first selected.
  Entry* focused() {
    GtkTreePath* p = nullptr;
    if (treeMode(mode)) {
      gtk_tree_view_get_cursor(GTK_TREE_VIEW(tree), &p, nullptr);
    } else {
      gtk_icon_view_get_cursor(GTK_ICON_VIEW(icons), &p, nullptr);
    }
    Entry* e = nullptr;
    GtkTreeIter it;
    if (p != nullptr && gtk_tree_model_get_iter(GTK_TREE_MODEL(store), &it, p)) {
      e = entryAt(GTK_TREE_MODEL(store), &it);
    }
    if (p != nullptr) gtk_tree_path_free(p);
    if (e == nullptr) {
      auto sel = selected();
      if (!sel.empty()) e = sel[0];
    }
    return e;
  }

  std::string childPath(const std::string& name) const {
    return self->path_ == "/" ? "/" + name : self->path_ + "/" + name;
  }

  // Runs work on a worker thread, then done on the window's thread unless the view has been
  // destroyed meanwhile: what may wait on a slow volume never holds the window.
  void offThread(std::function<void()> work, std::function<void()> done) {
    struct Job {
      std::function<void()> work, done;
      std::shared_ptr<bool> ended;
    };
    GTask* task = g_task_new(
        nullptr, nullptr,
        +[](GObject*, GAsyncResult* res, gpointer) {
          auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(res)));
          if (!*job->ended) job->done();
        },
        nullptr);
    g_task_set_task_data(task, new Job{std::move(work), std::move(done), ended},
                         [](gpointer p) { delete static_cast<Job*>(p); });
    g_task_run_in_thread(
        task, +[](GTask* t, gpointer, gpointer data, GCancellable*) {
          static_cast<Job*>(data)->work();
          g_task_return_boolean(t, TRUE);
        });
    g_object_unref(task);
  }

  // ---- Opening ----
  // Whether the file at abs may be handed to a program, asked off the window's thread: the
  // query and the read of its first bytes wait on the volume. error is the status line's
  // text when it may not (gone, or refused); folder, when folders are looked for and it is one.
  struct OpenCheck {
    std::string abs, name;
    const shellwindow::NativeStrings* strings;
    bool folder = false;
    std::string error;

    void run(bool folders) {
      if (auto& hook = CheckHookForTest()) hook();
      GFile* f = g_file_new_for_path(abs.c_str());
      GError* err = nullptr;
      GFileInfo* info = g_file_query_info(f, "standard::type,standard::content-type,unix::mode", G_FILE_QUERY_INFO_NONE,
                                          nullptr, &err);
      g_object_unref(f);
      if (info == nullptr) {
        error = strings->OpenFileError + fmt::format("open {}: {}", abs, err->message);
        g_error_free(err);
        return;
      }
      folder = g_file_info_get_file_type(info) == G_FILE_TYPE_DIRECTORY;
      const bool refused = !(folders && folder) && refusedToOpen(abs, name, info);
      g_object_unref(info);
      if (refused) {
        error = (folder ? strings->OpenFolderError : strings->OpenFileError) +
                shellwindow::FillText(strings->OpenRefused, displayName(name));
      }
    }
  };

  std::shared_ptr<OpenCheck> openCheck(const std::string& name) {
    return std::make_shared<OpenCheck>(OpenCheck{childPath(name), name, strings, false, {}});
  }

  void launched(const std::string& abs, bool ok, GError* err) {
    if (ok) {
      opened();
    } else {
      openFailed(strings->OpenFileError + fmt::format("open {}: {}", abs, err->message));
      g_error_free(err);
    }
  }

  // Hands the file named so to app (refused as Enter refuses it).
  void openWith(const std::string& name, GAppInfo* app) {
    auto c = openCheck(name);
    g_object_ref(app);
    std::shared_ptr<GAppInfo> keep(app, g_object_unref);
    offThread([c] { c->run(true); },
              [this, c, keep] {
                if (!c->error.empty()) {
                  openFailed(c->error);
                  return;
                }
                GFile* f = g_file_new_for_path(c->abs.c_str());
                GList* files = g_list_append(nullptr, f);
                GdkAppLaunchContext* lc = gdk_display_get_app_launch_context(gtk_widget_get_display(self->root_));
                GError* err = nullptr;
                const bool ok = g_app_info_launch(keep.get(), files, G_APP_LAUNCH_CONTEXT(lc), &err);
                g_object_unref(lc);
                g_list_free(files);
                g_object_unref(f);
                launched(c->abs, ok, err);
              });
  }

  // A folder is shown; a file goes to its default program unless refused.
  void open(const std::string& name) {
    auto c = openCheck(name);
    offThread([c] { c->run(true); },
              [this, c] {
                if (c->folder && c->error.empty()) {
                  if (auto b = self->Browse(c->abs); !b) {
                    openFailed(strings->OpenFolderError + b.error().Text());
                  } else if (!destroyed) {
                    opened();
                  }
                  return;
                }
                if (!c->error.empty()) {
                  openFailed(c->error);
                  return;
                }
                gchar* uri = g_filename_to_uri(c->abs.c_str(), nullptr, nullptr);
                if (uri == nullptr) return;
                GdkAppLaunchContext* lc = gdk_display_get_app_launch_context(gtk_widget_get_display(self->root_));
                GError* err = nullptr;
                const bool ok = g_app_info_launch_default_for_uri(uri, G_APP_LAUNCH_CONTEXT(lc), &err);
                g_object_unref(lc);
                g_free(uri);
                launched(c->abs, ok, err);
              });
  }

  static void onRowActivated(GtkTreeView*, GtkTreePath* p, GtkTreeViewColumn*, gpointer data) {
    static_cast<Impl*>(data)->activate(p);
  }
  static void onItemActivated(GtkIconView*, GtkTreePath* p, gpointer data) { static_cast<Impl*>(data)->activate(p); }
  void activate(GtkTreePath* p) {
    GtkTreeIter it;
    if (!gtk_tree_model_get_iter(GTK_TREE_MODEL(store), &it, p)) return;
    if (Entry* e = entryAt(GTK_TREE_MODEL(store), &it)) open(std::string(e->name));
  }

  // ---- Renaming ----
  void startRename(const std::string& name) {
    auto it = entries.find(name);
    if (it == entries.end()) return;
    GtkTreePath* p = gtk_tree_model_get_path(GTK_TREE_MODEL(store), &it->second->iter);
    renaming = name;
    if (treeMode(mode)) {
      g_object_set(treeName, "editable", TRUE, nullptr);
      gtk_tree_view_set_cursor_on_cell(GTK_TREE_VIEW(tree), p, columns[kName], treeName, TRUE);
    } else {
      g_object_set(iconName, "editable", TRUE, nullptr);
      gtk_icon_view_set_cursor(GTK_ICON_VIEW(icons), p, iconName, TRUE);
    }
    gtk_tree_path_free(p);
  }

  static void onEditingStarted(GtkCellRenderer*, GtkCellEditable* editable, gchar*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->editing = true;
    // The box starts with the name's bytes as shown; a name that is not UTF-8 is edited in
    // its display form.
    auto it = impl->entries.find(impl->renaming);
    if (it != impl->entries.end() && GTK_IS_ENTRY(editable)) {
      gtk_entry_set_text(GTK_ENTRY(editable), it->second->display.c_str());
      // A file's name is selected without its extension, as the file managers select it, so
      // typing replaces the name and keeps the type; the box selects all when it takes the
      // focus, which follows.
      const int stem = it->second->kind == Kind::kFolder ? -1 : stemLength(it->second->display);
      g_object_set_data(G_OBJECT(editable), "zandoric-stem", GINT_TO_POINTER(stem));
      g_signal_connect_after(editable, "grab-focus", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                               const int n = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "zandoric-stem"));
                               if (n > 0) gtk_editable_select_region(GTK_EDITABLE(w), 0, n);
                             }),
                             nullptr);
    }
  }

  // The characters of a name before its extension: before the last dot, or before ".tar." of
  // a compressed tar; -1 for a name without one (a leading dot starts no extension).
  static int stemLength(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return -1;
    if (const size_t tar = name.rfind(".tar.", dot); tar != std::string::npos && tar > 0 && tar + 4 == dot) dot = tar;
    return int(g_utf8_pointer_to_offset(name.c_str(), name.c_str() + dot));
  }

  static void onEditingCanceled(GtkCellRenderer* r, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->endEdit(r);
  }

  static void onEdited(GtkCellRendererText* r, gchar*, gchar* text, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::string from = impl->renaming;
    impl->endEdit(GTK_CELL_RENDERER(r));
    impl->commitRename(from, text);
  }

  void endEdit(GtkCellRenderer* r) {
    editing = false;
    g_object_set(r, "editable", FALSE, nullptr);
    changed.merge(heldBack);
    heldBack.clear();
    armCoalesce();
  }

  // The box's text is UTF-8; the name made of it keeps the bytes of what was not edited.
  void commitRename(const std::string& from, const std::string& text) {
    auto it = entries.find(from);
    if (from.empty() || it == entries.end()) return;
    if (text == it->second->display || text == from) return;  // unchanged
    std::string src = childPath(from);
    if (text.find('\0') != std::string::npos || !g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
      status(fmt::format("rename {}: {}", displayName(src), strings->InvalidName), true);
      return;
    }
    const Renamed renamed = renamedBytes(from, it->second->display, text);
    const std::string& to = renamed.bytes;
    if (to.empty() || to == "." || to == ".." || to.find('/') != std::string::npos) {
      status(fmt::format("rename {} -> {}: {}", src, to, strings->InvalidName), true);
      return;
    }
    if (holdsControl(renamed.typed)) {
      status(fmt::format("rename {} -> {}: {}", displayName(src), displayName(text), strings->NameControlChars), true);
      return;
    }
    std::string dst = childPath(to);
    if (auto st = platform::RenameNoReplace(src, dst); !st) {
      status(st.error().Text(), true);
      return;
    }
    // The row follows at once; the monitor's events for both names then find it current.
    auto e = std::move(it->second);
    rows.erase(rows.begin() + std::ptrdiff_t(place(e.get())));
    entries.erase(it);
    gtk_list_store_remove(store, &e->iter);
    e->name = to;
    e->display = displayName(to);
    gchar* key = g_utf8_collate_key_for_filename(e->display.c_str(), -1);
    e->collate = key;
    g_free(key);
    addEntry(std::move(e));
  }

  // ---- Trash and clipboard ----
  void trash(const std::vector<Entry*>& items) {
    std::vector<std::string> names;
    for (Entry* e : items) {
      names.push_back(e->name);
      trashing.insert(childPath(e->name));
    }
    ops->Trash(self->path_, std::move(names));
  }

  // ---- Undoing a move to the trash ----
  // What this view sent to the trash and has not heard gone yet; what has gone since the last
  // report; the last move's items, which Ctrl+Z and the status line's Undo put back.
  std::set<std::string> trashing;
  std::vector<std::string> trashedNow;
  std::vector<std::string> lastTrashed;
  guint trashReport = 0;
  bool spokenSince = false;  // the operation said something after the items went (an error, its cancel)
  std::shared_ptr<bool> ended = std::make_shared<bool>(false);  // set once the view is destroyed

  void noteTrashed(const std::string& abs) {
    if (trashing.erase(abs) == 0) return;  // deleted for good, not trashed
    trashedNow.push_back(abs);
    if (trashReport == 0) {
      spokenSince = false;
      // After the operation's own report of its end, which follows its removals at once.
      trashReport = g_idle_add_full(
          G_PRIORITY_HIGH_IDLE,
          +[](gpointer data) {
            static_cast<Impl*>(data)->reportTrashed();
            return gboolean(G_SOURCE_REMOVE);
          },
          this, nullptr);
    }
  }

  void reportTrashed() {
    trashReport = 0;
    lastTrashed = std::move(trashedNow);
    trashedNow.clear();
    if (spokenSince || lastTrashed.empty()) return;  // what it said stays on the line
    const std::string text = namesText(strings->TrashedStatus, lastTrashed);
    ++statusCount;
    if (events.offer) {
      events.offer(text, strings->TrashUndo, [this] { undoTrash(); });
    } else {
      status(text, false);
    }
  }

  struct Undo {
    std::vector<std::string> paths;
    std::vector<std::string> back;  // put back, in order
    std::vector<std::string> errors;
  };

  // Puts the last move's items back where they were, off the window's thread (the trash may
  // be on a slow volume); what is at a place now stays and is named.
  void undoTrash() {
    if (lastTrashed.empty() || destroyed) return;
    auto u = std::make_shared<Undo>(Undo{std::move(lastTrashed), {}, {}});
    lastTrashed.clear();
    offThread(
        [u] {
          for (const std::string& p : u->paths) {
            auto item = platform::FindTrashed(p);
            Status st = item ? platform::RestoreTrashed(*item, p) : Status(std::unexpected(item.error()));
            if (st) {
              u->back.push_back(p);
            } else {
              u->errors.push_back(fmt::format("restore {}: {}", displayName(p), st.error().Text()));
            }
          }
        },
        [this, u] { undone(*u); });
  }

  void undone(const Undo& u) {
    for (const auto& e : u.errors) status(e, true);
    if (!u.back.empty() && u.errors.empty()) {
      status(namesText(strings->TrashRestored, u.back), false);
    }
  }

  struct ClipData {
    std::vector<std::string> uris;
    std::vector<std::string> paths;
    bool cut = false;
  };

  static void clipGet(GtkClipboard*, GtkSelectionData* sel, guint info, gpointer data) {
    auto* c = static_cast<ClipData*>(data);
    std::string out;
    if (info == 1) {
      for (const auto& u : c->uris) out += u + "\r\n";
    } else if (info == 2) {
      out = c->cut ? "cut" : "copy";
      for (const auto& u : c->uris) out += "\n" + u;
    } else {
      for (size_t i = 0; i < c->paths.size(); ++i) out += (i ? "\n" : "") + c->paths[i];
      gtk_selection_data_set_text(sel, out.c_str(), int(out.size()));
      return;
    }
    gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8, reinterpret_cast<const guchar*>(out.data()),
                           int(out.size()));
  }

  void copy(const std::vector<Entry*>& items, bool cut = false) {
    if (items.empty()) return;
    auto* c = new ClipData;
    c->cut = cut;
    for (Entry* e : items) {
      std::string abs = childPath(e->name);
      gchar* uri = g_filename_to_uri(abs.c_str(), nullptr, nullptr);
      if (uri != nullptr) c->uris.push_back(uri);
      g_free(uri);
      c->paths.push_back(displayName(abs));
    }
    GtkTargetList* tl = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add(tl, gdk_atom_intern_static_string("text/uri-list"), 0, 1);
    gtk_target_list_add(tl, gdk_atom_intern_static_string("x-special/gnome-copied-files"), 0, 2);
    gtk_target_list_add_text_targets(tl, 3);
    int n = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(tl, &n);
    GtkClipboard* cb = gtk_widget_get_clipboard(self->root_, GDK_SELECTION_CLIPBOARD);
    if (!gtk_clipboard_set_with_data(
            cb, targets, guint(n), clipGet, [](GtkClipboard*, gpointer d) { delete static_cast<ClipData*>(d); }, c)) {
      delete c;
    } else {
      gtk_clipboard_set_can_store(cb, nullptr, 0);
    }
    gtk_target_table_free(targets, n);
    gtk_target_list_unref(tl);
  }

  // ---- Folders made and files deleted for good ----
  // Makes a folder of the window's "new folder" name (with a number when taken), shows it at
  // once and opens its rename box.
  void newFolder() {
    if (self->path_.empty()) return;
    std::string name;
    for (int n = 1; n < 1000 && name.empty(); ++n) {
      std::string candidate = n == 1 ? strings->NewFolderName : fmt::format("{} {}", strings->NewFolderName, n);
      if (platform::sys::Mkdir(childPath(candidate), 0777) == 0) {
        name = candidate;
      } else if (errno != EEXIST) {
        status(platform::ErrnoError("mkdir", childPath(candidate), errno).Text(), true);
        return;
      }
    }
    if (name.empty()) return;
    if (entries.find(name) == entries.end()) {
      GFile* f = g_file_new_for_path(childPath(name).c_str());
      GFileInfo* info = g_file_query_info(f, kAttributes, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
      g_object_unref(f);
      if (info == nullptr) return;
      addEntry(entryFrom(info, *strings));
      g_object_unref(info);
    }
    selectNames({name});
    startRename(name);
  }

  bool selectNames(const std::vector<std::string>& names) {
    GtkTreeSelection* ts = gtk_tree_view_get_selection(GTK_TREE_VIEW(tree));
    if (treeMode(mode)) {
      gtk_tree_selection_unselect_all(ts);
    } else {
      gtk_icon_view_unselect_all(GTK_ICON_VIEW(icons));
    }
    bool all = true;
    bool first = true;
    for (const auto& n : names) {
      auto it = entries.find(n);
      if (it == entries.end()) {
        all = false;
        continue;
      }
      GtkTreePath* p = gtk_tree_model_get_path(GTK_TREE_MODEL(store), &it->second->iter);
      if (first) {
        if (treeMode(mode)) {
          gtk_tree_view_set_cursor(GTK_TREE_VIEW(tree), p, nullptr, FALSE);
        } else {
          gtk_icon_view_set_cursor(GTK_ICON_VIEW(icons), p, nullptr, FALSE);
        }
        first = false;
      }
      if (treeMode(mode)) {
        gtk_tree_selection_select_path(ts, p);
      } else {
        gtk_icon_view_select_path(GTK_ICON_VIEW(icons), p);
      }
      gtk_tree_path_free(p);
    }
    return all;
  }

  // The names as a short list for a question: three at most, then "…".
  static std::string nameList(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size() && i < 3; ++i) out += (i ? ", " : "") + displayName(names[i]);
    if (names.size() > 3) out += ", …";
    return out;
  }

  // A table's text naming the items at the paths, by their file names.
  static std::string namesText(const std::string& text, const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    for (const auto& p : paths) names.push_back(std::filesystem::path(p).filename().string());
    return shellwindow::FillText(text, nameList(names));
  }

  GtkWindow* toplevel() const {
    GtkWidget* top = gtk_widget_get_toplevel(self->root_);
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  }

  // The dialog the view has open (a question, properties, an application chooser); one at a
  // time, the next one closes it.
  GtkWidget* dialog = nullptr;
  void showDialog(GtkWidget* d) {
    if (dialog != nullptr) gtk_widget_destroy(dialog);
    dialog = d;
    g_signal_connect(d, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                       auto* impl = static_cast<Impl*>(data);
                       if (impl->dialog == w) impl->dialog = nullptr;
                     }),
                     this);
    gtk_widget_show_all(d);
  }

  // Shift+Delete: asks, then removes the selection without the trash.
  void confirmDelete(const std::vector<Entry*>& items) {
    if (items.empty()) return;
    auto* names = new std::vector<std::string>;
    for (Entry* e : items) names->push_back(e->name);
    const std::string text = shellwindow::FillText(strings->DeleteConfirm, nameList(*names));
    GtkWidget* d = gtk_message_dialog_new(toplevel(), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                          GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), "Zandoric");
    gtk_dialog_add_button(GTK_DIALOG(d), strings->DialogCancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(d), strings->MenuDelete.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    g_object_set_data_full(G_OBJECT(d), "zandoric-names", names,
                           [](gpointer p) { delete static_cast<std::vector<std::string>*>(p); });
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dd, gint response, gpointer data) {
                       auto* impl = static_cast<Impl*>(data);
                       auto list =
                           *static_cast<std::vector<std::string>*>(g_object_get_data(G_OBJECT(dd), "zandoric-names"));
                       gtk_widget_destroy(GTK_WIDGET(dd));
                       if (response == GTK_RESPONSE_ACCEPT) impl->deleteForGood(list);
                     }),
                     this);
    showDialog(d);
  }

  void deleteForGood(const std::vector<std::string>& names) { ops->Delete(self->path_, names); }

  // ---- Paths, the file manager, properties ----
  void copyPaths(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
      text += (i ? "\n" : "") + displayName(names[i].empty() ? self->path_ : childPath(names[i]));
    }
    if (auto st = setClipboardText(text); !st) {
      status(strings->CopyPathError + st.error().Text(), true);
      return;
    }
    status(strings->PathCopied + text, false);
  }

  // The shown folder in the program the desktop opens folders with.
  void openInFileManager() {
    gchar* uri = g_filename_to_uri(self->path_.c_str(), nullptr, nullptr);
    if (uri == nullptr) return;
    GdkAppLaunchContext* lc = gdk_display_get_app_launch_context(gtk_widget_get_display(self->root_));
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, G_APP_LAUNCH_CONTEXT(lc), &err)) {
      status(strings->OpenFolderError + fmt::format("open {}: {}", self->path_, err->message), true);
      g_error_free(err);
    }
    g_object_unref(lc);
    g_free(uri);
  }

  static std::string modeText(uint32_t mode) {
    std::string s = fmt::format("{:04o} ", mode & 07777);
    s += S_ISDIR(mode) ? 'd' : S_ISLNK(mode) ? 'l' : S_ISREG(mode) ? '-' : '?';
    const char* rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) s += (mode & (0400u >> i)) ? rwx[i] : '-';
    return s;
  }

  // The entry's (or, for an empty name, the shown folder's) size, type, times and mode; a
  // link is described as the link. The query runs off the window's thread.
  void properties(const std::string& name) {
    struct Props {
      std::string abs, lines, error;
    };
    auto p = std::make_shared<Props>(Props{name.empty() ? self->path_ : childPath(name), {}, {}});
    offThread([p, s = strings] { p->lines = propertyLines(p->abs, *s, p->error); },
              [this, p] {
                if (!p->error.empty()) {
                  status(p->error, true);
                  return;
                }
                showProperties(p->abs, p->lines);
              });
  }

  // The lines of the properties of abs; error set (and nothing returned) when it cannot be
  // queried. Safe on any thread.
  static std::string propertyLines(const std::string& abs, const shellwindow::NativeStrings& s, std::string& error) {
    if (auto& hook = CheckHookForTest()) hook();
    GFile* f = g_file_new_for_path(abs.c_str());
    GError* err = nullptr;
    GFileInfo* info = g_file_query_info(f, "standard::*,time::modified,time::created,unix::mode",
                                        G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &err);
    g_object_unref(f);
    if (info == nullptr) {
      error = fmt::format("{}: {}", abs, err->message);
      g_error_free(err);
      return "";
    }
    std::string lines;
    auto line = [&](const std::string& label, const std::string& value) {
      lines += (lines.empty() ? "" : "\n") + label + " " + value;
    };
    const int64_t size = g_file_info_get_size(info);
    line(s.PropSize, fmt::format("{} ({} B)", shellwindow::FileSizeText(uint64_t(size), s), size));
    const char* ct = g_file_info_get_content_type(info);
    std::string type = ct != nullptr ? fmt::format("{} ({})", typeDescription(g_intern_string(ct), s), ct) : "";
    if (g_file_info_get_is_symlink(info)) {
      const char* target = g_file_info_get_symlink_target(info);
      type = fmt::format("→ {}", displayName(target != nullptr ? target : ""));
    }
    line(s.PropType, type);
    line(s.PropModified, timeText(int64_t(g_file_info_get_attribute_uint64(info, G_FILE_ATTRIBUTE_TIME_MODIFIED))));
    if (g_file_info_has_attribute(info, G_FILE_ATTRIBUTE_TIME_CREATED)) {
      line(s.PropCreated, timeText(int64_t(g_file_info_get_attribute_uint64(info, G_FILE_ATTRIBUTE_TIME_CREATED))));
    }
    line(s.PropMode, modeText(g_file_info_get_attribute_uint32(info, G_FILE_ATTRIBUTE_UNIX_MODE)));
    g_object_unref(info);
    return lines;
  }

  void showProperties(const std::string& abs, const std::string& lines) {
    GtkWidget* d = gtk_message_dialog_new(toplevel(), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_OTHER,
                                          GTK_BUTTONS_NONE, "%s", displayName(abs).c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", lines.c_str());
    gtk_window_set_title(GTK_WINDOW(d), strings->MenuProperties.c_str());
    gtk_dialog_add_button(GTK_DIALOG(d), strings->DialogClose.c_str(), GTK_RESPONSE_CLOSE);
    g_signal_connect(d, "response",
                     G_CALLBACK(+[](GtkDialog* dd, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(dd)); }), nullptr);
    showDialog(d);
  }

  // "Other application…": the desktop's chooser for the file's type.
  void chooseApplication(const std::string& name) {
    GFile* f = g_file_new_for_path(childPath(name).c_str());
    GtkWidget* d = gtk_app_chooser_dialog_new(toplevel(), GTK_DIALOG_DESTROY_WITH_PARENT, f);
    g_object_unref(f);
    g_object_set_data_full(G_OBJECT(d), "zandoric-name", g_strdup(name.c_str()), g_free);
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dd, gint response, gpointer data) {
                       auto* impl = static_cast<Impl*>(data);
                       GAppInfo* app =
                           response == GTK_RESPONSE_OK ? gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dd)) : nullptr;
                       std::string n = static_cast<const char*>(g_object_get_data(G_OBJECT(dd), "zandoric-name"));
                       gtk_widget_destroy(GTK_WIDGET(dd));
                       if (app != nullptr) {
                         impl->openWith(n, app);
                         g_object_unref(app);
                       }
                     }),
                     this);
    showDialog(d);
  }

  // ---- Context menu ----
  GtkWidget* menu = nullptr;  // the menu shown, until it has closed

  // A menu item whose activation runs fn on this view.
  GtkWidget* addItem(GtkWidget* to, const std::string& label, std::function<void(Impl&)> fn) {
    GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
    auto* cb = new std::function<void(Impl&)>(std::move(fn));
    g_object_set_data(G_OBJECT(item), "zandoric-view", this);
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
          auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(mi), "zandoric-view"));
          if (!impl->destroyed) (*static_cast<std::function<void(Impl&)>*>(data))(*impl);
        }),
        cb, [](gpointer d, GClosure*) { delete static_cast<std::function<void(Impl&)>*>(d); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(to), item);
    return item;
  }
  static void addSeparator(GtkWidget* to) { gtk_menu_shell_append(GTK_MENU_SHELL(to), gtk_separator_menu_item_new()); }

  // The applications the desktop lists for the entry's type, then "Other application…".
  void addOpenWith(GtkWidget* to, const Entry& e) {
    GtkWidget* item = gtk_menu_item_new_with_label(strings->MenuOpenWith.c_str());
    GtkWidget* sub = gtk_menu_new();
    // The type's default first, then the others that claim it.
    GList* apps = g_app_info_get_all_for_type(e.ctype);
    if (GAppInfo* def = g_app_info_get_default_for_type(e.ctype, FALSE)) {
      for (GList* l = apps; l != nullptr; l = l->next) {
        if (g_app_info_equal(def, G_APP_INFO(l->data))) {
          g_object_unref(l->data);
          apps = g_list_delete_link(apps, l);
          break;
        }
      }
      apps = g_list_prepend(apps, def);
    }
    const std::string name = e.name;
    for (GList* l = apps; l != nullptr; l = l->next) {
      GAppInfo* app = G_APP_INFO(l->data);
      g_object_ref(app);
      addItem(sub, g_app_info_get_name(app), [name, app](Impl& m) { m.openWith(name, app); });
      // The item's closure keeps the application as long as the menu lives.
      GList* kids = gtk_container_get_children(GTK_CONTAINER(sub));
      g_object_set_data_full(G_OBJECT(g_list_last(kids)->data), "zandoric-app", app, g_object_unref);
      g_list_free(kids);
    }
    g_list_free_full(apps, g_object_unref);
    if (gtk_container_get_children(GTK_CONTAINER(sub)) != nullptr) addSeparator(sub);
    addItem(sub, strings->MenuOtherApp, [name](Impl& m) { m.chooseApplication(name); });
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
    gtk_menu_shell_append(GTK_MENU_SHELL(to), item);
  }

  // The menu of the selection, or of the folder when nothing is selected.
  GtkWidget* buildMenu() {
    GtkWidget* m = gtk_menu_new();
    std::vector<std::string> names;
    for (Entry* e : selected()) names.push_back(e->name);
    if (!names.empty()) {
      addItem(m, strings->MenuOpen, [names](Impl& v) {
        for (const auto& n : names) v.open(n);
      });
      if (names.size() == 1) {
        auto it = entries.find(names[0]);
        if (it != entries.end() && it->second->kind != Kind::kFolder) addOpenWith(m, *it->second);
      }
      addSeparator(m);
      addItem(m, strings->MenuCut, [](Impl& v) { v.copy(v.selected(), true); });
      addItem(m, strings->MenuCopy, [](Impl& v) { v.copy(v.selected(), false); });
      addItem(m, strings->MenuPaste, [](Impl& v) { v.paste(); });
      addSeparator(m);
      if (names.size() == 1) addItem(m, strings->MenuRename, [n = names[0]](Impl& v) { v.startRename(n); });
      addItem(m, strings->MenuTrash, [](Impl& v) { v.trash(v.selected()); });
      addItem(m, strings->MenuDelete + "…", [](Impl& v) { v.confirmDelete(v.selected()); });
      addSeparator(m);
      addItem(m, strings->MenuCopyPath, [names](Impl& v) { v.copyPaths(names); });
      addItem(m, strings->MenuOpenInFileManager, [](Impl& v) { v.openInFileManager(); });
      if (names.size() == 1) addItem(m, strings->MenuProperties, [n = names[0]](Impl& v) { v.properties(n); });
    } else {
      addItem(m, strings->MenuPaste, [](Impl& v) { v.paste(); });
      addItem(m, strings->MenuNewFolder, [](Impl& v) { v.newFolder(); });
      addSeparator(m);
      addItem(m, strings->MenuCopyPath, [](Impl& v) { v.copyPaths({""}); });
      addItem(m, strings->MenuOpenInFileManager, [](Impl& v) { v.openInFileManager(); });
      addItem(m, strings->MenuProperties, [](Impl& v) { v.properties(""); });
      addSeparator(m);
      addViewMenu(m, *strings, mode, [this](int64_t picked) {
        setMode(picked, 0);
        gtk_widget_grab_focus(list());
      });
    }
    return m;
  }

  // Shows the menu at the pointer (event given) or at the focused row.
  void popupMenu(const GdkEvent* event) {
    if (menu != nullptr) gtk_widget_destroy(menu);
    menu = buildMenu();
    keepMenuWhileOpen(menu, &menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), list(), nullptr);
    gtk_widget_show_all(menu);
    if (event != nullptr) {
      gtk_menu_popup_at_pointer(GTK_MENU(menu), event);
    } else {
      gtk_menu_popup_at_widget(GTK_MENU(menu), list(), GDK_GRAVITY_CENTER, GDK_GRAVITY_NORTH_WEST, nullptr);
    }
  }

  // A right click selects the row under the pointer unless it is selected already (then the
  // menu is the selection's); on no row it clears the selection (the menu of the folder).
  void selectUnderPointer(GdkEventButton* e) {
    GtkTreePath* p = nullptr;
    if (treeMode(mode)) {
      if (e->window != gtk_tree_view_get_bin_window(GTK_TREE_VIEW(tree)) ||
          !gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(tree), int(e->x), int(e->y), &p, nullptr, nullptr, nullptr)) {
        p = nullptr;
      }
      GtkTreeSelection* ts = gtk_tree_view_get_selection(GTK_TREE_VIEW(tree));
      if (p == nullptr) {
        gtk_tree_selection_unselect_all(ts);
      } else if (!gtk_tree_selection_path_is_selected(ts, p)) {
        gtk_tree_view_set_cursor(GTK_TREE_VIEW(tree), p, nullptr, FALSE);
      }
    } else {
      p = gtk_icon_view_get_path_at_pos(GTK_ICON_VIEW(icons), int(e->x), int(e->y));
      if (p == nullptr) {
        gtk_icon_view_unselect_all(GTK_ICON_VIEW(icons));
      } else if (!gtk_icon_view_path_is_selected(GTK_ICON_VIEW(icons), p)) {
        gtk_icon_view_unselect_all(GTK_ICON_VIEW(icons));
        gtk_icon_view_select_path(GTK_ICON_VIEW(icons), p);
        gtk_icon_view_set_cursor(GTK_ICON_VIEW(icons), p, nullptr, FALSE);
      }
    }
    if (p != nullptr) gtk_tree_path_free(p);
  }

  // ---- Paste ----
  // Copies, moves, the trash and deletes run off the window's thread in the view's file
  // operations, which ask about taken names and show their progress.
  std::unique_ptr<FileOps> ops;

  void startPaste(std::vector<std::string> uris, bool move) {
    if (uris.empty() || self->path_.empty()) return;
    // What is no file of this machine is named once, however long the list.
    std::vector<std::string> refused;
    uris = LocalFileURIs(std::move(uris), refused);
    if (!refused.empty()) status(RefusedURIsText(strings->PasteNotLocal, refused, *strings), true);
    if (uris.empty()) return;
    ops->Transfer(std::move(uris), self->path_, move ? TransferMode::kMove : TransferMode::kCopy);
  }

  void makeOps() {
    FileOpsHost h;
    h.toplevel = [this] { return toplevel(); };
    h.showDialog = [this](GtkWidget* d) { showDialog(d); };
    // An operation may end after the view was destroyed: it then changes nothing here.
    h.status = [this](const std::string& text, bool error) {
      if (destroyed) return;
      spokenSince = spokenSince || !text.empty();
      status(text, error);
    };
    h.progress = [this](const std::string& text) {
      if (destroyed) return;
      ++statusCount;
      if (events.progress) {
        events.progress(text);
      } else {
        status(text, false);
      }
    };
    h.removed = [this](const std::string& folder, const std::string& name) {
      if (destroyed) return;
      noteTrashed(folder == "/" ? "/" + name : folder + "/" + name);
      if (folder == self->path_) removeEntry(name);
    };
    ops = std::make_unique<FileOps>(std::move(h));
    ops->SetStrings(strings);
    DragAndDropHost d;
    d.folder = [this] { return destroyed ? std::string() : self->path_; };
    d.selectedURIs = [this] {
      std::vector<std::string> out;
      for (Entry* e : selected()) {
        gchar* uri = g_filename_to_uri(CleanPath(childPath(e->name)).c_str(), nullptr, nullptr);
        if (uri != nullptr) out.emplace_back(uri);
        g_free(uri);
      }
      return out;
    };
    d.folderRow = [this](GtkTreePath* path) -> std::optional<std::string> {
      GtkTreeIter it;
      if (!gtk_tree_model_get_iter(GTK_TREE_MODEL(store), &it, path)) return std::nullopt;
      Entry* e = entryAt(GTK_TREE_MODEL(store), &it);
      if (e == nullptr || e->kind != Kind::kFolder) return std::nullopt;
      return CleanPath(childPath(e->name));
    };
    d.drop = [this](std::vector<std::string> uris, const std::string& folder, TransferMode how) {
      if (!destroyed) ops->Transfer(std::move(uris), folder, how);
    };
    d.error = [this](const std::string& text) { status(text, true); };
    d.strings = [this]() -> const shellwindow::NativeStrings& { return *strings; };
    AttachDragAndDrop(tree, icons, std::move(d));
  }

  // Reads what another program (or this one) put on the clipboard: the file managers' list
  // with its copy or cut, else a plain URI list (a copy).
  void paste() {
    GtkClipboard* cb = gtk_widget_get_clipboard(self->root_, GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_contents(
        cb, gdk_atom_intern_static_string("x-special/gnome-copied-files"),
        +[](GtkClipboard* c, GtkSelectionData* sel, gpointer data) {
          auto* impl = static_cast<Impl*>(data);
          if (impl->destroyed) return;
          const guchar* raw = sel != nullptr ? gtk_selection_data_get_data(sel) : nullptr;
          int n = sel != nullptr ? gtk_selection_data_get_length(sel) : -1;
          if (raw != nullptr && n > 0) {
            std::string text(reinterpret_cast<const char*>(raw), size_t(n));
            std::vector<std::string> lines;
            size_t at = 0;
            while (at <= text.size()) {
              size_t nl = text.find('\n', at);
              std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
              while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
              if (!line.empty()) lines.push_back(line);
              if (nl == std::string::npos) break;
              at = nl + 1;
            }
            if (!lines.empty() && (lines[0] == "copy" || lines[0] == "cut")) {
              bool move = lines[0] == "cut";
              lines.erase(lines.begin());
              impl->startPaste(std::move(lines), move);
              if (move) gtk_clipboard_clear(c);  // a cut is pasted once
              return;
            }
          }
          // A plain URI list, asked for in turn: waiting for it here would run a loop inside
          // this one.
          gtk_clipboard_request_uris(
              c,
              +[](GtkClipboard*, gchar** uris, gpointer asked) {
                auto* ask = static_cast<std::pair<Impl*, std::shared_ptr<bool>>*>(asked);
                if (!*ask->second && !ask->first->destroyed) {
                  std::vector<std::string> list;
                  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) list.emplace_back(*u);
                  ask->first->startPaste(std::move(list), false);
                }
                delete ask;
              },
              new std::pair<Impl*, std::shared_ptr<bool>>(impl, impl->ended));
        },
        this);
  }

  void selectAll() {
    if (treeMode(mode)) {
      gtk_tree_selection_select_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree)));
    } else {
      gtk_icon_view_select_all(GTK_ICON_VIEW(icons));
    }
  }

  // ---- Keys ----
  static gboolean onKey(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->self->TranslateAccelerator(e).handled) return TRUE;
    if (!treeMode(impl->mode) && !impl->editing) return impl->typeAhead(e);
    return FALSE;
  }

  // The icon modes select by typed name prefix as the tree view's search does.
  gboolean typeAhead(GdkEventKey* e) {
    if ((e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0) return FALSE;
    gunichar ch = gdk_keyval_to_unicode(e->keyval);
    if (ch == 0 || !g_unichar_isprint(ch)) return FALSE;
    if (e->time - prefixTime > 1000) prefix.clear();
    prefixTime = e->time;
    char buf[8];
    prefix.append(buf, size_t(g_unichar_to_utf8(ch, buf)));
    gchar* want = g_utf8_casefold(prefix.c_str(), -1);
    GtkTreeIter it;
    GtkTreeModel* m = GTK_TREE_MODEL(store);
    bool found = false;
    for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok && !found; ok = gtk_tree_model_iter_next(m, &it)) {
      Entry* en = entryAt(m, &it);
      gchar* have = g_utf8_casefold(en->display.c_str(), -1);
      found = g_str_has_prefix(have, want);
      g_free(have);
      if (found) {
        GtkTreePath* p = gtk_tree_model_get_path(m, &it);
        gtk_icon_view_unselect_all(GTK_ICON_VIEW(icons));
        gtk_icon_view_select_path(GTK_ICON_VIEW(icons), p);
        gtk_icon_view_set_cursor(GTK_ICON_VIEW(icons), p, nullptr, FALSE);
        gtk_icon_view_scroll_to_path(GTK_ICON_VIEW(icons), p, FALSE, 0, 0);
        gtk_tree_path_free(p);
      }
    }
    g_free(want);
    return TRUE;
  }

  static gboolean onPress(GtkWidget* w, GdkEventButton* e, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->events.pressed) impl->events.pressed();
    if (e->type != GDK_BUTTON_PRESS || e->button != GDK_BUTTON_SECONDARY) return FALSE;
    gtk_widget_grab_focus(w);
    impl->selectUnderPointer(e);
    impl->popupMenu(reinterpret_cast<GdkEvent*>(e));
    return TRUE;
  }

  // ---- Modes ----
  void setMode(int64_t m, int64_t size) {
    bool wasTree = treeMode(mode);
    mode = m;
    iconSize = modeIconSize(m);
    if (sizedIconMode(m) && size > 0) iconSize = int(size);
    if (treeMode(m) != wasTree || store != nullptr) attachModel();
    namespace vm = shellwindow::view_mode;
    GtkIconView* iv = GTK_ICON_VIEW(icons);
    switch (m) {
      case vm::kList:  // small icons beside the names, in columns
      case vm::kSmallIcons:
      case vm::kTiles:
        gtk_icon_view_set_item_orientation(iv, GTK_ORIENTATION_HORIZONTAL);
        gtk_icon_view_set_item_width(iv, m == vm::kTiles ? 260 : 200);
        break;
      default:
        gtk_icon_view_set_item_orientation(iv, GTK_ORIENTATION_VERTICAL);
        gtk_icon_view_set_item_width(iv, std::max(iconSize + 40, 100));
        break;
    }
    gtk_icon_view_set_columns(iv, m == vm::kThumbStrip ? G_MAXINT : -1);
    g_object_set(iconName, "single-paragraph-mode", m != vm::kTiles, nullptr);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(tree), treeMode(m));
    // A new icon size changes the row height that fixed-height mode measured.
    gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(tree), FALSE);
    gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(tree), TRUE);
    gtk_stack_set_visible_child(GTK_STACK(self->root_), treeMode(m) ? treeScroll : iconScroll);
  }

  int defaultWidth(int c) const { return kColumnDefs[c].width; }
};

FolderView::FolderView() : impl_(std::make_unique<Impl>()) { impl_->self = this; }

FolderView::~FolderView() {
  if (!impl_->destroyed) Destroy();
  Release();
}

Result<std::unique_ptr<FolderView>> FolderView::Create(GtkWidget* parent, const shellwindow::Rect& rect) {
  if (parent == nullptr || !GTK_IS_CONTAINER(parent)) return std::unexpected(Error("folder view: no parent container"));
  std::unique_ptr<FolderView> v(new FolderView());
  Impl& m = *v->impl_;
  m.parent = parent;
  v->root_ = gtk_stack_new();
  g_object_ref_sink(v->root_);
  gtk_widget_set_name(v->root_, "zandoric-folder-view");

  m.tree = gtk_tree_view_new();
  GtkTreeView* tv = GTK_TREE_VIEW(m.tree);
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(tv), GTK_SELECTION_MULTIPLE);
  gtk_tree_view_set_enable_search(tv, TRUE);
  gtk_tree_view_set_search_column(tv, kMDisplay);
  gtk_tree_view_set_rubber_banding(tv, TRUE);
  for (int c = 0; c < kColumnCount; ++c) {
    GtkTreeViewColumn* col = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(col, (m.strings->*kColumnDefs[c].title).c_str());
    gtk_tree_view_column_set_sizing(col, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(col, kColumnDefs[c].width);
    gtk_tree_view_column_set_resizable(col, TRUE);
    gtk_tree_view_column_set_reorderable(col, TRUE);
    gtk_tree_view_column_set_clickable(col, TRUE);
    g_object_set_data(G_OBJECT(col), "zandoric-column", GINT_TO_POINTER(c));
    g_signal_connect(col, "clicked", G_CALLBACK(Impl::onHeader), &m);
    if (c == kName) {
      m.treeIcon = gtk_cell_renderer_pixbuf_new();
      gtk_tree_view_column_pack_start(col, m.treeIcon, FALSE);
      gtk_cell_layout_set_cell_data_func(GTK_CELL_LAYOUT(col), m.treeIcon, Impl::iconCell, &m, nullptr);
      m.treeName = gtk_cell_renderer_text_new();
      g_object_set(m.treeName, "single-paragraph-mode", TRUE, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
      gtk_tree_view_column_pack_start(col, m.treeName, TRUE);
      gtk_cell_layout_set_cell_data_func(GTK_CELL_LAYOUT(col), m.treeName, Impl::nameCell, &m, nullptr);
      g_signal_connect(m.treeName, "editing-started", G_CALLBACK(Impl::onEditingStarted), &m);
      g_signal_connect(m.treeName, "editing-canceled", G_CALLBACK(Impl::onEditingCanceled), &m);
      g_signal_connect(m.treeName, "edited", G_CALLBACK(Impl::onEdited), &m);
    } else {
      GtkCellRenderer* r = gtk_cell_renderer_text_new();
      g_object_set(r, "single-paragraph-mode", TRUE, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
      if (c == kSize) g_object_set(r, "xalign", 1.0, nullptr);
      gtk_tree_view_column_pack_start(col, r, TRUE);
      gtk_tree_view_column_set_cell_data_func(col, r, Impl::textCell, &m, nullptr);
    }
    m.columns[c] = col;
    gtk_tree_view_append_column(tv, col);
  }
  gtk_tree_view_set_fixed_height_mode(tv, TRUE);
  {
    std::vector<ColumnHeaderMenu::Column> cols;
    for (int c = 0; c < kColumnCount; ++c) cols.push_back({m.columns[c], kColumnDefs[c].width});
    m.headerMenu = std::make_unique<ColumnHeaderMenu>(tv, std::move(cols));
  }
  g_signal_connect(m.tree, "row-activated", G_CALLBACK(Impl::onRowActivated), &m);
  g_signal_connect(m.tree, "key-press-event", G_CALLBACK(Impl::onKey), &m);
  g_signal_connect(m.tree, "button-press-event", G_CALLBACK(Impl::onPress), &m);

  m.icons = gtk_icon_view_new();
  GtkIconView* iv = GTK_ICON_VIEW(m.icons);
  gtk_icon_view_set_selection_mode(iv, GTK_SELECTION_MULTIPLE);
  m.iconIcon = gtk_cell_renderer_pixbuf_new();
  gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(iv), m.iconIcon, FALSE);
  gtk_cell_layout_set_cell_data_func(GTK_CELL_LAYOUT(iv), m.iconIcon, Impl::iconCell, &m, nullptr);
  m.iconName = gtk_cell_renderer_text_new();
  g_object_set(m.iconName, "wrap-mode", PANGO_WRAP_WORD_CHAR, "wrap-width", 90, "xalign", 0.5, nullptr);
  gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(iv), m.iconName, TRUE);
  gtk_cell_layout_set_cell_data_func(GTK_CELL_LAYOUT(iv), m.iconName, Impl::nameCell, &m, nullptr);
  g_signal_connect(m.iconName, "editing-started", G_CALLBACK(Impl::onEditingStarted), &m);
  g_signal_connect(m.iconName, "editing-canceled", G_CALLBACK(Impl::onEditingCanceled), &m);
  g_signal_connect(m.iconName, "edited", G_CALLBACK(Impl::onEdited), &m);
  g_signal_connect(m.icons, "item-activated", G_CALLBACK(Impl::onItemActivated), &m);
  g_signal_connect(m.icons, "key-press-event", G_CALLBACK(Impl::onKey), &m);
  g_signal_connect(m.icons, "button-press-event", G_CALLBACK(Impl::onPress), &m);

  m.treeScroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(m.treeScroll), m.tree);
  m.iconScroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(m.iconScroll), m.icons);
  gtk_stack_add_named(GTK_STACK(v->root_), m.treeScroll, "details");
  gtk_stack_add_named(GTK_STACK(v->root_), m.iconScroll, "icons");
  gtk_widget_show_all(v->root_);

  m.makeOps();
  m.store = m.newStore();
  m.setMode(shellwindow::view_mode::kDetails, 0);
  m.resort();
  m.warmUp();

  if (GTK_IS_FIXED(parent)) {
    gtk_fixed_put(GTK_FIXED(parent), v->root_, rect.left, rect.top);
  } else if (GTK_IS_LAYOUT(parent)) {
    gtk_layout_put(GTK_LAYOUT(parent), v->root_, rect.left, rect.top);
  } else {
    gtk_container_add(GTK_CONTAINER(parent), v->root_);
  }
  Z_RETURN_IF_ERROR(v->SetRect(rect));
  if (auto st = v->SetOptions(kOptionNoBorder); !st) {
    v->Destroy();
    return std::unexpected(st.error());
  }
  return v;
}

Status FolderView::SetOptions(uint32_t flags) {
  if (impl_->destroyed) return std::unexpected(Error("folder view: destroyed"));
  GtkShadowType shadow = (flags & kOptionNoBorder) != 0 ? GTK_SHADOW_NONE : GTK_SHADOW_IN;
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(impl_->treeScroll), shadow);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(impl_->iconScroll), shadow);
  return Ok();
}

void FolderView::Advise(FolderViewEvents events) {
  if (impl_->advised || impl_->destroyed) return;
  impl_->events = std::move(events);
  impl_->advised = true;
}

Status FolderView::Browse(const std::filesystem::path& folder) {
  Impl& m = *impl_;
  if (m.destroyed) return std::unexpected(Error("folder view: destroyed"));
  std::string p = folder.string();
  if (!folder.is_absolute()) {
    std::error_code ec;
    p = std::filesystem::absolute(folder, ec).string();
  }
  p = CleanPath(p);
  struct stat st {};
  if (platform::sys::Stat(p, &st) != 0) return std::unexpected(platform::ErrnoError("browse", p, errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(platform::ErrnoError("browse", p, ENOTDIR));

  if (!path_.empty() && m.events.pending) m.events.pending(path_);
  if (m.destroyed) return Ok();  // the window closed the view from its pending handler
  if (!m.stepping && !path_.empty() && path_ != p) {
    m.back.push_back(path_);
    if (m.back.size() > Impl::kHistory) m.back.erase(m.back.begin());
    m.forward.clear();
  }
  m.stopListing();
  m.stopMonitor();
  m.editing = false;
  GtkListStore* old = m.store;
  m.store = m.newStore();
  m.attachModel();
  std::unordered_map<std::string, std::unique_ptr<Entry>> oldEntries;
  oldEntries.swap(m.entries);
  g_object_unref(old);  // before its entries go: the store refers to them
  oldEntries.clear();
  path_ = p;
  m.startMonitor(p);
  m.startListing(p);
  FileOps::Sweep(p);
  if (m.events.complete) m.events.complete(p);
  return Ok();
}

Status FolderView::SetRect(const shellwindow::Rect& rect) {
  Impl& m = *impl_;
  if (m.destroyed) return std::unexpected(Error("folder view: destroyed"));
  m.rect = rect;
  int w = std::max(rect.Width(), 1), h = std::max(rect.Height(), 1);
  if (GTK_IS_FIXED(m.parent)) {
    gtk_fixed_move(GTK_FIXED(m.parent), root_, rect.left, rect.top);
    gtk_widget_set_size_request(root_, w, h);
  } else if (GTK_IS_LAYOUT(m.parent)) {
    gtk_layout_move(GTK_LAYOUT(m.parent), root_, rect.left, rect.top);
    gtk_widget_set_size_request(root_, w, h);
  }
  return Ok();
}

Status FolderView::DisableAnimations() { return Ok(); }

Result<ViewSetting> FolderView::ReadView() const {
  const Impl& m = *impl_;
  if (m.destroyed) return std::unexpected(Error("folder view: destroyed"));
  ViewSetting v;
  v.Mode = m.mode;
  v.IconSize = m.iconSize;
  GList* cols = gtk_tree_view_get_columns(GTK_TREE_VIEW(m.tree));
  for (GList* c = cols; c != nullptr; c = c->next) {
    auto* col = GTK_TREE_VIEW_COLUMN(c->data);
    if (!gtk_tree_view_column_get_visible(col)) continue;
    int idx = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(col), "zandoric-column"));
    int w = gtk_tree_view_column_get_fixed_width(col);
    if (w <= 0) continue;
    v.Columns.push_back({shellwindow::propertyKeyID(columnKey(idx)), w});
  }
  g_list_free(cols);
  for (auto [c, desc] : m.sort) v.Sort.push_back({shellwindow::propertyKeyID(columnKey(c)), desc});
  return v;
}

Status FolderView::ApplyView(const ViewSetting& v) {
  Impl& m = *impl_;
  if (m.destroyed) return std::unexpected(Error("folder view: destroyed"));
  std::vector<Error> failed;
  // The mode: only those the window knows.
  if (shellwindow::view_mode::Known(v.Mode)) {
    int64_t size = 0;
    if (sizedIconMode(v.Mode) && v.IconSize != 0) {
      if (v.IconSize < 16 || v.IconSize > 256) {
        failed.push_back(Errorf("view mode {}: icon size {} outside 16..256", v.Mode, v.IconSize));
      } else {
        size = v.IconSize;
      }
    }
    m.setMode(v.Mode, size);
  }
  // The columns: exactly those named, in that order.
  std::vector<std::pair<int, int64_t>> cols;
  for (const ColumnSetting& c : v.Columns) {
    auto idx = columnOfID(c.ID);
    if (!idx) continue;
    if (std::any_of(cols.begin(), cols.end(), [&](const auto& p) { return p.first == *idx; })) {
      failed.push_back(Errorf("columns: {} listed twice", c.ID));
      continue;
    }
    cols.emplace_back(*idx, c.Width);
  }
  if (!cols.empty()) {
    GtkTreeView* tv = GTK_TREE_VIEW(m.tree);
    GtkTreeViewColumn* prev = nullptr;
    for (auto [idx, width] : cols) {
      GtkTreeViewColumn* col = m.columns[idx];
      gtk_tree_view_move_column_after(tv, col, prev);
      gtk_tree_view_column_set_visible(col, TRUE);
      if (width > 0 && width <= kMaxWidth) {
        gtk_tree_view_column_set_fixed_width(col, int(width));
      } else if (width != 0) {
        gtk_tree_view_column_set_fixed_width(col, m.defaultWidth(idx));
      }
      prev = col;
    }
    for (int c = 0; c < kColumnCount; ++c) {
      bool shown = std::any_of(cols.begin(), cols.end(), [&](const auto& p) { return p.first == c; });
      if (!shown) gtk_tree_view_column_set_visible(m.columns[c], FALSE);
    }
  }
  // The sort keys, in priority order.
  std::vector<std::pair<int, bool>> sort;
  for (const SortSetting& s : v.Sort) {
    auto idx = columnOfID(s.ID);
    if (!idx) continue;
    if (std::any_of(sort.begin(), sort.end(), [&](const auto& p) { return p.first == *idx; })) {
      failed.push_back(Errorf("sort: {} listed twice", s.ID));
      continue;
    }
    sort.emplace_back(*idx, s.Descending);
  }
  if (!sort.empty()) {
    m.sort = std::move(sort);
    m.resort();
  }
  if (auto err = Join(failed)) return std::unexpected(*err);
  return Ok();
}

Status FolderView::Refresh() {
  Impl& m = *impl_;
  if (m.destroyed) return std::unexpected(Error("folder view: destroyed"));
  if (path_.empty()) return Ok();
  // The same folder again: no pending; the rows are kept and listed again over themselves.
  struct stat st {};
  if (platform::sys::Stat(path_, &st) != 0) return std::unexpected(platform::ErrnoError("refresh", path_, errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(platform::ErrnoError("refresh", path_, ENOTDIR));
  m.stopListing();
  for (const auto& [name, e] : m.entries) m.stale.insert(name);
  m.startMonitor(path_);
  m.startListing(path_);
  return Ok();
}

Status FolderView::SaveViewState() { return Ok(); }

AcceleratorResult FolderView::TranslateAccelerator(const GdkEventKey* key) {
  Impl& m = *impl_;
  AcceleratorResult r;
  if (m.destroyed || key == nullptr || key->type != GDK_KEY_PRESS) return r;
  if (!ListHasFocus() || EditActive()) return r;
  // The key of the hardware key in the first layout group, so Ctrl+C is one key in every
  // keyboard layout.
  guint keyval = key->keyval;
  GdkKeymap* map = gdk_keymap_get_for_display(gtk_widget_get_display(root_));
  guint base = 0;
  if (gdk_keymap_translate_keyboard_state(map, key->hardware_keycode, GdkModifierType(0), 0, &base, nullptr, nullptr,
                                          nullptr)) {
    keyval = base;
  }
  auto mods = key->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);
  bool ctrl = mods == GDK_CONTROL_MASK;
  if (mods == 0) {
    switch (keyval) {
      case GDK_KEY_Return:
      case GDK_KEY_KP_Enter:
      case GDK_KEY_ISO_Enter:
        if (Entry* e = m.focused()) m.open(std::string(e->name));
        r.handled = true;
        return r;
      case GDK_KEY_F2:
        if (Entry* e = m.focused()) m.startRename(std::string(e->name));
        r.handled = true;
        return r;
      case GDK_KEY_Delete:
      case GDK_KEY_KP_Delete:
        m.trash(m.selected());
        r.handled = true;
        return r;
      case GDK_KEY_F5:
        if (auto st = Refresh(); !st) m.status(m.strings->OpenFolderError + st.error().Text(), true);
        r.handled = true;
        return r;
      case GDK_KEY_Menu:
        m.popupMenu(nullptr);
        r.handled = true;
        return r;
      case GDK_KEY_Escape:
        // Cancels the file operations running; otherwise the key is not the view's.
        if (!m.ops->Running()) return r;
        m.ops->CancelAll();
        r.handled = true;
        return r;
      default: return r;
    }
  }
  if (mods == GDK_MOD1_MASK && (keyval == GDK_KEY_Left || keyval == GDK_KEY_KP_Left)) {
    m.step(true);
    r.handled = true;
  } else if (mods == GDK_MOD1_MASK && (keyval == GDK_KEY_Right || keyval == GDK_KEY_KP_Right)) {
    m.step(false);
    r.handled = true;
  } else if (mods == GDK_SHIFT_MASK && (keyval == GDK_KEY_Delete || keyval == GDK_KEY_KP_Delete)) {
    m.confirmDelete(m.selected());
    r.handled = true;
  } else if (mods == GDK_SHIFT_MASK && keyval == GDK_KEY_F10) {
    m.popupMenu(nullptr);
    r.handled = true;
  } else if (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && (keyval == GDK_KEY_n || keyval == GDK_KEY_N)) {
    m.newFolder();
    r.handled = true;
  } else if (ctrl && (keyval == GDK_KEY_c || keyval == GDK_KEY_C)) {
    m.copy(m.selected());
    r.handled = true;
  } else if (ctrl && (keyval == GDK_KEY_x || keyval == GDK_KEY_X)) {
    m.copy(m.selected(), true);
    r.handled = true;
  } else if (ctrl && (keyval == GDK_KEY_v || keyval == GDK_KEY_V)) {
    m.paste();
    r.handled = true;
  } else if (ctrl && (keyval == GDK_KEY_z || keyval == GDK_KEY_Z)) {
    m.undoTrash();
    r.handled = true;
  } else if (ctrl && (keyval == GDK_KEY_a || keyval == GDK_KEY_A)) {
    m.selectAll();
    r.handled = true;
  }
  return r;
}

void FolderView::Destroy() {
  Impl& m = *impl_;
  if (m.destroyed) return;
  m.destroyed = true;
  *m.ended = true;
  if (m.trashReport != 0) g_source_remove(m.trashReport);
  m.trashReport = 0;
  m.stopListing();
  m.stopMonitor();
  m.ops->CancelAll();
  if (m.menu != nullptr) gtk_widget_destroy(m.menu);
  if (m.dialog != nullptr) gtk_widget_destroy(m.dialog);
  m.headerMenu.reset();
  m.events = {};
  if (root_ != nullptr) {
    gtk_widget_destroy(root_);
  }
}

void FolderView::Release() {
  impl_->release();
  if (root_ != nullptr) {
    g_object_unref(root_);
    root_ = nullptr;
  }
}

bool FolderView::ListHasFocus() const {
  const Impl& m = *impl_;
  if (m.destroyed) return false;
  return gtk_widget_has_focus(m.list());
}

bool FolderView::EditActive() const {
  const Impl& m = *impl_;
  if (m.destroyed) return false;
  if (m.editing) return true;
  GtkEntry* search = gtk_tree_view_get_search_entry(GTK_TREE_VIEW(m.tree));
  if (search != nullptr && treeMode(m.mode)) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(search));
    if (top != nullptr && gtk_widget_get_visible(top)) return true;
  }
  return false;
}

void FolderView::Focus() {
  if (!impl_->destroyed) gtk_widget_grab_focus(impl_->list());
}

void FolderView::SetStrings(const shellwindow::NativeStrings& s) {
  impl_->strings = &s;
  if (impl_->headerMenu) impl_->headerMenu->SetStrings(s);
  impl_->ops->SetStrings(&s);
  for (int c = 0; c < kColumnCount; ++c) {
    if (impl_->columns[c] != nullptr)
      gtk_tree_view_column_set_title(impl_->columns[c], (s.*kColumnDefs[c].title).c_str());
  }
}

GtkTreeModel* FolderView::Model() const { return GTK_TREE_MODEL(impl_->store); }
bool FolderView::Loading() const { return impl_->listing != nullptr || !impl_->held.empty(); }
int64_t FolderView::MonitorUpdates() const { return impl_->updates; }

std::vector<std::string> FolderView::SelectedNames() const {
  std::vector<std::string> out;
  for (Entry* e : impl_->selected()) out.push_back(e->name);
  return out;
}

bool FolderView::Select(const std::vector<std::string>& names) {
  Impl& m = *impl_;
  std::vector<GtkTreePath*> paths;
  bool all = true;
  for (const auto& n : names) {
    auto it = m.entries.find(n);
    if (it == m.entries.end()) {
      all = false;
      continue;
    }
    paths.push_back(gtk_tree_model_get_path(GTK_TREE_MODEL(m.store), &it->second->iter));
  }
  if (treeMode(m.mode)) {
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(m.tree));
    gtk_tree_selection_unselect_all(sel);
    if (!paths.empty()) gtk_tree_view_set_cursor(GTK_TREE_VIEW(m.tree), paths[0], nullptr, FALSE);
    gtk_tree_selection_unselect_all(sel);
    for (GtkTreePath* p : paths) gtk_tree_selection_select_path(sel, p);
  } else {
    gtk_icon_view_unselect_all(GTK_ICON_VIEW(m.icons));
    if (!paths.empty()) gtk_icon_view_set_cursor(GTK_ICON_VIEW(m.icons), paths[0], nullptr, FALSE);
    gtk_icon_view_unselect_all(GTK_ICON_VIEW(m.icons));
    for (GtkTreePath* p : paths) gtk_icon_view_select_path(GTK_ICON_VIEW(m.icons), p);
  }
  for (GtkTreePath* p : paths) gtk_tree_path_free(p);
  return all;
}

void FolderView::Open(const std::string& name) { impl_->open(name); }
void FolderView::StartRename(const std::string& name) { impl_->startRename(name); }

void FolderView::CommitRename(const std::string& text) {
  Impl& m = *impl_;
  std::string from = m.renaming;
  GtkCellRenderer* r = treeMode(m.mode) ? m.treeName : m.iconName;
  // Close the box without its own commit, then commit the text given.
  if (m.editing) gtk_cell_renderer_stop_editing(r, TRUE);
  m.endEdit(r);
  m.commitRename(from, text);
}

void FolderView::TrashSelection() { impl_->trash(impl_->selected()); }
void FolderView::CopySelection() { impl_->copy(impl_->selected()); }
GtkWidget* FolderView::ContextMenu() const { return impl_->menu; }
GtkWidget* FolderView::HeaderMenu() const { return impl_->headerMenu ? impl_->headerMenu->Menu() : nullptr; }
GtkWidget* FolderView::Dialog() const { return impl_->dialog; }
void FolderView::PasteClipboard() { impl_->paste(); }
bool FolderView::OperationRunning() const { return impl_->ops->Running(); }
std::string FolderView::OperationProgress() const { return impl_->ops->ProgressText(); }
void FolderView::CancelOperations() { impl_->ops->CancelAll(); }

std::function<void()>& FolderView::CheckHookForTest() {
  static std::function<void()> hook;
  return hook;
}

Status setClipboardText(const std::string& text) {
  Z_RETURN_IF_ERROR(platform::CheckClipboardText(text));
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (cb == nullptr) return std::unexpected(Error("clipboard: no display"));
  gtk_clipboard_set_text(cb, text.c_str(), gint(text.size()));
  gtk_clipboard_store(cb);
  return Ok();
}

}  // namespace zandoric::window
