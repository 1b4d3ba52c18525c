// The console the process writes to.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Which of the two output streams were closed and have been reopened.
struct ReopenedStreams {
  bool output = false;
  bool error = false;
};

// Reopens standard output and standard error where their descriptor is
// closed: onto the process's controlling terminal when it has one, else
// onto the null device, so that writes to them neither fail nor land in a
// file the process opens later under the same number. An open stream is left
// as it is. Call it before the process opens any other file.
ReopenedStreams ReopenClosedStandardStreams();

// Asks the user at the terminal the process was started from: writes the
// prompt to standard error and reads one line from standard input, without
// its line end. False, with nothing written, when standard input is not a
// terminal; false as well at the end of the input. Never throws.
bool AskOnTerminal(std::string_view prompt, std::string& line);

// Replaces AskOnTerminal for tests; null puts the terminal back. Returns the
// replacement it displaces (null for the terminal).
using TerminalQuestion = bool (*)(std::string_view prompt, std::string& line);
TerminalQuestion SetTerminalQuestion(TerminalQuestion question);

}  // namespace platform
