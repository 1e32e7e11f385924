/*
 * Starts a child with pipes on its standard input and output and trades single lines with it. The
 * constructor returns once the first answer line has come or the output has ended.
 */
#include "testing/held_child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zandoric::testutil {

HeldChild::HeldChild(std::vector<std::string> argv, const std::string& first_input) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copies on 0 and 1 lose the close-on-exec flag, so the child keeps these and not the
  // original pipe ends.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  (void)!::write(in_, first_input.data(), first_input.size());
  answer_ = readLine();
}

HeldChild::~HeldChild() {
  // Closing comes before the wait, because the end of its input is what tells the child to finish.
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

std::string HeldChild::Ask(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(in_, text.data(), text.size());
  return readLine();
}

// Reads byte by byte, so nothing after the newline is taken from the next answer.
std::string HeldChild::readLine() {
  std::string line;
  char c = 0;
  while (out_ >= 0 && ::read(out_, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

}  // namespace zandoric::testutil
