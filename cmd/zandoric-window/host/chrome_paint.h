#pragma once

// The project window's chrome drawn with Cairo and Pango in device pixels: the text, fill,
// line and icon helpers, the chrome fonts with one cached layout per text and font, and the
// painter of the whole chrome from the window record and the host's pointer state. The same
// painter draws the window and the offscreen renders of the tests and benchmarks.

#include <cairo.h>
#include <gdk/gdk.h>
#include <pango/pangocairo.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

#include "shellwindow/chrome.h"
#include "shellwindow/window.h"

namespace zandoric::window {

struct Color {
  uint8_t r, g, b;
};

inline constexpr Color kColChrome{242, 242, 239};
inline constexpr Color kColStrip{229, 229, 224};
inline constexpr Color kColStripIdle{237, 237, 233};
inline constexpr Color kColWhite{255, 255, 255};
inline constexpr Color kColInk{20, 20, 20};
inline constexpr Color kColMuted{48, 48, 48};
inline constexpr Color kColLine{169, 169, 163};
inline constexpr Color kColEdge{102, 106, 112};
inline constexpr Color kColSoft{211, 211, 205};
inline constexpr Color kColAccent{11, 79, 108};
inline constexpr Color kColAccentSoft{226, 235, 239};
inline constexpr Color kColWarn{107, 79, 0};
inline constexpr Color kColWarnBg{255, 241, 194};
inline constexpr Color kColCloseHover{196, 43, 28};
inline constexpr Color kColError{184, 24, 24};
inline constexpr Color kColErrorDim{232, 160, 160};

// The text flags of the chrome.
enum TextFlags : unsigned {
  kTextLeft = 0,
  kTextCenter = 1,
  kTextVCenter = 2,
  kTextSingleLine = 4,
  kTextWordBreak = 8,
  kTextEndEllipsis = 16,
  kTextNoPrefix = 32,  // always: text is never markup
};
inline constexpr unsigned kLine = kTextSingleLine | kTextVCenter | kTextNoPrefix | kTextEndEllipsis;
inline constexpr unsigned kCentredLine = kLine | kTextCenter;
inline constexpr unsigned kPlainLine = kTextSingleLine | kTextVCenter | kTextNoPrefix;
inline constexpr unsigned kWrapped = kTextVCenter | kTextWordBreak | kTextNoPrefix;

enum class Font { kNormal, kBold };

// The font family list of a language: the CJK face first for exactly "zh-CN".
std::string UIFontFamily(const std::string& language);
// A chrome font: 9 points at dpi as an absolute pixel size, weight 400 or 600.
PangoFontDescription* CreateUIFont(int points, int weight, int dpi, const std::string& language);

// The chrome fonts and their layouts. One object per window; not thread-safe.
class ChromeText {
 public:
  explicit ChromeText(std::string language) : language_(std::move(language)) {}
  ~ChromeText();
  ChromeText(const ChromeText&) = delete;
  ChromeText& operator=(const ChromeText&) = delete;

  // Makes the fonts for dpi unless they exist for it.
  void EnsureFonts(int dpi);
  // Drops the fonts and every cached layout (a DPI or language change).
  void ResetFonts();
  int FontDPI() const { return fontDPI_; }
  bool HasFonts() const { return normal_ != nullptr; }
  size_t CachedLayouts() const { return layouts_.size(); }

  int32_t TextWidth(const std::string& text, Font font);
  int32_t MeasureTextHeight(const std::string& text, int32_t width, Font font, unsigned flags);
  void DrawTextColor(cairo_t* cr, const std::string& text, const shellwindow::Rect& r, Color c, Font font,
                     unsigned flags);

 private:
  PangoLayout* layout(const std::string& text, Font font, int32_t width, int32_t height, unsigned flags);

  std::string language_;
  int fontDPI_ = 0;
  PangoContext* context_ = nullptr;
  PangoFontDescription* normal_ = nullptr;
  PangoFontDescription* bold_ = nullptr;
  std::map<std::tuple<int, std::string, int32_t, int32_t, unsigned>, PangoLayout*> layouts_;
};

void FillRectColor(cairo_t* cr, const shellwindow::Rect& r, Color c);
// A one-pixel line; its end pixel is left out.
void DrawLineColor(cairo_t* cr, int32_t x1, int32_t y1, int32_t x2, int32_t y2, Color c);
// Nothing without an image.
void DrawIcon(cairo_t* cr, int32_t x, int32_t y, int32_t size, GdkPixbuf* icon);

// The status buttons' images: 16 and 32 pixels each; any may be missing.
struct StatusIconSet {
  GdkPixbuf* small = nullptr;
  GdkPixbuf* large = nullptr;
};
struct StatusIcons {
  StatusIconSet folder, filter, restore, archive, root;
};

// What the host adds to the window record for a paint.
struct ChromeState {
  shellwindow::ChromeMetrics metrics;
  shellwindow::HoverState hover;
  int64_t dragTab = -1;
  int64_t dragTarget = -1;
  bool dragMoved = false;
  bool maximized = false;
  GdkPixbuf* iconSm = nullptr;
  const StatusIcons* statusIcons = nullptr;
  // The own window among the chips (the window record's chipsRow), drawn selected.
  uint64_t ownWindow = 0;
};

// The whole chrome on cr, W × H device pixels.
void PaintChrome(cairo_t* cr, int32_t W, int32_t H, const shellwindow::Window& w, const ChromeState& st,
                 ChromeText& text);

// A text as the chrome shows it: valid UTF-8 (a folder name that is not goes through the
// file name display form).
std::string DisplayText(const std::string& text);

}  // namespace zandoric::window
