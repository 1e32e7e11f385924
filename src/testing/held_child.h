#pragma once

// A child that holds something (a file open, a lock, a transaction) until it is destroyed,
// talked to line by line over its standard input and output.

#include <sys/types.h>

#include <string>
#include <vector>

namespace zandoric::testutil {

class HeldChild {
 public:
  // Starts argv (looked up on PATH), writes first_input to it and reads its first line of
  // answer (answer()). Closing its input at destruction ends it; it is waited for.
  HeldChild(std::vector<std::string> argv, const std::string& first_input);
  HeldChild(const HeldChild&) = delete;
  HeldChild& operator=(const HeldChild&) = delete;
  ~HeldChild();
  pid_t pid() const { return pid_; }
  const std::string& answer() const { return answer_; }
  // Writes line and a newline, then reads one line of answer (without its newline).
  std::string Ask(const std::string& line);

 private:
  std::string readLine();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string answer_;
};

}  // namespace zandoric::testutil
