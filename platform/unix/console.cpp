#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>

namespace platform {
namespace {
std::atomic<TerminalQuestion> g_terminalQuestion{nullptr};

bool IsOpen(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF; }

// The controlling terminal when there is one (opening "/dev/tty" fails
// without one), else the null device. -1 when neither opens.
int OpenConsoleTarget() {
  int descriptor = ::open("/dev/tty", O_WRONLY | O_NOCTTY);
  if (descriptor < 0) descriptor = ::open("/dev/null", O_WRONLY);
  return descriptor;
}

// Puts the target at `target`; the target's own descriptor may already be
// that number (the lowest free one), or another stream's (when standard
// input is closed too).
bool Reopen(int target) {
  const int descriptor = OpenConsoleTarget();
  if (descriptor < 0) return false;
  if (descriptor == target) return true;
  const bool placed = ::dup2(descriptor, target) == target;
  ::close(descriptor);
  return placed;
}

}  // namespace

ReopenedStreams ReopenClosedStandardStreams() {
  ReopenedStreams reopened;
  // Standard output first: with both closed, its reopening takes the lower
  // number, which is its own.
  if (!IsOpen(STDOUT_FILENO)) reopened.output = Reopen(STDOUT_FILENO);
  if (!IsOpen(STDERR_FILENO)) reopened.error = Reopen(STDERR_FILENO);
  return reopened;
}

bool AskOnTerminal(std::string_view prompt, std::string& line) {
  line.clear();
  if (TerminalQuestion question = g_terminalQuestion.load()) return question(prompt, line);
  try {
    if (::isatty(STDIN_FILENO) != 1) return false;
    std::fwrite(prompt.data(), 1, prompt.size(), stderr);
    std::fflush(stderr);
    if (!std::getline(std::cin, line)) {
      line.clear();
      return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  } catch (...) {
    line.clear();
    return false;
  }
}

TerminalQuestion SetTerminalQuestion(TerminalQuestion question) { return g_terminalQuestion.exchange(question); }

}  // namespace platform
