/*
 * Supplies the inputs that decide what counts as junk: the built-in mask templates, the rules
 * stored for a project and the final delete and keep lists of a run. trashPatterns joins the
 * caller's masks with one template, looked up among the built-in ones first and in the store after
 * that. trashRuleSet turns stored rules into a rule set and passes over those that are disabled or
 * no longer valid.
 */
#include <string>
#include <vector>

#include "app/archive.h"
#include "app/internal/archive.h"
#include "app/internal/normalize.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "fsops/rules.h"

namespace zandoric::app {
namespace {

struct BuiltinTemplate {
  const char* id;
  const char* name;
  std::vector<std::string> patterns;
};

// Built once on first use and kept until the program ends, so references into it stay valid.
// TrashTemplates lists the entries in this order.
const std::vector<BuiltinTemplate>& builtinTemplates() {
  static const std::vector<BuiltinTemplate> defs = {
      {"temp", "Временные файлы", {"*.tmp", "*.temp", "*.~*", "~$*", "*.dwl", "*.dwl2", "*.sv$", "*.ac$", "*.lck"}},
      {"backup", "Старые копии", {"*.bak", "*.old", "*.orig", "*.$$$"}},
      {"logs", "Логи", {"*.log"}},
      {"cad-autocad", "AutoCAD / Civil 3D", {"*.bak", "*.dwl", "*.dwl2", "*.sv$", "*.ac$", "*.tmp", "*.log", "*.err"}},
      {"cad-nanocad", "nanoCAD", {"*.bak", "*.dwl", "*.dwl2", "*.sv$", "*.tmp", "*.log", "*.err"}},
      {"cad-revit", "Revit", {"journal*.txt", "*.tmp", "*.log", "*.dmp", "*.err"}},
      {"cad-kompas", "Компас-3D", {"*.bak", "*.tmp", "*.log", "*.err"}},
      {"cad-solidworks", "SolidWorks", {"*.tmp", "*.log", "*.err"}},
      {"cad-archicad", "ArchiCAD", {"*.bak", "*.tmp", "*.log", "*.err"}},
      {"cad-weintek", "Weintek (EasyBuilder)", {"*.bak", "*.bak?", "*.exob", "*.debug"}},
      {"tia-portal", "TIA Portal", {"IM"}},
  };
  return defs;
}

// Treats an absent list as an empty one.
std::vector<std::string> listOf(const domain::OptionalList& l) { return l ? *l : std::vector<std::string>{}; }

}  // namespace

std::vector<domain::TrashTemplate> TrashTemplates() {
  std::vector<domain::TrashTemplate> out;
  for (const BuiltinTemplate& d : builtinTemplates()) {
    domain::TrashTemplate t;
    t.id = d.id;
    t.name = d.name;
    t.patterns = d.patterns;
    // Set to an empty list rather than left absent, so readers may dereference it.
    t.exclude = std::vector<std::string>{};
    t.builtin = true;
    out.push_back(std::move(t));
  }
  return out;
}

// Stored rules are normalised again on every load, since a row may not meet the current checks. A
// failed store read, unlike a bad rule, is returned as an error.
Result<fsops::RuleSet> trashRuleSet(const Core& core, const Context& ctx, std::string_view project_id) {
  Z_ASSIGN_OR_RETURN(auto stored, core.Store.TrashRules(ctx, project_id));
  std::vector<fsops::Rule> rules;
  for (const domain::TrashRule& r : stored) {
    if (!r.enabled) continue;
    auto n = fsops::NormalizeRule({r.action, r.target, r.pattern, r.scope, r.neighbor, r.priority});
    if (!n) {
      // One bad stored rule must not stop every archive run of the project.
      core.Log().Warn("skip invalid trash rule",
                      {Attr("project", std::string(project_id)), Attr("rule", r.id), Attr("error", n.error())});
      continue;
    }
    rules.push_back(std::move(*n));
  }
  return fsops::NewRuleSet(rules);
}

// Returns the delete masks first and the keep masks second, the caller's own ahead of the
// template's. Duplicates across the two sources stay: "*.obj" given by both appears twice. The id
// is trimmed but compared with case, so " temp " finds the built-in template and "TEMP" goes on to
// the store.
Result<std::pair<std::vector<std::string>, std::vector<std::string>>> trashPatterns(
    const Core& core, const Context& ctx, const std::vector<std::string>& patterns, std::string_view template_id,
    const std::vector<std::string>& exclude) {
  std::vector<std::string> del = cleanTrashList(patterns);
  std::vector<std::string> keep = cleanTrashList(exclude);
  const std::string id = TrimSpace(template_id);
  if (id.empty()) return std::pair{std::move(del), std::move(keep)};
  for (const BuiltinTemplate& d : builtinTemplates()) {
    if (id == d.id) {
      for (std::string& m : cleanTrashList(d.patterns)) del.push_back(std::move(m));
      // Built-in templates add no keep masks, so the second list is the caller's alone.
      return std::pair{std::move(del), std::move(keep)};
    }
  }
  Z_ASSIGN_OR_RETURN(auto stored, core.Store.TrashTemplateByID(ctx, id));
  if (!stored) return std::unexpected(Errorf("неизвестный шаблон мусора {}", Quote(id)));
  for (std::string& m : cleanTrashList(listOf(stored->patterns))) del.push_back(std::move(m));
  for (std::string& m : cleanTrashList(listOf(stored->exclude))) keep.push_back(std::move(m));
  return std::pair{std::move(del), std::move(keep)};
}

}  // namespace zandoric::app
