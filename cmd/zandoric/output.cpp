/*
 * Collects what the commands print and shapes it: escaped text, aligned tables, local times and
 * sizes. Text reaches the descriptor only through Output::Flush, in the order it was added. Table
 * keeps its rows split into cells and measures them in Render, because a later row can widen a
 * column.
 */
#include "cmd/zandoric/output.h"

#include <cerrno>
#include <cstring>

#include "base/unicode.h"
#include "platform/sys.h"

namespace zandoric::cli {

Status Output::Flush() {
  if (int e = platform::WriteFully(fd_, buf_.data(), buf_.size())) {
    // Dropped so that the flush in fatalText does not try the same text again.
    buf_.clear();
    return std::unexpected(Errorf("write stdout: {}", std::strerror(e)));
  }
  buf_.clear();
  return Ok();
}

Output& Stdout() {
  // Never deleted, so it stays usable until the process ends.
  static Output* out = new Output(STDOUT_FILENO);
  return *out;
}

namespace {

std::string SafeText(std::string_view s, bool keep_newlines) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto r = DecodeRune(s, i);
    if (!r.valid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      // Step one byte only, so that a valid character right after a bad byte survives.
      i += 1;
      continue;
    }
    char32_t c = r.cp;
    if ((c < 0x20 && !(keep_newlines && c == '\n')) || (c >= 0x7F && c <= 0x9F))
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    else
      out.append(s.substr(i, r.width));
    i += r.width;
  }
  return out;
}

}  // namespace

std::string Safe(std::string_view text) { return SafeText(text, false); }
std::string SafeLines(std::string_view text) { return SafeText(text, true); }

void Table::AddRow(std::string_view line) {
  std::vector<std::string> cells;
  size_t start = 0;
  // Empty cells are kept: "x\t\t\tlast" gives four.
  for (;;) {
    size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      cells.emplace_back(line.substr(start));
      break;
    }
    cells.emplace_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  rows_.push_back(std::move(cells));
}

std::string Table::Render() const {
  std::vector<size_t> widths;
  for (const auto& row : rows_)
    for (size_t i = 0; i + 1 < row.size(); ++i) {
      if (widths.size() <= i) widths.resize(i + 1, 0);
      widths[i] = std::max(widths[i], CodePointLen(row[i]));
    }
  std::string out;
  for (const auto& row : rows_) {
    for (size_t i = 0; i < row.size(); ++i) {
      out += row[i];
      // The width is at least this cell's length, so the subtraction cannot wrap: "p1" in a column
      // of 10 gets 10 blanks.
      if (i + 1 < row.size()) out.append(widths[i] + 2 - CodePointLen(row[i]), ' ');
    }
    out += '\n';
  }
  return out;
}

std::string formatLocalTime(const Time& t) {
  Time::Civil c = t.Local();
  return fmt::format("{:02d}.{:02d}.{:04d} {:02d}:{:02d}", c.day, c.month, c.year, c.hour, c.minute);
}

std::string formatLocalTimeText(std::string_view text) {
  auto t = ParseRFC3339(text);
  if (!t) return std::string(text);
  return formatLocalTime(*t);
}

double MiB(int64_t bytes) { return static_cast<double>(bytes) / 1024.0 / 1024.0; }
double GiB(int64_t bytes) { return static_cast<double>(bytes) / 1024.0 / 1024.0 / 1024.0; }

}  // namespace zandoric::cli
