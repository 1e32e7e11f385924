#pragma once

// What the commands print: one buffered standard output, aligned tables, JSON documents,
// local times, and terminal-safe text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "base/json_fwd.h"
#include "base/time.h"

namespace zandoric::cli {

// The process's standard output. Everything goes through one buffer so that the lines of a
// command reach a pipe in order with the JSON document and the tables.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  void Write(std::string_view text) { buf_ += text; }
  template <class... Args>
  void Print(fmt::format_string<Args...> f, Args&&... args) {
    buf_ += fmt::format(f, std::forward<Args>(args)...);
  }
  // What is waiting to be written.
  const std::string& Buffered() const { return buf_; }
  // Writes the buffer out; "write stdout: <cause>" on failure (the buffer is dropped).
  Status Flush();

 private:
  int fd_;
  std::string buf_;
};

// The standard output of the program.
Output& Stdout();

// Terminal-safe text for values that may come from other machines: C0 controls, DEL and
// C1 controls print as \xNN (the code point), invalid bytes as \xNN; the rest unchanged.
std::string Safe(std::string_view text);
// As Safe, but line breaks stay (error texts written on several lines).
std::string SafeLines(std::string_view text);

// An aligned text table: cells separated by tabs, each column but the last padded to its
// widest cell plus two blanks, widths in code points.
class Table {
 public:
  template <class... Args>
  void Row(fmt::format_string<Args...> f, Args&&... args) {
    AddRow(fmt::format(f, std::forward<Args>(args)...));
  }
  void AddRow(std::string_view tab_separated);
  // The aligned text, one line per row.
  std::string Render() const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

// Local time for people: "31.12.2025 23:59".
std::string formatLocalTime(const Time& t);
// An RFC 3339 text as formatLocalTime; anything else unchanged.
std::string formatLocalTimeText(std::string_view text);

// Mebibytes and gibibytes with one decimal, as the texts show sizes.
double MiB(int64_t bytes);
double GiB(int64_t bytes);

}  // namespace zandoric::cli
