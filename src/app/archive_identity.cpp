/*
 * Decides whether the archive sets found in a folder belong to a given project, and words the
 * doubts as warnings. projectIdentityMatch sorts one set into a class, by ids first and by
 * workspace name after; archiveIdentityStats counts the classes, and the warning builders go
 * through the sets again for a sample name. archiveFolderReport joins these steps: it resolves the
 * project, scans its archive folder, asks the catalogue about the sets' runs, adds the warnings
 * and stores the name warning with the project. Counting and sampling must get the same project
 * and runs, or a count could stand beside a sample of another class.
 */
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/archive.h"
#include "app/archive_fields.h"
#include "app/internal/archive.h"
#include "app/internal/normalize.h"
#include "app/internal/workspaces.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"

namespace zandoric::app {
namespace {

// Cyrillic letters that a reader takes for Latin ones, after lower-casing.
char32_t latinLookAlike(char32_t c) {
  // Only small letters are listed, so a capital passes through unchanged; the caller has to
  // lower-case first.
  switch (c) {
    case U'\u0430': return U'a';
    case U'\u0432': return U'b';
    case U'\u0435': return U'e';
    case U'\u0451': return U'e';
    case U'\u043A': return U'k';
    case U'\u043C': return U'm';
    case U'\u043D': return U'h';
    case U'\u04BB': return U'h';
    case U'\u043E': return U'o';
    case U'\u0440': return U'p';
    case U'\u0441': return U'c';
    case U'\u0442': return U't';
    case U'\u0443': return U'y';
    case U'\u0445': return U'x';
    case U'\u0455': return U's';
    case U'\u0456': return U'i';
    case U'\u04CF': return U'i';
    case U'\u0458': return U'j';
    default: return c;
  }
}

// key comes from the set's workspace and must be made by the same keyOf that is applied here to
// the title and the alias. An empty key matches nothing: otherwise two names that both reduce to
// nothing would count as equal.
bool matchesKey(const std::string& key, const domain::Project& p, std::string (*keyOf)(std::string_view)) {
  if (key.empty()) return false;
  if (key == keyOf(p.title)) return true;
  return !p.alias.empty() && key == keyOf(p.alias);
}

std::string normalizedKey(std::string_view s) { return normalizedProjectName(s); }
std::string confusableKey(std::string_view s) { return confusableProjectName(s); }

// The warning text for the first set of `cls`, or the general text when none is of it.
std::string identityWarning(const std::vector<fsops::ArchiveFile>& sets, int64_t count, const domain::Project& p,
                            const ProjectRuns& runs, int cls, std::string_view what, std::string_view general) {
  // Empty here means that no set is of cls: the separator and confusable classes are given only to
  // sets whose workspace is not blank.
  const std::string ws = identitySampleWorkspace(sets, cls, p, runs);
  if (!ws.empty()) {
    // count is the caller's figure and is not checked against the sets; the sample shows one name
    // even when count is larger.
    return fmt::format(
        "workspace «{}» и имя проекта «{}» отличаются {} ({}); приведите имена к одному виду и "
        "перепривяжите проект (кнопка «Папка…»)",
        ws, p.title, what, count);
  }
  return fmt::format(
      "имена проектов отличаются {} ({}); приведите имена к одному виду и перепривяжите проект "
      "(кнопка «Папка…»)",
      general, count);
}

}  // namespace

// Folds look-alikes on top of the normalized key, so names equal under normalizedProjectName stay
// equal here too. Cyrillic U+0441 U+043E U+0440 becomes Latin "cop", and a word mixing both
// alphabets ends up with the same key.
std::string confusableProjectName(std::string_view text) {
  const std::string key = normalizedProjectName(text);
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size();) {
    // The index moves by the decoded width, since a Cyrillic letter takes two bytes in UTF-8; a
    // step of one would land inside it.
    DecodedRune r = DecodeRune(key, i);
    AppendUTF8(out, latinLookAlike(r.cp));
    i += r.width;
  }
  return out;
}

// The tests run from the strongest evidence to the weakest and the first hit decides. A project_id
// that differs does not reject the set at once: its run id and then its workspace name can still
// claim it.
int projectIdentityMatch(const fsops::ArchiveFile& set, const domain::Project& p, const ProjectRuns& runs) {
  if (!set.project_id.empty() && EqualFold(set.project_id, p.id)) return kIdentityOwn;
  if (!set.run_id.empty() && runs.contains(set.run_id)) return kIdentityOwn;
  const std::string ws = TrimSpace(set.workspace);
  if (ws.empty()) return kIdentityForeign;
  if (EqualFold(ws, p.title) || (!p.alias.empty() && EqualFold(ws, p.alias))) return kIdentityOwn;
  // Must come before the confusable test. Equal normalized keys also give equal confusable keys,
  // so in the other order a mere difference of separators would be reported as look-alike letters
  // and counted as mismatched.
  if (matchesKey(normalizedKey(ws), p, normalizedKey)) return kIdentitySeparator;
  if (matchesKey(confusableKey(ws), p, confusableKey)) return kIdentityConfusable;
  return kIdentityForeign;
}

IdentityStats archiveIdentityStats(const std::vector<fsops::ArchiveFile>& sets, const domain::Project& p,
                                   const ProjectRuns& runs) {
  IdentityStats s;
  for (const fsops::ArchiveFile& set : sets) {
    // Taken out before the match, which would call a set with a blank workspace foreign and so add
    // it to mismatched instead of unknown.
    if (set.project_id.empty() && TrimSpace(set.workspace).empty()) {
      ++s.unknown;
      continue;
    }
    switch (projectIdentityMatch(set, p, runs)) {
      case kIdentityForeign: ++s.mismatched; break;
      case kIdentitySeparator: ++s.separator; break;
      // Counted twice on purpose of the report: one such set gives mismatched 1 and confusable 1,
      // hence two warnings, while a separator set leaves mismatched alone.
      case kIdentityConfusable:
        ++s.mismatched;
        ++s.confusable;
        break;
      default: break;
    }
  }
  return s;
}

// Takes the first match in the order of sets. For kIdentityForeign an empty result would be
// ambiguous, because a foreign set may have no workspace at all.
std::string identitySampleWorkspace(const std::vector<fsops::ArchiveFile>& sets, int cls, const domain::Project& p,
                                    const ProjectRuns& runs) {
  for (const fsops::ArchiveFile& set : sets) {
    if (projectIdentityMatch(set, p, runs) == cls) return TrimSpace(set.workspace);
  }
  return {};
}

std::string separatorIdentityWarning(const std::vector<fsops::ArchiveFile>& sets, int64_t count,
                                     const domain::Project& p, const ProjectRuns& runs) {
  return identityWarning(sets, count, p, runs, kIdentitySeparator, "разделителями", "разделителями");
}

std::string confusableIdentityWarning(const std::vector<fsops::ArchiveFile>& sets, int64_t count,
                                      const domain::Project& p, const ProjectRuns& runs) {
  return identityWarning(sets, count, p, runs, kIdentityConfusable,
                         "похожими по начертанию буквами (кириллица/латиница)", "похожими по начертанию буквами");
}

// The project keeps a single name warning, so look-alike letters win over separators when both
// occur. The pair is the text and the sample workspace; both are empty when neither count is above
// zero.
std::pair<std::string, std::string> archiveNameWarning(const std::vector<fsops::ArchiveFile>& sets, int64_t separator,
                                                       int64_t confusable, const domain::Project& p,
                                                       const ProjectRuns& runs) {
  if (confusable > 0) {
    return {confusableIdentityWarning(sets, confusable, p, runs),
            identitySampleWorkspace(sets, kIdentityConfusable, p, runs)};
  }
  if (separator > 0) {
    return {separatorIdentityWarning(sets, separator, p, runs),
            identitySampleWorkspace(sets, kIdentitySeparator, p, runs)};
  }
  return {};
}

Json ToJson(const ArchiveFolderReport& r) { return FieldsJson(r, Front::kCli); }

std::set<std::string> catalogueRuns(const Core& core, const Context& ctx, std::string_view project_id,
                                    const std::vector<fsops::ArchiveFile>& sets) {
  std::vector<std::string> ids;
  ids.reserve(sets.size());
  // Sets without a run id are left out of the question, since projectIdentityMatch never looks up
  // an empty one.
  for (const fsops::ArchiveFile& set : sets) {
    if (!set.run_id.empty()) ids.push_back(set.run_id);
  }
  auto runs = core.Store.ProjectRunIDsAmong(ctx, project_id, ids);
  if (!runs) {
    // Without the catalogue's word the names alone decide, as they always did.
    core.Log().Warn("project runs of sets", {Attr("project", std::string(project_id)), Attr("error", runs.error())});
    return {};
  }
  return std::move(*runs);
}

Result<ArchiveFolderReport> Archives::ArchiveFolder(const Context& ctx, std::string_view ref,
                                                    const ArchiveFolderOptions& opts) const {
  return archiveFolderReport(core, ctx, ref, opts, nullptr);
}

Result<ArchiveFolderReport> archiveFolderReport(const Core& core, const Context& ctx, std::string_view ref,
                                                const ArchiveFolderOptions& opts, fsops::DigestMemo* memo) {
  auto fail = [](Error e) -> Result<ArchiveFolderReport> { return std::unexpected(std::move(e)); };
  auto found = resolveExisting(core, ctx, ref);
  if (!found) return fail(found.error());
  const domain::Project& project = found->project;
  // The archive folder is worked out from this path, so a project that is known but has no path on
  // this machine stops here.
  if (TrimSpace(found->path).empty()) {
    return fail(Errorf("для проекта {} не задан путь на этой машине", Quote(project.title)));
  }
  auto folder = archiveFolder(core, ctx, found->path, project);
  if (!folder) return fail(folder.error());
  auto inv =
      fsops::ScanArchiveFolder(ctx, *folder, {.verify_hash = opts.verify, .recursive = true, .digest_memo = memo});
  if (!inv) return fail(inv.error());

  ArchiveFolderReport rep;
  rep.project = project;
  rep.path = *folder;
  // From here on the inventory is read through rep; *inv has been moved from.
  rep.inventory = std::move(*inv);
  const ProjectRuns runs = catalogueRuns(core, ctx, project.id, rep.inventory.ours);
  const IdentityStats s = archiveIdentityStats(rep.inventory.ours, project, runs);
  auto& w = rep.inventory.warnings;
  if (s.mismatched > 0) w.push_back(fmt::format("найдены архивы другого проекта: {}", s.mismatched));
  if (s.separator > 0) w.push_back(separatorIdentityWarning(rep.inventory.ours, s.separator, project, runs));
  if (s.confusable > 0) {
    w.push_back(confusableIdentityWarning(rep.inventory.ours, s.confusable, project, runs));
  }
  if (s.unknown > 0) w.push_back(fmt::format("архивов без project_id/workspace: {}", s.unknown));
  // Foreign files alone suggest a wrong folder; an empty folder raises no such warning.
  if (rep.inventory.our_archives == 0 && rep.inventory.foreign_files > 0) {
    w.push_back("наших архивов не найдено, но в папке есть чужие файлы — проверьте, та ли это папка");
  }
  auto [text, name] = archiveNameWarning(rep.inventory.ours, s.separator, s.confusable, project, runs);
  // Called even when both strings are empty, so names that have since been put right reach the
  // store as well. A failure is only logged, because the report itself is complete.
  if (auto st = core.Store.SetProjectWorkspaceWarning(ctx, project.id, text, name); !st) {
    core.Log().Warn("cannot store workspace warning", {Attr("project", project.id), Attr("error", st.error())});
  }
  rep.mismatched = s.mismatched;
  rep.unknown = s.unknown;
  return rep;
}

}  // namespace zandoric::app
