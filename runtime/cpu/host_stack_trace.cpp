// Host call stacks for crash reports and the dispatch diagnostics.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/stack_trace.h"
#include "runtime/cpu/fatal.h"

namespace {
constexpr size_t kMaxHostFrames = 64;
std::atomic<bool> s_inProgress{false};
}  // namespace

std::string FormatHostStackTrace() {
  // Skip this function's own frame.
  const std::vector<uintptr_t> frames = platform::CaptureHostStack(kMaxHostFrames, 1);
  if (frames.empty()) return "[runtime] host stack trace unavailable (backtrace returned 0)\n";
  std::string text = "[runtime] host stack trace (most recent call first):\n";
  for (size_t i = 0; i < frames.size(); ++i) {
    const uintptr_t address = frames[i];
    const platform::HostCodeLocation where = platform::DescribeHostAddress(address);
    char line[160];
    std::snprintf(line, sizeof(line), "  [%02zu] ", i);
    text += line;
    text += where.module.empty() ? std::string("?") : where.module;
    text += '!';
    text += where.symbol;
    std::snprintf(line, sizeof(line), " + 0x%" PRIXPTR " (0x%" PRIXPTR, where.symbolOffset, address);
    text += line;
    if (!where.module.empty()) {
      std::snprintf(line, sizeof(line), ", module+0x%" PRIXPTR, address - where.moduleBase);
      text += line;
    }
    text += ")\n";
  }
  return text;
}

void DumpHostStackTraceForRuntimeHelper() {
  // Two fatal paths at once would interleave their traces; the second keeps quiet.
  if (s_inProgress.exchange(true)) return;
  try {
    const std::string text = FormatHostStackTrace();
    std::fputs(text.c_str(), stderr);
  } catch (...) {
  }
  std::fflush(stderr);
  s_inProgress.store(false);
}
