// Host call stacks for crash reports and the dispatch diagnostics.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/stack_trace.h"
#include "runtime/cpu/fatal.h"
#include "runtime/cpu/registry.h"

namespace {
constexpr size_t kMaxHostFrames = 64;
std::atomic<bool> s_inProgress{false};

// The translated function a frame lies in. The registry answers with the
// nearest host function below the address, which for runtime code placed
// between two translated functions is the wrong one; when the loader knows
// the enclosing symbol, it must start where the translated function does.
std::optional<TranslatedFunctionInfo> TranslatedFrame(uintptr_t address, const platform::HostCodeLocation& where) {
  // A return address may already lie past the end of a call that ends its
  // function; one byte back is inside the call.
  std::optional<TranslatedFunctionInfo> found = TranslatedFunctionRegistry::FindByHostAddress(address - 1);
  if (!found || found->hostFunction == nullptr) return std::nullopt;
  if (!where.symbol.empty() &&
      address - where.symbolOffset != reinterpret_cast<uintptr_t>(found->hostFunction)) {
    return std::nullopt;
  }
  return found;
}
}  // namespace

std::string FormatHostStackTrace() {
  // Skip this function's own frame.
  const std::vector<uintptr_t> frames = platform::CaptureHostStack(kMaxHostFrames, 1);
  if (frames.empty()) return "[runtime] host stack trace unavailable (backtrace returned 0)\n";
  std::string text = "[runtime] host stack trace (most recent call first):\n";
  for (size_t i = 0; i < frames.size(); ++i) {
    const uintptr_t address = frames[i];
    const platform::HostCodeLocation where = platform::DescribeHostAddress(address);
    const std::optional<TranslatedFunctionInfo> translated = TranslatedFrame(address, where);
    std::string symbol = where.symbol;
    uintptr_t offset = where.symbolOffset;
    if (symbol.empty() && translated) {
      symbol = translated->name != nullptr ? translated->name : "";
      offset = address - reinterpret_cast<uintptr_t>(translated->hostFunction);
    }
    char line[160];
    std::snprintf(line, sizeof(line), "  [%02zu] ", i);
    text += line;
    text += where.module.empty() ? std::string("?") : where.module;
    text += '!';
    text += symbol;
    std::snprintf(line, sizeof(line), " + 0x%" PRIXPTR " (0x%" PRIXPTR, offset, address);
    text += line;
    if (!where.module.empty()) {
      std::snprintf(line, sizeof(line), ", module+0x%" PRIXPTR, address - where.moduleBase);
      text += line;
    }
    if (translated) {
      std::snprintf(line, sizeof(line), ", PPC:0x%08" PRIX32, translated->guestAddress);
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
