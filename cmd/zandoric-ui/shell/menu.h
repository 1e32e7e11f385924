#pragma once

// The application menu, the native dialogs' titles and the start-failure box, in Russian,
// English or Simplified Chinese.

#include <array>
#include <string>
#include <string_view>

namespace zandoric::ui {

// The 24 labels, in menu order: six menu titles and their items.
using MenuLabels = std::array<std::string_view, 24>;
// "en" English, "zh-CN" Chinese, anything else Russian.
const MenuLabels& menuTextFor(std::string_view language);

struct DialogTexts {
  std::string_view folder_picker;
  std::string_view restore_target;
  std::string_view new_project_folder;
  std::string_view backup_file;
  std::string_view backup_filter;
  std::string_view template_export;
  std::string_view template_import;
  std::string_view journal_save;
};
const DialogTexts& dialogTextFor(std::string_view language);

// The box of a start that fails before the page exists: its title, its first line, and the
// label before the data folder.
struct StartFailureTexts {
  std::string_view title;
  std::string_view text;
  std::string_view data_folder;
};
const StartFailureTexts& startFailureTextFor(std::string_view language);

// The main window's title: "Zandoric dev" for an empty or "dev" version, else "Zandoric "
// and the version. A second instance finds the first by exactly this text.
std::string MainWindowTitle(std::string_view version);

}  // namespace zandoric::ui
