/*
 * Turns journal history into what the user reads or saves: a filtered operation report, two
 * standalone HTML pages and a plain text export. For the report, buildReport picks and flattens
 * the entries into rows, and reportHTML prints those rows together with a script that hides and
 * counts them in the browser. journalHTML takes the history view directly, so it shows each entry
 * whatever its action or project. Both pages decide failure through operationFailed and
 * operationError, and both pass journal text through htmlEscape at the moment it is printed, so
 * the views themselves hold raw text.
 */
#include "cmd/zandoric-ui/shell/journal_report.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/json.h"
#include "base/unicode.h"
#include "cmd/zandoric-ui/shell/backups.h"

namespace zandoric::ui {
namespace {

// Starts from an explicit array so that an empty list is written as [] and not as null.
Json stringList(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

// The break goes in only once there is output, so leading empty strings leave no blank line: {"",
// "a"} gives "a", while {"a", "", "b"} keeps the blank line in the middle.
std::string joinLines(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) {
    if (!out.empty()) out += '\n';
    out += s;
  }
  return out;
}

// Separates by position, so empty items keep their place, unlike in joinLines: {"", "a"} with "||"
// gives "||a".
std::string joinWith(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += sep;
    out += v[i];
  }
  return out;
}

std::string twoDigits(int v) { return fmt::format("{:02}", v); }

// The rules both pages share: type, borders, padding, colours, zebra rows, kept line breaks.
constexpr std::string_view kCommonStyle =
    "body{font-family:\"Segoe UI\",Arial,sans-serif;font-size:14px;line-height:1.45;margin:24px;color:#1d2b36}\n"
    "h1{font-size:22px}\n"
    "h2{font-size:17px;margin-top:24px}\n"
    "table{width:100%;border-collapse:collapse}\n"
    "th,td{border:1px solid #b9c3ca;padding:5px 7px;text-align:left;vertical-align:top;white-space:pre-wrap}\n"
    "th{background:#eef2f4}\n"
    "tbody tr:nth-child(even){background:#fafbfb}\n"
    ".err{color:#a21b1b;font-weight:bold}\n"
    ".ok{color:#1e6b3f;font-weight:bold}\n"
    ".muted{color:#5b6b76}\n";

// The nth-child widths follow the column order of the header row in reportHTML, so moving or
// adding a column there means renumbering here. The tr[hidden] rule is what makes the script's
// r.hidden take a row off the page. In print the filter bar goes away and the minimum table width
// is lifted.
constexpr std::string_view kReportStyle =
    "table{min-width:1350px}\n"
    "td{word-break:break-all}\n"
    "th{white-space:nowrap}\n"
    "tr[hidden]{display:none}\n"
    ".err,.ok{white-space:nowrap}\n"
    "th:nth-child(1),.col-time{width:210px;white-space:nowrap}\n"
    "th:nth-child(2){width:110px}\n"
    "th:nth-child(3){width:250px}\n"
    "th:nth-child(4){width:160px}\n"
    "th:nth-child(5){width:260px}\n"
    "th:nth-child(6){width:110px}\n"
    "th:nth-child(7){width:120px}\n"
    "th:nth-child(8){width:100px}\n"
    "th:nth-child(9){width:150px}\n"
    ".filters{display:flex;flex-wrap:wrap;gap:10px 18px;align-items:flex-end}\n"
    ".filters label{display:flex;flex-direction:column;font-size:12px;color:#5b6b76}\n"
    "@media print{.filters{display:none}body{margin:0}table{min-width:0}}\n";

// Widens just the time column; the other columns are left to the browser's table layout.
constexpr std::string_view kJournalStyle = "th:nth-child(1),.col-time{width:230px;white-space:nowrap}\n";

// Runs on the rows that carry data-op and reads them only through value and dataset.
constexpr std::string_view kReportScript = R"js((function () {
  var ids = ["f-op", "f-result", "f-machine", "f-storage"];
  var rows = Array.prototype.slice.call(document.querySelectorAll("tr[data-op]"));
  var stat = document.getElementById("stat");
  function value(id) { return document.getElementById(id).value; }
  function among(list, v) { return list.split("||").indexOf(v) >= 0; }
  function apply() {
    var op = value("f-op"), result = value("f-result"), machine = value("f-machine"), storage = value("f-storage");
    var shown = 0, errors = 0;
    rows.forEach(function (r) {
      var d = r.dataset;
      var show = (op === "all" || d.op === op) && (result === "all" || d.result === result) &&
                 (machine === "all" || among(d.machine, machine)) && (storage === "all" || among(d.storage, storage));
      r.hidden = !show;
      if (show) {
        shown++;
        if (d.result === "error") errors++;
      }
    });
    stat.textContent = "Показано: " + shown + " из " + rows.length + " · ошибок: " + errors;
  }
  ids.forEach(function (id) { document.getElementById(id).addEventListener("change", apply); });
  document.getElementById("f-reset").addEventListener("click", function () {
    ids.forEach(function (id) { document.getElementById(id).value = "all"; });
    apply();
  });
  apply();
})();
)js";

// Leaves the body element open, and the caller must close body and html. The extra style comes
// after the common one, so at equal specificity its rules win. It is inserted unescaped and has to
// be valid CSS.
std::string pageHead(std::string_view title, std::string_view extra_style) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  out += htmlEscape(title);
  out += "</title>\n<style>\n";
  out += kCommonStyle;
  out += extra_style;
  out += "</style>\n</head>\n<body>\n<h1>";
  out += htmlEscape(title);
  out += "</h1>\n";
  return out;
}

// Escapes the text but not the class, which must therefore be a plain class name. Line breaks in
// the text stay visible through the pre-wrap rule of the common style.
std::string cell(std::string_view text, std::string_view cls = {}) {
  std::string out = cls.empty() ? "<td>" : fmt::format("<td class=\"{}\">", cls);
  out += htmlEscape(text);
  out += "</td>";
  return out;
}

// A labelled list of the filter bar: "all" first, then the values, the chosen one selected
// ("all" when the chosen value is not among them).
std::string filterList(std::string_view id, std::string_view label, std::string_view all_label,
                       const std::vector<std::pair<std::string, std::string>>& values, std::string_view chosen) {
  bool known = false;
  for (const auto& [v, l] : values) known = known || v == chosen;
  // An empty choice, or a machine that does not occur in this report, ends here as "all", so one
  // option is still marked as selected.
  const std::string_view pick = known ? chosen : std::string_view("all");
  std::string out = fmt::format("<label>{}<select id=\"{}\">", htmlEscape(label), id);
  out += reportOption("all", all_label, pick);
  for (const auto& [v, l] : values) out += reportOption(v, l, pick);
  out += "</select></label>\n";
  return out;
}

// Machines and storages have no separate key: the name is both the option value the script
// compares and the label the user sees.
std::vector<std::pair<std::string, std::string>> sameLabels(const std::vector<std::string>& v) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& s : v) out.emplace_back(s, s);
  return out;
}

}  // namespace

// A missing member keeps its empty default and an unknown one is ignored, but a member of the
// wrong type fails the whole entry, for example {"text":5}.
Result<UIJournalEntry> UIJournalEntryFromJson(const Json& j) {
  if (!j.is_object()) return std::unexpected(Error("запись журнала не объект"));
  UIJournalEntry e;
  Z_RETURN_IF_ERROR(JsonGet(j, "at", e.at));
  Z_RETURN_IF_ERROR(JsonGet(j, "level", e.level));
  Z_RETURN_IF_ERROR(JsonGet(j, "text", e.text));
  Z_RETURN_IF_ERROR(JsonGet(j, "source", e.source));
  return e;
}

Json ToJson(const JournalExportView& v) {
  Json j = Json::object();
  j["path"] = v.path;
  j["files"] = v.files;
  j["bytes"] = v.bytes;
  return j;
}

Json ToJson(const ReportRowView& v) {
  Json j = Json::object();
  j["at"] = v.at;
  j["operation"] = v.operation;
  j["op"] = v.op;
  j["archive"] = v.archive;
  j["archive_at"] = v.archive_at;
  j["direction"] = v.direction;
  j["machines"] = stringList(v.machines);
  j["storages"] = stringList(v.storages);
  j["result"] = v.result;
  j["result_key"] = v.result_key;
  j["error"] = v.error;
  return j;
}

// Members are written in a fixed order that the JSON test compares literally, so a new or moved
// member changes that expected text too.
Json ToJson(const ReportView& v) {
  Json j = Json::object();
  j["project"] = v.project;
  j["since"] = v.since;
  Json rows = Json::array();
  for (const auto& r : v.rows) rows.push_back(ToJson(r));
  j["rows"] = std::move(rows);
  j["machines"] = stringList(v.machines);
  j["storages"] = stringList(v.storages);
  j["errors"] = v.errors;
  return j;
}

// Checks types, not values. An unknown operation, result, machine or storage is accepted here and
// falls back to "all" when filterList builds the page.
Result<ReportOptions> ReportOptionsFromJson(const Json& j) {
  if (!j.is_object()) return std::unexpected(Error("параметры отчёта не объект"));
  ReportOptions o;
  Z_RETURN_IF_ERROR(JsonGet(j, "period", o.period));
  Z_RETURN_IF_ERROR(JsonGet(j, "project", o.project));
  Z_RETURN_IF_ERROR(JsonGet(j, "operation", o.operation));
  Z_RETURN_IF_ERROR(JsonGet(j, "result", o.result));
  Z_RETURN_IF_ERROR(JsonGet(j, "machine", o.machine));
  Z_RETURN_IF_ERROR(JsonGet(j, "storage", o.storage));
  return o;
}

// The match is exact: "7D" and an empty string also give "30d".
std::string reportPeriod(std::string_view period) {
  if (period == "24h" || period == "7d" || period == "30d") return std::string(period);
  return "30d";
}

// "archive" must match in full, while the other groups match by prefix, so "copies_enqueue" and
// "copies_send" share one key. The keys have to equal the option values reportHTML gives to the
// operation filter, because the script compares the two as strings.
std::optional<ReportOperation> reportOperation(std::string_view action) {
  if (action == "archive") return ReportOperation{"archive", "Архивация"};
  if (action.starts_with("copies")) return ReportOperation{"copies", "Очередь копий"};
  if (action.starts_with("hub")) return ReportOperation{"hub", "Hub"};
  if (action.starts_with("sync")) return ReportOperation{"sync", "Доставка"};
  return std::nullopt;
}

std::string reportDirection(const JournalHistoryEntryView& entry) {
  std::vector<std::string> lines;
  auto add = [&](const std::vector<std::string>& items, std::string_view arrow) {
    // The list of seen items belongs to one call, so a path that is both a destination and a
    // source still gets a line for each direction. For destinations {"/a", "", "/a", "/b"} the
    // lines are "→ /a" and "→ /b", in order of first appearance.
    std::vector<std::string> seen;
    for (const auto& s : items) {
      if (s.empty() || std::find(seen.begin(), seen.end(), s) != seen.end()) continue;
      seen.push_back(s);
      lines.push_back(std::string(arrow) + s);
    }
  };
  add(entry.destinations, "→ ");
  add(entry.sources, "← ");
  return joinLines(lines);
}

namespace {

// A send that ran to its end is recorded "ok" with its failed copies counted: such an
// operation did not succeed, and its error names the count when the event gives none.
bool operationFailed(const JournalHistoryEntryView& e) {
  // An explicit error decides at once; otherwise the count does. An "ok" entry with failed = 3
  // counts as failed, one with failed = 0 or no such number does not.
  if (e.result == "error") return true;
  auto it = e.numbers.find("failed");
  return it != e.numbers.end() && it->second > 0;
}

std::string operationError(const JournalHistoryEntryView& e) {
  // The event's own text wins over the count. An entry marked "error" without text stays without
  // text, even if it carries a failed count; only an entry not marked so gets "ошибок: 3" from its
  // number.
  if (!e.error.empty() || e.result == "error") return e.error;
  auto it = e.numbers.find("failed");
  return it != e.numbers.end() && it->second > 0 ? fmt::format("ошибок: {}", it->second) : std::string();
}

}  // namespace

// Works in three steps: one pass turns entries into rows and collects the filter values, a sort
// puts the newest first, and a last pass moves the rows out and counts the errors.
ReportView buildReport(const JournalHistoryView& view, std::string_view project) {
  ReportView out;
  out.project = TrimSpace(project);
  out.since = journalHTMLTime(view.summary.since);
  // Sets drop repeats and keep the names in order for the filter lists. They are filled after the
  // project and operation checks, so a name from a skipped entry is not offered as a filter.
  std::set<std::string> machines, storages;
  // The parsed time travels beside the row because row.at is already display text, which sorts
  // wrongly: "02.07.2025" would come before "15.06.2025".
  struct Sorted {
    Time at;
    ReportRowView row;
  };
  std::vector<Sorted> rows;
  for (const auto& e : view.entries) {
    // Both sides are trimmed before the comparison, so the filter " abc " accepts the project "ABC
    // " but not "abcd".
    if (!out.project.empty() && !EqualFold(TrimSpace(e.project), out.project)) continue;
    auto op = reportOperation(e.action);
    if (!op) continue;
    for (const auto& m : e.machines) {
      // Trimming serves just the blank test. The name is stored as it came, since the script looks
      // for exactly this value among the row's own machines; the same holds for storages below.
      if (!TrimSpace(m).empty()) machines.insert(m);
    }
    for (const auto& s : e.storages) {
      if (!TrimSpace(s).empty()) storages.insert(s);
    }
    ReportRowView row;
    row.at = journalHTMLTime(e.at);
    row.operation = op->label;
    row.op = op->op;
    row.direction = reportDirection(e);
    row.machines = e.machines;
    row.storages = e.storages;
    row.error = operationError(e);
    const bool failed = operationFailed(e);
    row.result = failed ? "ошибка" : "успешно";
    row.result_key = failed ? "error" : "ok";
    // Text that does not parse gets a default Time as its sort key, and the row still shows the
    // original text.
    const Time at = ParseRFC3339(e.at).value_or(Time());
    // An operation without archives still gets one row, with the archive columns empty. The row is
    // moved away here, so the loop must continue before the copying below.
    if (e.archives.empty()) {
      rows.push_back({at, std::move(row)});
      continue;
    }
    // One row per archive, each a copy of the shared part. A failed entry with three archives
    // therefore gives three error rows and adds 3 to the error count.
    for (const auto& a : e.archives) {
      ReportRowView r = row;
      r.archive = a.name;
      r.archive_at = journalHTMLTime(a.at);
      rows.push_back({at, std::move(r)});
    }
  }
  // Rows of one entry have equal times, and the stable sort keeps their archives in journal order.
  // The comparison must stay strict, as >= would break the ordering std::stable_sort requires.
  std::stable_sort(rows.begin(), rows.end(), [](const Sorted& a, const Sorted& b) { return a.at > b.at; });
  for (auto& r : rows) {
    // Counts rows, not operations, which matches how the page's script recounts errors after
    // filtering.
    out.errors += r.row.result_key == "error";
    out.rows.push_back(std::move(r.row));
  }
  out.machines.assign(machines.begin(), machines.end());
  out.storages.assign(storages.begin(), storages.end());
  return out;
}

// The result depends on the process time zone: "2025-03-05T11:07:09Z" reads "05.03.2025 14:07:09"
// at UTC+3. Fractions of a second are dropped. Text that does not parse comes back raw, so callers
// building HTML still have to escape the result.
std::string journalHTMLTime(std::string_view text) {
  auto t = ParseRFC3339(text);
  if (!t) return std::string(text);
  const Time::Civil c = t->Local();
  return fmt::format("{}.{}.{:04} {}:{}:{}", twoDigits(c.day), twoDigits(c.month), c.year, twoDigits(c.hour),
                     twoDigits(c.minute), twoDigits(c.second));
}

// Handles each input character once, so it must be applied exactly once: a second pass would turn
// "&lt;" into "&amp;lt;". Multi-byte UTF-8 passes through unchanged, since none of its bytes
// equals one of the five characters. Escaping the quotes makes the result fit for quoted
// attributes as well as text.
std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += ch;
    }
  }
  return out;
}

std::string reportOption(std::string_view value, std::string_view label, std::string_view chosen) {
  // The comparison uses the raw strings and escaping comes after it, so the caller must pass the
  // chosen value unescaped.
  return fmt::format("<option value=\"{}\"{}>{}</option>", htmlEscape(value), value == chosen ? " selected" : "",
                     htmlEscape(label));
}

// Prints every row of the report whatever the options say. The options just preselect the filter
// lists, and the script narrows the table when it first runs apply.
std::string reportHTML(const ReportView& report, const ReportOptions& options) {
  std::string out = pageHead("Zandoric — отчёт по журналу", kReportStyle);
  out += "<p class=\"muted\">Проект: ";
  out += htmlEscape(report.project.empty() ? std::string("все проекты") : report.project);
  out += " · период с ";
  out += htmlEscape(report.since);
  out += "</p>\n<div class=\"filters\">\n";
  out += filterList("f-op", "Операция", "Все операции",
                    {{"archive", "Архивация"}, {"copies", "Очередь копий"}, {"hub", "Hub"}, {"sync", "Доставка"}},
                    options.operation);
  out +=
      filterList("f-result", "Результат", "Все результаты", {{"ok", "успешно"}, {"error", "ошибка"}}, options.result);
  out += filterList("f-machine", "Машина", "Все машины", sameLabels(report.machines), options.machine);
  out += filterList("f-storage", "Хранилище", "Все хранилища", sameLabels(report.storages), options.storage);
  out += "<button type=\"button\" id=\"f-reset\">Сбросить</button>\n</div>\n";
  // Same wording as the script writes into this element. These full counts stand until the script
  // replaces them with the counts for the chosen filters.
  out += fmt::format("<p class=\"muted\" id=\"stat\">Показано: {} из {} · ошибок: {}</p>\n", report.rows.size(),
                     report.rows.size(), report.errors);
  out +=
      "<table>\n<thead><tr><th>Дата и время</th><th>Операция</th><th>Архив</th><th>Архив создан</th>"
      "<th>Куда / Откуда</th><th>Машина</th><th>Хранилище</th><th>Результат</th><th>Ошибка</th></tr></thead>\n"
      "<tbody>\n";
  // This row has no data-op, so the script neither hides it nor counts it. The colspan equals the
  // nine header columns.
  if (report.rows.empty()) out += "<tr><td class=\"muted\" colspan=\"9\">Нет операций за период.</td></tr>\n";
  for (const auto& r : report.rows) {
    // Lists are joined first and escaped after; the browser undoes the escaping, and the script
    // splits the value at "||". Machines PC2 and PC3 become "PC2||PC3", which matches a choice of
    // either. An empty list gives an empty attribute, so the row drops out once a particular
    // machine is chosen.
    out += fmt::format("<tr data-op=\"{}\" data-result=\"{}\" data-machine=\"{}\" data-storage=\"{}\">",
                       htmlEscape(r.op), htmlEscape(r.result_key), htmlEscape(joinWith(r.machines, "||")),
                       htmlEscape(joinWith(r.storages, "||")));
    out += cell(r.at, "col-time");
    out += cell(r.operation);
    out += cell(r.archive);
    out += cell(r.archive_at);
    out += cell(r.direction);
    out += cell(joinLines(r.machines));
    out += cell(joinLines(r.storages));
    out += cell(r.result, r.result_key == "error" ? "err" : "ok");
    out += cell(r.error);
    out += "</tr>\n";
  }
  // The script looks up the rows and lists as soon as it runs, so it has to follow them in the
  // page.
  out += "</tbody>\n</table>\n<script>\n";
  out += kReportScript;
  out += "</script>\n</body>\n</html>\n";
  return out;
}

// Prints one table row per entry, in the order of the view, with the entry's archives together in
// one cell. The summary figures are taken from the view as they are and not recounted from the
// entries.
std::string journalHTML(const JournalHistoryView& view) {
  const JournalSummaryView& s = view.summary;
  std::string out = pageHead("Zandoric — подробный журнал", kJournalStyle);
  out += "<p class=\"muted\">Период: с ";
  out += htmlEscape(journalHTMLTime(s.since));
  out += "</p>\n<h2>Сводка</h2>\n<ul>\n";
  out += fmt::format("<li>Архивация: {} запусков, {} ошибок, {} папок, {} файлов, {} байт</li>\n", s.archive_runs,
                     s.archive_errors, s.archive_folders, s.archive_files, s.archive_bytes);
  out += fmt::format("<li>Очередь копий: {} запусков, {} отправлено, {} ошибок</li>\n", s.copy_runs, s.copies_sent,
                     s.copies_failed);
  out += fmt::format("<li>Hub: {} операций, {} ошибок</li>\n", s.hub_ops, s.hub_errors);
  out += fmt::format("<li>Доставка: {} запусков, {} ошибок</li>\n", s.sync_runs, s.sync_errors);
  out +=
      "</ul>\n<h2>Операции</h2>\n<table>\n<thead><tr><th>Дата и время</th><th>Операция</th><th>Архивы</th>"
      "<th>Куда</th><th>Откуда</th><th>Машины</th><th>Хранилища</th><th>Результат</th><th>Длительность</th>"
      "<th>Ошибка</th></tr></thead>\n<tbody>\n";
  for (const auto& e : view.entries) {
    std::vector<std::string> archives;
    for (const auto& a : e.archives) archives.push_back(a.name + " (" + journalHTMLTime(a.at) + ")");
    const bool failed = operationFailed(e);
    out += "<tr>";
    out += cell(journalHTMLTime(e.at), "col-time");
    out += cell(journalActionName(e.action));
    out += cell(joinLines(archives));
    // Joins the raw lists, so blanks and repeats that reportDirection would drop stay visible
    // here.
    out += cell(joinLines(e.destinations));
    out += cell(joinLines(e.sources));
    out += cell(joinLines(e.machines));
    out += cell(joinLines(e.storages));
    out += cell(failed ? "ошибка" : "успешно", failed ? "err" : "ok");
    out += cell(fmt::format("{} мс", e.duration_ms));
    out += cell(operationError(e));
    out += "</tr>\n";
  }
  out += "</tbody>\n</table>\n</body>\n</html>\n";
  return out;
}

// One tab-separated record per entry: time, level, text and, unless blank, source.
std::string uiJournalText(const std::vector<UIJournalEntry>& entries) {
  std::string out = "Zandoric — журнал интерфейса\n\n";
  for (const auto& e : entries) {
    const std::string at = TrimSpace(e.at);
    out += ParseRFC3339(at) ? journalHTMLTime(at) : at;
    out += '\t';
    out += e.level;
    out += '\t';
    // Trimming first keeps a trailing line break from opening an empty line. Continuation lines
    // get a leading tab, which sets them apart from new records: "две\nстроки" is written as
    // "две", then a tabbed "строки".
    for (char ch : TrimSpace(e.text)) {
      out += ch;
      if (ch == '\n') out += '\t';
    }
    const std::string source = TrimSpace(e.source);
    if (!source.empty()) {
      out += '\t';
      out += source;
    }
    out += '\n';
  }
  return out;
}

// Keeps the order in which backupConfigFiles returns the files and takes just their paths.
std::vector<std::string> journalConfigFiles(const std::filesystem::path& data_dir) {
  std::vector<std::string> out;
  for (const auto& f : backupConfigFiles(data_dir)) out.push_back(f.path);
  return out;
}

// Nothing is put between the parts, so the extension brings its own dot and the prefix its own
// dash. Two saves within the same second get the same proposed name.
std::string saveFileName(std::string_view prefix, const Time& now, std::string_view ext) {
  const Time::Civil c = now.Local();
  return fmt::format("{}{:04}{:02}{:02}-{:02}{:02}{:02}{}", prefix, c.year, c.month, c.day, c.hour, c.minute, c.second,
                     ext);
}

}  // namespace zandoric::ui
