/*
 * Keeps the user's cleanup templates: lists, saves, deletes and exports them, and imports them
 * from a JSON exchange file. An import runs from the capped file read through the JSON parser to a
 * TrashTemplateFile, then entry by entry through normalizeTrashTemplateEntry into one store call;
 * an export goes the other way and ends in a rename. Names are brought to one form by
 * normalizeTrashTemplateName and mask lists by cleanTrashList, so the different routes compare
 * like with like. The ref has to pass trashProject before the store is read or written, though the
 * templates themselves are not tied to a project.
 */
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/archive.h"
#include "app/cleanup_fields.h"
#include "app/internal/cleanup.h"
#include "app/internal/history.h"
#include "app/internal/normalize.h"
#include "app/trash_templates.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "fsops/mask.h"
#include "fsops/rules.h"
#include "platform/fs.h"
#include "platform/sys.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;

// 4 * 2^20 = 4194304 bytes. The refusal text in ImportTrashTemplatesFile spells this limit out as
// "4 МиБ", so the two have to change together.
constexpr int64_t kMaxTemplateFileBytes = int64_t{4} << 20;
// Templates one file may bring: far more than anyone keeps, few enough to import in a moment.
constexpr size_t kMaxImportedTemplates = 10000;

// An absent list and an empty one come out the same, so callers need not tell them apart.
std::vector<std::string> listOf(const domain::OptionalList& l) { return l ? *l : std::vector<std::string>{}; }

// Puts a NUL between elements and none at the ends: {"a", "b"} gives three bytes, {"ab"} gives
// two.
std::string joinNul(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out.push_back('\0');
    out += v[i];
  }
  return out;
}

Error readError(const Error& cause) { return Wrap("trash: чтение шаблонов: ", cause); }

struct NormalizedEntry {
  std::string name;
  std::vector<std::string> patterns;
  std::vector<std::string> exclude;
};

// Emptiness is tested after cleaning, so a name made of nothing but "（自定义）" is refused as empty.
// The errors carry no "trash:" prefix because importTrashTemplates puts it in front together with
// the entry's number.
Result<NormalizedEntry> normalizeTrashTemplateEntry(std::string_view name, const std::vector<std::string>& patterns,
                                                    const std::vector<std::string>& exclude) {
  NormalizedEntry e;
  e.name = normalizeTrashTemplateName(name);
  if (e.name.empty()) return std::unexpected(Error("пустое имя"));
  e.patterns = cleanTrashList(patterns);
  if (e.patterns.empty()) return std::unexpected(Error("не заданы patterns"));
  e.exclude = cleanTrashList(exclude);
  Z_RETURN_IF_ERROR(fsops::ValidateMasks(e.patterns));
  Z_RETURN_IF_ERROR(fsops::ValidateMasks(e.exclude));
  return e;
}

}  // namespace

std::string normalizeTrashTemplateName(std::string_view name) {
  static constexpr std::string_view kMarks[] = {" (свой)", " (custom)", "（自定义）"};
  std::string n = TrimSpace(name);
  // Passes repeat until one cuts nothing, because the marks can stand in any order. "Logs (свой)
  // (custom)" loses " (custom)" in the first pass, " (свой)" in the second, and the third ends the
  // loop. The comparison minds letter case, and a bare "(custom)" stays, as trimming has taken the
  // space its mark begins with.
  for (bool cut = true; cut;) {
    cut = false;
    for (std::string_view m : kMarks) {
      if (n.ends_with(m)) {
        n = TrimSpace(std::string_view(n).substr(0, n.size() - m.size()));
        cut = true;
      }
    }
  }
  return n;
}

Json ToJson(const TrashTemplateEntry& e) {
  Json j = Json::object();
  j["name"] = e.name;
  j["patterns"] = e.patterns;
  if (!e.exclude.empty()) j["exclude"] = e.exclude;
  return j;
}

Json ToJson(const TrashTemplateFile& f) {
  Json j = Json::object();
  j["schema"] = f.schema;
  Json a = Json::array();
  for (const auto& e : f.templates) a.push_back(ToJson(e));
  j["templates"] = std::move(a);
  return j;
}

// Checks shape only: the schema string is read but not compared here, that is left to
// importTrashTemplates. One element of the wrong type fails the whole document.
Result<TrashTemplateFile> TrashTemplateFileFromJson(const JsonDoc& j) {
  if (!j.is_object()) return std::unexpected(Error("json: документ не объект"));
  TrashTemplateFile f;
  Z_RETURN_IF_ERROR(JsonGet(j, "schema", f.schema, true));
  const JsonDoc* list = JsonMember(j, "templates", true);
  // A missing or null list is not a fault of the shape; the import refuses the empty result later
  // with its own message.
  if (list == nullptr || list->is_null()) return f;
  if (!list->is_array()) return std::unexpected(Error("json: templates: не список"));
  for (const JsonDoc& item : *list) {
    if (!item.is_object()) return std::unexpected(Error("json: templates: элемент не объект"));
    TrashTemplateEntry e;
    Z_RETURN_IF_ERROR(JsonGet(item, "name", e.name, true));
    Z_RETURN_IF_ERROR(JsonGet(item, "patterns", e.patterns, true));
    Z_RETURN_IF_ERROR(JsonGet(item, "exclude", e.exclude, true));
    f.templates.push_back(std::move(e));
  }
  return f;
}

Json ToJson(const TrashTemplateImportReport& r) { return FieldsJson(r, Front::kCli); }

// The stored templates are cleaned in the copies being returned; nothing is written back to the
// store.
Result<std::vector<domain::TrashTemplate>> Cleanup::ListTrashTemplates(const Context& ctx, std::string_view ref) const {
  Z_RETURN_IF_ERROR(trashProject(core, ctx, ref));
  Z_ASSIGN_OR_RETURN(auto stored, core.Store.TrashTemplates(ctx));
  std::vector<domain::TrashTemplate> out = TrashTemplates();
  // Holds keys of stored templates only, so a stored template equal to a built-in one is still
  // listed after it.
  std::set<std::string> seen;
  for (domain::TrashTemplate& t : stored) {
    t.name = normalizeTrashTemplateName(t.name);
    t.patterns = cleanTrashList(listOf(t.patterns));
    t.exclude = cleanTrashList(listOf(t.exclude));
    std::string key = ToLower(t.name) + '\0' + joinNul(*t.patterns) + '\0' + joinNul(*t.exclude);
    // Of stored templates with the same key the first in the store's order stays, with its id and
    // times.
    if (!seen.insert(std::move(key)).second) continue;
    out.push_back(std::move(t));
  }
  return out;
}

// Name and masks are checked in full before the project lookup and the store, so bad input changes
// nothing. Built-in names are not consulted here, unlike in the import.
Result<domain::TrashTemplate> Cleanup::SaveTrashTemplate(const Context& ctx, std::string_view ref,
                                                         std::string_view name,
                                                         const std::vector<std::string>& patterns,
                                                         const std::vector<std::string>& exclude) const {
  const std::string n = normalizeTrashTemplateName(name);
  if (n.empty()) return std::unexpected(Error("trash: не задано имя шаблона"));
  std::vector<std::string> p = cleanTrashList(patterns);
  if (p.empty()) return std::unexpected(Error("trash: не заданы шаблоны"));
  Z_RETURN_IF_ERROR(fsops::ValidateMasks(p));
  std::vector<std::string> x = cleanTrashList(exclude);
  Z_RETURN_IF_ERROR(fsops::ValidateMasks(x));
  Z_RETURN_IF_ERROR(trashProject(core, ctx, ref));
  Z_ASSIGN_OR_RETURN(auto stored, core.Store.TrashTemplates(ctx));
  // Read once, so a new template starts with created_at equal to updated_at.
  const Time at = core.Now();
  for (domain::TrashTemplate& t : stored) {
    // Both sides are normalised: saving "Logs (custom)" updates a stored "logs" instead of adding
    // a second one.
    if (!EqualFold(normalizeTrashTemplateName(t.name), n)) continue;
    t.name = n;
    // Moving out of p and x inside the loop works only because this branch always returns; id and
    // created_at stay as stored.
    t.patterns = std::move(p);
    t.exclude = std::move(x);
    t.updated_at = at;
    Z_RETURN_IF_ERROR(core.Store.UpdateTrashTemplate(ctx, t));
    return t;
  }
  domain::TrashTemplate t;
  t.id = core.NewID();
  t.name = n;
  t.patterns = std::move(p);
  t.exclude = std::move(x);
  t.created_at = at;
  t.updated_at = at;
  Z_RETURN_IF_ERROR(core.Store.AddTrashTemplate(ctx, t));
  return t;
}

// The ref only has to pass trashProject; the store is given the id alone, since projects share the
// templates.
Status Cleanup::DeleteTrashTemplate(const Context& ctx, std::string_view ref, std::string_view id) const {
  Z_RETURN_IF_ERROR(trashProject(core, ctx, ref));
  return core.Store.DeleteTrashTemplate(ctx, id);
}

Result<TrashTemplateFile> Cleanup::ExportTrashTemplates(const Context& ctx, std::string_view ref) const {
  Z_RETURN_IF_ERROR(trashProject(core, ctx, ref));
  Z_ASSIGN_OR_RETURN(auto stored, core.Store.TrashTemplates(ctx));
  TrashTemplateFile doc;
  doc.schema = kTrashTemplateSchema;
  for (const domain::TrashTemplate& t : stored) {
    // Only stored templates go out, not the built-in ones. The name is written as stored, while
    // the mask lists are cleaned; the import normalises names on its side.
    doc.templates.push_back({t.name, cleanTrashList(listOf(t.patterns)), cleanTrashList(listOf(t.exclude))});
  }
  return doc;
}

Result<TrashTemplateFile> Cleanup::ExportTrashTemplatesFile(const Context& ctx, std::string_view ref,
                                                            std::string_view path) const {
  if (TrimSpace(path).empty()) return std::unexpected(Error("trash: не задан путь экспорта"));
  const fs::path final_path(path);
  // Collected before the disk is touched, so a refused ref or a failed store read leaves both the
  // ".part" and the old export as they were.
  Z_ASSIGN_OR_RETURN(TrashTemplateFile doc, ExportTrashTemplates(ctx, ref));
  const std::string bytes = JsonIndent(ToJson(doc));

  // A ".part" left by an export that died is removed; one that a live export holds locked
  // is not, and this export then fails on it.
  const fs::path part = final_path.string() + ".part";
  // The predicate accepts any file, which leaves the lock as the only thing that can keep an old
  // ".part" in place.
  Z_RETURN_IF_ERROR(platform::RemoveIfUnlocked(part, [](const struct stat&) { return true; }));
  Z_ASSIGN_OR_RETURN(platform::TempFile tmp, platform::TempFile::CreateExact(part, 0644));
  if (auto st = tmp.Write(bytes); !st) {
    return std::unexpected(*Join({st.error(), ErrorOf(tmp.Remove())}));
  }
  // The bytes must reach the disk before the rename; otherwise a crash could leave the final name
  // on an empty or partial file.
  if (auto st = tmp.Sync(); !st) return std::unexpected(*Join({st.error(), ErrorOf(tmp.Remove())}));
  if (platform::sys::Rename(part, final_path) != 0) {
    // errno is taken into the error before tmp.Remove() runs, as that call may overwrite it.
    const Error renameErr = platform::ErrnoError2("rename", part, final_path, errno);
    return std::unexpected(*Join({renameErr, ErrorOf(tmp.Remove())}));
  }
  // The ".part" name has become final_path, so nothing is left to remove. Failures of the close
  // and of the directory sync are dropped and the export counts as done.
  tmp.Release();
  (void)tmp.Close();
  // A bare "out.json" has an empty parent path, so the current directory is synced instead.
  // Syncing the directory makes the rename itself last through a crash.
  const fs::path dir = final_path.parent_path().empty() ? fs::path(".") : final_path.parent_path();
  (void)platform::SyncDir(dir);
  return doc;
}

Reported<TrashTemplateImportReport> Cleanup::ImportTrashTemplatesFile(const Context& ctx, std::string_view ref,
                                                                      std::string_view path) const {
  // Failures here come before any entry is looked at, so the report beside the error is empty.
  auto fail = [](Error e) { return std::pair{TrashTemplateImportReport{}, Status(std::unexpected(std::move(e)))}; };
  if (TrimSpace(path).empty()) return fail(Error("trash: не задан путь импорта"));
  auto text = readRegularCapped(fs::path(path), kMaxTemplateFileBytes);
  if (!text) {
    if (IsError(text.error(), kErrTooLarge)) return fail(Error("trash: чтение шаблонов: файл больше 4 МиБ"));
    return fail(text.error());
  }
  auto parsed = JsonParseDoc(*text);
  if (!parsed) return fail(readError(parsed.error()));
  auto doc = TrashTemplateFileFromJson(*parsed);
  if (!doc) return fail(readError(doc.error()));
  return importTrashTemplates(core, ctx, ref, *doc);
}

// Schema, emptiness and count are checked before the project and the store are asked. The imported
// names are filled in only after the store has taken the batch, so a report that comes with an
// error holds skipped names at most.
Reported<TrashTemplateImportReport> importTrashTemplates(const Core& core, const Context& ctx, std::string_view ref,
                                                         const TrashTemplateFile& doc) {
  TrashTemplateImportReport rep;
  // Moves rep out, so a call has to be followed by a return.
  auto fail = [&](Error e) { return std::pair{std::move(rep), Status(std::unexpected(std::move(e)))}; };
  if (doc.schema != kTrashTemplateSchema) return fail(Errorf("trash: неизвестная схема {}", Quote(doc.schema)));
  if (doc.templates.empty()) return fail(Error("trash: в файле нет шаблонов"));
  if (doc.templates.size() > kMaxImportedTemplates) {
    return fail(Errorf("trash: чтение шаблонов: слишком много шаблонов ({})", doc.templates.size()));
  }
  if (auto st = trashProject(core, ctx, ref); !st) return fail(st.error());
  auto stored = core.Store.TrashTemplates(ctx);
  if (!stored) return fail(stored.error());
  // Lower-cased names of built-in and stored templates, joined by those the loop accepts. With
  // "Temp" and "temp (custom)" in one file and neither taken, the first is added and the second
  // skipped.
  std::set<std::string> taken;
  for (const auto& t : TrashTemplates()) taken.insert(ToLower(t.name));
  for (const auto& t : *stored) taken.insert(ToLower(t.name));

  // Added in one transaction once every entry is known good: a file imports whole or not at
  // all, and 10,000 templates cost one commit rather than one each.
  std::vector<domain::TrashTemplate> add;
  for (size_t i = 0; i < doc.templates.size(); ++i) {
    const TrashTemplateEntry& in = doc.templates[i];
    auto e = normalizeTrashTemplateEntry(in.name, in.patterns, in.exclude);
    // Entries are counted from 1 in the message. An entry is checked before its name is looked up
    // in taken, so a bad one stops the import even if it would have been skipped.
    if (!e) return fail(WrapText(fmt::format("trash: шаблон {}: {}", i + 1, e.error().Text()), e.error()));
    const std::string key = ToLower(e->name);
    if (taken.contains(key)) {
      rep.skipped.push_back(e->name);
      continue;
    }
    domain::TrashTemplate t;
    t.id = core.NewID();
    t.name = e->name;
    t.patterns = std::move(e->patterns);
    t.exclude = std::move(e->exclude);
    t.created_at = t.updated_at = core.Now();
    taken.insert(key);
    add.push_back(std::move(t));
  }
  if (auto st = core.Store.AddTrashTemplates(ctx, add); !st) {
    // When the store refuses the batch the report goes back empty, unlike after a bad entry.
    rep.skipped.clear();
    return fail(st.error());
  }
  for (const auto& t : add) rep.imported.push_back(t.name);
  return {std::move(rep), Ok()};
}

}  // namespace zandoric::app
