// The host call stack, for crash reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
// What the loader knows about one code address; empty strings and zeros where
// it knows nothing.
struct HostCodeLocation {
  std::string module;        // full path of the executable or shared object
  uintptr_t moduleBase = 0;
  std::string symbol;        // demangled where possible
  uintptr_t symbolOffset = 0;
};

// Return addresses of the calling thread, innermost first: at most maxFrames,
// after dropping `skip` frames besides this function's own. Not signal-safe
// (the first call may load the unwinder).
std::vector<uintptr_t> CaptureHostStack(size_t maxFrames, size_t skip);

// Module and nearest exported symbol of a code address. Symbols of the main
// executable resolve only when it exports them.
HostCodeLocation DescribeHostAddress(uintptr_t address);
}  // namespace platform
