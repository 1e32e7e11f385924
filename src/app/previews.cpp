/*
 * Works out, for a project's selected folders, what an archive run would leave out and how many
 * parts each folder would take. Both previews normalize the request first, resolve the selection
 * from that, and then load the project's policy and stored rules, so the later steps depend on the
 * earlier ones. The exclusion list gathers ignore and delete rows folder by folder, adds
 * workspace-level rows from profileExclusions and is sorted at the end. The two treat a bad folder
 * differently: PreviewArchiveExclusions gives up with the error, while PreviewParts records it on
 * that folder's entry and goes on.
 */
#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "app/archive.h"
#include "app/internal/archive.h"
#include "app/internal/json_lists.h"
#include "app/internal/normalize.h"
#include "app/internal/workspaces.h"
#include "app/preview_fields.h"
#include "app/previews.h"
#include "base/json.h"
#include "base/path.h"
#include "base/unicode.h"
#include "fsops/parts.h"
#include "fsops/trash_plan.h"
#include "platform/fs.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;

// The highest part count that raises no warning: 20 parts pass, 21 warn. The warning text in
// PreviewParts spells the number out itself, so the two must change together.
constexpr int64_t kManyParts = 20;

std::string folderPath(std::string_view workspace, const domain::ProjectFolder& f) {
  return (fs::path(workspace) / fs::path(f.rel_path)).string();
}

}  // namespace

Json ToJson(const FolderPartsPreview& p) { return FieldsJson(p, Front::kCli); }

Json ToJson(const PartsPreviewBatch& b) { return FieldsJson(b, Front::kCli); }

// Yields two kinds of rows: registered folders the profile deselects ("unselected"), and top-level
// workspace entries that no registered folder accounts for ("profile").
Result<std::vector<ArchiveExclusion>> profileExclusions(const Core& core, const Context& ctx,
                                                        std::string_view workspace,
                                                        const std::vector<domain::ProjectFolder>& selected,
                                                        const domain::Project& project) {
  Z_ASSIGN_OR_RETURN(auto all, core.Store.Folders(ctx, project.id));
  std::set<std::string> selectedIDs;
  for (const auto& f : selected) selectedIDs.insert(f.id);
  // The lowercased first path segment of each registered folder, whatever its state. "docs/F"
  // gives "docs", which keeps the docs directory from being listed as unknown below.
  std::set<std::string> topNames;
  for (const auto& f : all) {
    std::string rel = f.rel_path;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    const std::string top = rel.substr(0, rel.find('/'));
    if (!top.empty()) topNames.insert(ToLower(top));
  }

  std::vector<ArchiveExclusion> out;
  for (const auto& f : all) {
    if (f.archive_selected || f.state == "missing" || f.state == "legacy") continue;
    // A folder deselected in the profile can still be part of this selection; it is then archived
    // and must not be listed.
    if (selectedIDs.contains(f.id)) continue;
    std::string rel = f.rel_path;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    out.push_back({"", std::move(rel), true, "unselected"});
  }

  // An unreadable workspace does not fail the call: the rows drawn from the store are still
  // returned, without any "profile" rows.
  auto entries = platform::ListDir(workspace);
  if (!entries) return out;
  std::string archive;
  // Both sides of the later comparison go through CleanPath. If the archive folder can't be
  // resolved, the string stays empty and that comparison is skipped.
  if (auto a = archiveFolder(core, ctx, workspace, project)) archive = CleanPath(*a);
  for (const platform::WalkEntry& e : *entries) {
    const std::string& name = e.name;
    // These prefixes are case-sensitive: TRASH_old is passed over, while trash_new is listed.
    if (name.starts_with(".") || name.starts_with("_Zandoric_") || name.starts_with("TRASH_")) continue;
    if (topNames.contains(ToLower(name))) continue;
    if (!archive.empty() && CleanPath((fs::path(workspace) / name).string()) == archive) continue;
    out.push_back({"", name, e.type == platform::EntryType::kDir, "profile"});
  }
  return out;
}

Result<std::vector<ArchiveExclusion>> Archives::PreviewArchiveExclusions(const Context& ctx, std::string_view ref,
                                                                         const ArchiveOptions& request) const {
  const ArchiveOptions cleaned = normalizeArchiveOptions(request);
  Z_ASSIGN_OR_RETURN(Selection sel, archiveSelection(core, ctx, ref, cleaned));
  Z_ASSIGN_OR_RETURN(ArchiveOptions opts, withProjectPolicy(core, ctx, sel.project.id, cleaned));
  Z_ASSIGN_OR_RETURN(fsops::RuleSet rules, trashRuleSet(core, ctx, sel.project.id));

  std::vector<ArchiveExclusion> out;
  for (const domain::ProjectFolder& f : sel.folders) {
    const std::string path = folderPath(sel.path, f);
    Z_ASSIGN_OR_RETURN(auto ignored, scanIgnoreExclusions(ctx, path, f.name, opts, rules));
    out.insert(out.end(), std::make_move_iterator(ignored.begin()), std::make_move_iterator(ignored.end()));

    Z_ASSIGN_OR_RETURN(auto masks, trashPatterns(core, ctx, opts.TrashPatterns, opts.TrashTemplate, opts.TrashExclude));
    const auto& [del, keep] = masks;
    Z_ASSIGN_OR_RETURN(fsops::RuleSet extended, rules.WithLegacy({}, opts.IgnorePatterns));
    // With no delete masks and no delete rule there is nothing to plan, so the folder is done once
    // its ignore rows are in.
    if (del.empty() && !extended.HasDelete()) continue;
    Z_ASSIGN_OR_RETURN(fsops::TrashPlan plan, fsops::PlanTrashWithRules(path, core.NewID(), del, keep, extended));
    // A run on a volume without a usable recycle bin skips the cleanup unless the request
    // keeps or deletes the quarantine: those files go into the archive, not out of it.
    if (!plan.items.empty() && !opts.TrashKeep && !opts.TrashDelete && !core.RecyclePolicyFor(path).supported) {
      continue;
    }
    out = appendDeleteExclusions(std::move(out), f.name, plan.items);
  }

  Z_ASSIGN_OR_RETURN(auto profile, profileExclusions(core, ctx, sel.path, sel.folders, sel.project));
  out.insert(out.end(), std::make_move_iterator(profile.begin()), std::make_move_iterator(profile.end()));
  // Workspace-level rows have an empty folder and so come first. Strings compare bytewise, which
  // puts "Extra" before "docs/F".
  std::sort(out.begin(), out.end(), [](const ArchiveExclusion& a, const ArchiveExclusion& b) {
    return std::tie(a.folder, a.path, a.reason) < std::tie(b.folder, b.path, b.reason);
  });
  return out;
}

Reported<PartsPreviewBatch> Archives::PreviewParts(const Context& ctx, std::string_view ref,
                                                   const ArchiveOptions& request) const {
  auto fail = [](Error e) { return std::pair{PartsPreviewBatch{}, Status(std::unexpected(std::move(e)))}; };
  const ArchiveOptions cleaned = normalizeArchiveOptions(request);
  // Checked before the selection is resolved, so a bad size is reported even for an unknown
  // project, and the project policy can't supply a missing one.
  if (cleaned.PartSize <= 0) return fail(Error("preview: размер части должен быть положительным"));
  auto sel = archiveSelection(core, ctx, ref, cleaned);
  if (!sel) return fail(sel.error());
  auto opts = withProjectPolicy(core, ctx, sel->project.id, cleaned);
  if (!opts) return fail(opts.error());
  auto rules = trashRuleSet(core, ctx, sel->project.id);
  if (!rules) return fail(rules.error());

  PartsPreviewBatch batch;
  batch.project = sel->project;
  batch.path = sel->path;
  batch.part_size = opts->PartSize;
  for (const domain::ProjectFolder& f : sel->folders) {
    fsops::Options bo;
    bo.level = opts->Level;
    bo.ignore = opts->IgnorePatterns;
    bo.rules = *rules;
    bo.part_size = opts->PartSize;
    FolderPartsPreview entry;
    entry.folder = f;
    auto plan = fsops::PlanParts(ctx, folderPath(sel->path, f), bo);
    if (!plan) {
      // The preview stays at its defaults here and adds nothing to total_parts.
      entry.error = plan.error().Text();
    } else {
      entry.preview = std::move(*plan);
      batch.total_parts += entry.preview.parts;
      if (entry.preview.parts > kManyParts) {
        batch.warnings.push_back(fmt::format("{}: частей {} — больше 20", f.name, entry.preview.parts));
      }
    }
    batch.folders.push_back(std::move(entry));
    // Checked after the entry is stored, so a cancelled call returns the finished folders plus the
    // one under way, together with the error.
    if (auto e = ctx.Err()) return {std::move(batch), std::unexpected(*e)};
  }
  return {std::move(batch), Ok()};
}

}  // namespace zandoric::app
