/*
 * Turns the policy document into checked settings for the loop. LoadPolicy reads the capped text,
 * parses it, decodes the members and lays them over the defaults, then proves that the interval
 * parses and is positive. Policy::Options converts the result into the loop's Options, which
 * OverrideInterval may then adjust. JournalDays shares the capped reader but answers every failure
 * with its default.
 */
#include "worker/policy.h"

#include <cerrno>

#include "base/json.h"
#include "base/quote.h"
#include "platform/fs.h"
#include "platform/regular_file.h"

namespace zandoric::worker {
namespace {

// Strips the ends only: " 15 m " becomes "15 m", whose inner blank is left for the duration parser
// to refuse. Text of nothing but blanks gives an empty string.
std::string trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  const size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

constexpr std::string_view kDefaultInterval = "15m0s";

// The document's members, strictly typed; names matched without letter case.
Status decodePolicy(const JsonDoc& doc, std::optional<bool>& enabled, std::string& interval, bool& verify,
                    std::vector<std::string>& projects) {
  if (!doc.is_object()) return std::unexpected(Error("json: cannot unmarshal into a policy object"));
  // A null counts as absent: enabled stays unset and the caller keeps its default.
  if (const JsonDoc* e = JsonMember(doc, "enabled", true); e && !e->is_null()) {
    if (!e->is_boolean()) return std::unexpected(Error("json: enabled: not a boolean"));
    enabled = e->get<bool>();
  }
  Z_RETURN_IF_ERROR(JsonGet(doc, "interval", interval, true));
  Z_RETURN_IF_ERROR(JsonGet(doc, "verify", verify, true));
  Z_RETURN_IF_ERROR(JsonGet(doc, "projects", projects, true));
  return Ok();
}

}  // namespace

Policy DefaultPolicy() {
  Policy p;
  p.Enabled = true;
  p.Interval = std::string(kDefaultInterval);
  return p;
}

Result<std::string> ReadSmallFile(const std::filesystem::path& path, size_t cap) {
  Z_ASSIGN_OR_RETURN(std::string out, platform::ReadRegularCapped(path, cap, [&] {
                       // Only the 1 << 20 cap is spelled "1 MiB"; another, such as 4096, is
                       // printed as its number of bytes.
                       return Errorf("file larger than {}",
                                     cap == (1u << 20) ? std::string("1 MiB") : std::to_string(cap));
                     }));
  if (out.starts_with("\xEF\xBB\xBF")) out.erase(0, 3);
  return out;
}

Result<Policy> LoadPolicy(const std::filesystem::path& path) {
  auto text = ReadSmallFile(path, kMaxPolicyBytes);
  if (!text) {
    if (IsError(text.error(), platform::kErrNotExist)) return DefaultPolicy();
    // The size failure is recognised by its wording, so this prefix must stay in step with the
    // message in ReadSmallFile.
    if (text.error().Text().starts_with("file larger than")) {
      return std::unexpected(Wrap("worker: policy: ", text.error()));
    }
    return std::unexpected(text.error());
  }
  auto doc = JsonParseDoc(*text);
  if (!doc) return std::unexpected(Wrap("worker: policy: ", doc.error()));

  std::optional<bool> enabled;
  std::string interval;
  bool verify = false;
  std::vector<std::string> projects;
  if (auto st = decodePolicy(*doc, enabled, interval, verify, projects); !st) {
    return std::unexpected(Wrap("worker: policy: ", st.error()));
  }

  // Starting from the defaults means a missing member or a blank interval changes nothing.
  Policy p = DefaultPolicy();
  p.Verify = verify;
  if (enabled) p.Enabled = *enabled;
  if (std::string t = trim(interval); !t.empty()) p.Interval = t;
  for (const auto& ref : projects) {
    if (std::string t = trim(ref); !t.empty()) p.Projects.push_back(std::move(t));
  }
  // Checked even when the policy is disabled, so a bad interval is reported whatever Enabled says.
  auto d = ParseDuration(p.Interval);
  if (!d) {
    return std::unexpected(
        WrapText(fmt::format("worker: policy interval {}: {}", Quote(p.Interval), d.error().Text()), d.error()));
  }
  if (d->count() <= 0) {
    return std::unexpected(Errorf("worker: policy interval {} must be positive", Quote(p.Interval)));
  }
  return p;
}

Result<worker::Options> Policy::Options(std::optional<Logger> logger) const {
  // Parsed again because the fields are public: a Policy can be built or changed without going
  // through LoadPolicy.
  auto d = ParseDuration(Interval);
  if (!d) return std::unexpected(d.error());
  if (d->count() <= 0) return std::unexpected(Error("worker: policy interval must be positive"));
  worker::Options o;
  o.Interval = *d;
  o.Projects = Projects;
  o.Verify = Verify;
  o.Logger = std::move(logger);
  return o;
}

void OverrideInterval(worker::Options& opts, Duration flag) {
  if (flag.count() > 0) opts.Interval = flag;
}

int JournalDays(const std::filesystem::path& dir) {
  constexpr int kDefault = 30;
  auto text = ReadSmallFile(dir / "ui.json", kMaxPolicyBytes);
  if (!text) return kDefault;
  auto doc = JsonParseDoc(*text);
  if (!doc || !doc->is_object()) return kDefault;
  const JsonDoc* v = JsonMember(*doc, "journal_days", true);
  if (!v || !v->is_number_integer()) return kDefault;
  const int64_t days = v->get<int64_t>();
  // The range is tested in 64 bits before narrowing; 4294967326 cast first would typically turn
  // into 30 and pass.
  if (days < 10 || days > 60) return kDefault;
  return static_cast<int>(days);
}

}  // namespace zandoric::worker
