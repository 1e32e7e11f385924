#pragma once

// The restore dialog as the window system shows it: its geometry, and the controls the
// dialog's logic (restore_dialog.h) fills. The host makes the view; the logic owns it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shellwindow/contract.h"

namespace zandoric::shellwindow {

// The controls' rectangles in the dialog's client area.
struct RestoreLayout {
  Rect header;
  Rect list;
  Rect details;
  Rect progress;
  Rect status;
  Rect close;
  Rect restore;
  bool operator==(const RestoreLayout&) const = default;
};

// The layout of a client area of width W and height H at the scale; every length is its
// 96-dpi value times scale, truncated toward zero.
RestoreLayout ComputeRestoreLayout(int32_t W, int32_t H, double scale);

// The dialog's 720 × 500 (scaled) centred over the project window; where the work area of
// the monitor there is known, shrunk to that area less 20 (scaled) and centred in it.
Rect RestoreDialogBounds(const Rect& parent, double scale, const std::optional<Rect>& work);
// The centred rectangle before the work area is known: where to ask for the monitor.
Rect RestoreDialogCentred(const Rect& parent, double scale);

// What the user does in the dialog, as the view reports it (on the window's thread).
class RestoreDialogEvents {
 public:
  virtual ~RestoreDialogEvents() = default;
  // The list's selection changed to row (-1: none), by the user.
  virtual void OnSelectionChanged(int row) = 0;
  // Restore pressed, or Enter on a row of the list (a double click only selects).
  virtual void OnRestorePressed() = 0;
  // Close, Escape or the window manager's close button.
  virtual void OnCancelOrClose() = 0;
};

// Everything the view needs at creation.
struct RestoreDialogSpec {
  Rect bounds;  // screen coordinates; the client area's size
  RestoreLayout layout;
  std::string title;
  std::string prompt;
  std::string closeText;
  std::string restoreText;
  std::string status;
};

// The dialog's window and its controls. Texts are plain text (never markup), valid UTF-8.
// Setters change no selection by themselves and report nothing back. The destructor takes
// the window and everything it opened (the question included) off the screen; an answer
// not given by then is never given.
class RestoreDialogView {
 public:
  virtual ~RestoreDialogView() = default;
  // Shows the dialog on top and puts the focus on its run list.
  virtual void Raise() = 0;
  virtual void SetRows(const std::vector<std::string>& rows) = 0;
  virtual void SelectRow(int row) = 0;  // -1: none
  virtual void SetDetails(const std::string& text) = 0;
  virtual void SetStatus(const std::string& text) = 0;
  virtual void SetProgress(int percent) = 0;  // 0..100
  virtual void EnableList(bool on) = 0;
  virtual void EnableRestore(bool on) = 0;
  virtual void SetCloseText(const std::string& text) = 0;
  // The title, the prompt and the restore button's label anew (a change of language).
  virtual void SetFixedTexts(const std::string& title, const std::string& prompt, const std::string& restoreText) {
    (void)title;
    (void)prompt;
    (void)restoreText;
  }
  // The missing-parts question above the dialog (warning, Yes and No, No the default);
  // answer runs on the window's thread once the user answers, true only for Yes.
  virtual void AskPartial(const std::string& text, std::function<void(bool yes)> answer) = 0;
};

}  // namespace zandoric::shellwindow
