/*
 * Builds the Russian status texts for archiving and unpacking: running progress, closing
 * summaries, labels for past runs and the list of excluded files. Progress lines for both
 * operations share one formatter, and sizes come from one pair of helpers that count in units of
 * 1024. The functions keep no state and work only from the records passed in. The last one
 * prepares a restore error, so that callers can tell missing parts from other failures.
 */
#include "shellwindow/status_texts.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/json.h"
#include "base/unicode.h"
#include "fsops/restore.h"
#include "shellwindow/contract.h"

namespace zandoric::shellwindow {
namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr std::string_view kPartsSuffix = ".parts.json";

std::string progressText(std::string_view verb, const fsops::Progress& p) {
  // Several parts take precedence over an unknown file total, so such a line shows files as "5/0"
  // when the total is 0. The form without a total is reached only for a single part.
  if (p.parts > 1) {
    return fmt::format("{}: часть {}/{}, файлов {}/{}, {}", verb, p.part, p.parts, p.files, p.total_files,
                       FormatSize(p.bytes));
  }
  if (p.total_files <= 0) return fmt::format("{}: файлов {}, {}", verb, p.files, FormatSize(p.bytes));
  return fmt::format("{}: файлов {}/{}, {}", verb, p.files, p.total_files, FormatSize(p.bytes));
}

double mebibytes(int64_t bytes) { return static_cast<double>(bytes) / 1024.0 / 1024.0; }

std::string reasonWord(std::string_view reason) {
  if (reason == "delete") return "удаление";
  if (reason == "profile") return "профиль проекта";
  if (reason == "unselected") return "папка не выбрана";
  // Any reason not matched above, including an unknown one, reads as "игнор".
  return "игнор";
}

}  // namespace

const Error kErrPartialRestore("restore: missing parts");

// Below 1 MiB the text is in whole КБ, so 512 bytes show as "0 КБ" and 1,048,575 as "1024 КБ". МБ
// is the largest unit: 3 GiB reads "3072.0 МБ".
std::string FormatSize(int64_t bytes) {
  if (bytes >= kMiB) return fmt::format("{:.1f} МБ", mebibytes(bytes));
  return fmt::format("{:.0f} КБ", static_cast<double>(bytes) / 1024.0);
}

// Bytes decide when their total is known, files are the fallback, and with neither total the
// result is 0. The fraction is cut off, not rounded: 2 of 3 files give 66. The clamp holds the
// result at 100 when more was processed than the total announced.
int ProgressPercent(const fsops::Progress& p) {
  int64_t percent = 0;
  if (p.total_bytes > 0) {
    percent = static_cast<int64_t>(static_cast<double>(p.bytes) * 100.0 / static_cast<double>(p.total_bytes));
  } else if (p.total_files > 0) {
    percent = p.files * 100 / p.total_files;
  }
  return static_cast<int>(std::clamp<int64_t>(percent, 0, 100));
}

std::string FormatArchiveProgress(const fsops::Progress& p) { return progressText("Архивация", p); }
std::string FormatRestoreProgress(const fsops::Progress& p) { return progressText("Распаковка", p); }

// Trailing slashes go first, so "/ws/A/" gives "A" rather than an empty name. Both "/" and "."
// give an empty string.
std::string BaseName(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (size_t slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (path == ".") return "";
  return std::string(path);
}

std::string WithoutPartsSuffix(std::string name) {
  if (name.size() >= kPartsSuffix.size() && name.ends_with(kPartsSuffix)) {
    name.resize(name.size() - kPartsSuffix.size());
  }
  return name;
}

std::string ArchiveSummary(const app::ArchiveBatch& batch) {
  if (batch.items.empty()) return "Архив не создан";
  // Only the first item of the batch is described. A run in parts is named by its manifest without
  // the suffix, a single archive by its own file. The size stays in МБ even when small, so 512 KiB
  // reads "0.5 МБ" here.
  const domain::ArchiveRun& run = batch.items.front().run;
  if (run.parts < 2) {
    return fmt::format("Архив: {} — файлов {}, {:.1f} МБ", BaseName(run.archive_path), run.files,
                       mebibytes(run.size_bytes));
  }
  return fmt::format("Архив: {} — частей {}, файлов {}, {:.1f} МБ", WithoutPartsSuffix(BaseName(run.manifest_path)),
                     run.parts, run.files, mebibytes(run.size_bytes));
}

std::string RestoreSummary(const fsops::RestoreResult& r) {
  std::string text;
  // The announced number of parts picks the form, not the number restored, so one part of three
  // still reads "1/3".
  if (r.total_parts < 2) {
    text = fmt::format("Распаковано: файлов {}, {}", r.files, FormatSize(r.size_bytes));
  } else {
    text = fmt::format("Распаковано: частей {}/{}, файлов {}, {}", r.parts, r.total_parts, r.files,
                       FormatSize(r.size_bytes));
  }
  if (!r.warnings.empty()) text += " · " + fmt::format("{}", fmt::join(r.warnings, "; "));
  return text;
}

std::string ArchiveRunLabel(const store::ArchiveRunSummary& run) {
  Time::Civil c = run.created_at.Local();
  std::string text = fmt::format("{:02}.{:02}.{:04} {:02}:{:02} · {} файлов · {}", c.day, c.month, c.year, c.hour,
                                 c.minute, run.files, FormatSize(run.size_bytes));
  if (run.parts >= 2) text += fmt::format(" · частей {}", run.parts);
  return text;
}

std::string ArchiveRunName(const store::ArchiveRunSummary& run) {
  // A run in several parts with no manifest path falls back to the archive's file name.
  if (run.parts > 1 && !run.manifest_path.empty()) {
    return WithoutPartsSuffix(BaseName(run.manifest_path));
  }
  return BaseName(run.archive_path);
}

std::string ExclusionText(const std::vector<app::ArchiveExclusion>& list) {
  if (list.empty()) return "";
  constexpr size_t kListed = 100;
  // The heading counts the whole list though at most 100 entries follow: for 250 it says 250,
  // lists 100 and ends with "… ещё 150".
  std::string text = fmt::format("Исключено: {}\n", list.size());
  for (size_t i = 0; i < list.size() && i < kListed; ++i) {
    const app::ArchiveExclusion& e = list[i];
    std::string path = e.folder.empty() ? e.path : e.folder + "/" + e.path;
    text += fmt::format("{} — {}\n", path, reasonWord(e.reason));
  }
  if (list.size() > kListed) text += fmt::format("… ещё {}\n", list.size() - kListed);
  // Removes the newline that the last line added.
  return TrimSpace(text);
}

Error WrapRestoreError(const Error& err, bool allow_partial) {
  // Missing parts become the partial restore error only when a partial restore was not allowed;
  // every other error passes through unchanged.
  if (allow_partial || !IsError(err, fsops::kErrMissingPart)) return err;
  // The new error carries both the partial restore error and the original, and its text joins the
  // two.
  return Error(kErrPartialRestore.Text() + ": " + err.Text(), {kErrPartialRestore, err});
}

}  // namespace zandoric::shellwindow
