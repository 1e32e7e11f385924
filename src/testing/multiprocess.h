#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zandoric::testutil {

// Runs several child processes side by side and lets them meet at barriers, so that tests
// and benchmarks can make separate programs write the same files at the same moment.
//
// The parent speaks to each child over its standard input and output. A child announces a
// barrier with a line "@barrier" and waits for "go"; it sends results as "@report <text>"
// lines. Every other line of its output is kept as plain text. Standard error is inherited.

struct ChildSpec {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH when it has no "/"
  std::vector<std::string> env;   // "KEY=value" entries that add to or replace the parent's
};

struct ChildOutcome {
  int exit_code = -1;                // 128 + signal number when killed; -1 when never started
  std::vector<std::string> reports;  // payloads of the "@report " lines, in order
  std::string out;                   // the rest of standard output
  std::string start_error;           // why the child could not be started
};

// Starts every child at once. Whenever each child that is still running waits at a barrier,
// all of them are released together. Returns when every child has exited, in spec order.
std::vector<ChildOutcome> RunTogether(const std::vector<ChildSpec>& children);

// Child side: waits until every sibling has reached a barrier too (or exited). False when
// no parent drives the protocol (standard input closed or not a "go" line).
bool Barrier();
// Child side: sends one result line (no line breaks inside) to the parent.
void Report(std::string_view text);

}  // namespace zandoric::testutil
