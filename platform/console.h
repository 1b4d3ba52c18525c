// The console the process writes to.
#pragma once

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

}  // namespace platform
