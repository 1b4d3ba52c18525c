/*
 * Captures the calling thread's return addresses with backtrace and, separately, turns one address
 * into module, symbol and offset through dladdr. An address that no loaded module contains yields
 * a default location.
 */
#include "platform/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>

namespace platform {
std::vector<uintptr_t> CaptureHostStack(size_t maxFrames, size_t skip) {
  constexpr size_t kMaxCapture = 256;
  void* frames[kMaxCapture];
  // The extra frame is this function's own. For maxFrames 10 and skip 2 it asks for 13 and keeps
  // indices 3 to 12.
  const size_t wanted = maxFrames + skip + 1 < kMaxCapture ? maxFrames + skip + 1 : kMaxCapture;
  const int captured = backtrace(frames, static_cast<int>(wanted));
  std::vector<uintptr_t> result;
  // Frame 0 is this function.
  for (size_t i = skip + 1; i < static_cast<size_t>(captured > 0 ? captured : 0) && result.size() < maxFrames; ++i) {
    result.push_back(reinterpret_cast<uintptr_t>(frames[i]));
  }
  return result;
}

HostCodeLocation DescribeHostAddress(uintptr_t address) {
  HostCodeLocation location;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(address), &info) == 0) return location;
  if (info.dli_fname != nullptr) location.module = info.dli_fname;
  location.moduleBase = reinterpret_cast<uintptr_t>(info.dli_fbase);
  if (info.dli_sname != nullptr) {
    int status = 0;
    // Fails for plain C names, which are then kept as they are. The buffer comes from malloc,
    // hence the free below.
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    location.symbol = (status == 0 && demangled != nullptr) ? demangled : info.dli_sname;
    std::free(demangled);
    location.symbolOffset = address - reinterpret_cast<uintptr_t>(info.dli_saddr);
  }
  return location;
}
}  // namespace platform
