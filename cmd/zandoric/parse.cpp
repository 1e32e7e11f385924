/*
 * Turns words typed on the command line into values that commands can use: a level name, a byte
 * count, a list of pieces and the values of a repeatable flag. Refused input comes back as an
 * error result that the command passes on. The parse functions keep no state, while stringList
 * gathers one value per successful Set call.
 */
#include "cmd/zandoric/parse.h"

#include <charconv>

#include "base/quote.h"
#include "base/unicode.h"

namespace zandoric::cli {

Result<std::string> parseLevel(std::string_view text) {
  std::string l = ToLower(TrimSpace(text));
  if (l.empty() || l == "normal" || l == "6") return std::string("normal");
  if (l == "store") return std::string("store");
  if (l == "fast" || l == "1") return std::string("fast");
  if (l == "max" || l == "9") return std::string("max");
  return std::unexpected(Errorf("неизвестный уровень сжатия {}", Quote(text)));
}

Result<int64_t> parseSize(std::string_view text) {
  std::string s = TrimSpace(text);
  // Raising ASCII letters is enough for the suffix match, so "9mb" and "9MB" give the same size.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (s.empty() || s == "0") return int64_t{0};
  auto bad = [&] {
    return std::unexpected(Errorf("неверный размер части {}: укажите 9MB, 100MB, 1GB или байты", Quote(text)));
  };
  struct Unit {
    std::string_view suffix;
    int64_t mult;
  };
  static constexpr Unit kUnits[] = {{"GB", int64_t{1} << 30}, {"G", int64_t{1} << 30},  {"MB", int64_t{1} << 20},
                                    {"M", int64_t{1} << 20},  {"KB", int64_t{1} << 10}, {"K", int64_t{1} << 10}};
  int64_t mult = 1;
  for (const auto& u : kUnits) {
    if (s.ends_with(u.suffix)) {
      // The second trim drops a space before the unit: "9 MB" leaves "9".
      s = TrimSpace(std::string_view(s).substr(0, s.size() - u.suffix.size()));
      mult = u.mult;
      break;
    }
  }
  std::string_view digits = s;
  // std::from_chars accepts a minus but no plus, so a leading plus is removed by hand.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return bad();
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The number must fill the whole rest. "100B" matches no suffix and stops at the B, so it is
  // refused; "0MB" is refused too, as only a bare "0" or empty text means zero.
  if (ec != std::errc() || end != digits.data() + digits.size() || n <= 0) return bad();
  // Dividing the limit keeps the product below from overflowing: with GB, n may be at most 2^62 /
  // 2^30 = 4294967296.
  if (n > (int64_t{1} << 62) / mult) return std::unexpected(Error("размер части слишком велик"));
  return n * mult;
}

std::vector<std::string> splitCSV(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string piece =
        TrimSpace(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    // The check follows the push so that the piece after the last comma is kept; "a,,b," gives "a"
    // and "b".
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

Status stringList::Set(std::string_view text) {
  std::string v = TrimSpace(text);
  if (v.empty()) return std::unexpected(Error("пустой путь"));
  values_.push_back(std::move(v));
  return Ok();
}

std::string stringList::String() const {
  std::string out;
  for (const auto& v : values_) {
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

}  // namespace zandoric::cli
