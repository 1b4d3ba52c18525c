/*
 * Turns guest report calls into lines on standard output and reads the guest strings they need.
 * OS__Report fetches the format, and HLE_LogOSReport has FormatOsReportMessage render it, then
 * decides whether to print, count or dump. Formatting pulls arguments one at a time through
 * callbacks that advance a shared OsReportVarArgState, so the order of the conversions decides
 * which register or stack word each one gets. The thread-local g_report carries the folding, dump
 * and string state from one call to the next.
 */
#include "runtime/os/console_output.h"

#include <bit>
#include <cstdio>
#include <deque>
#include <set>

#include "runtime/cpu/abi.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/cpu_state_dump.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/console_output_testing.h"
#include "runtime/os/guest_printf.h"

namespace {

constexpr uint64_t kMaxWarningDumps = 8;
constexpr size_t kGuestStringLimit = 4096;
constexpr size_t kSafeStringLimit = 512;
constexpr char kInvalidGuestPointer[] = "<invalid_guest_ptr>";

struct ReportState {
  // Strings handed out by GetGuestString; a deque never moves its elements.
  std::deque<std::string> stringCache;
  std::string lastMessage;
  // Repeats since lastMessage was printed, not counting that print: three identical calls leave 2.
  uint64_t repeatCount = 0;
  std::set<std::string> dumpedWarnings;
  uint64_t warningDumps = 0;
};
thread_local ReportState g_report;

void WriteStdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

bool IsBlank(std::string_view message) {
  return message.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The whole line in one write: standard output is unbuffered while the
// transcript runs, and a line written in pieces can be split by another
// stream's output in "console.log".
void PrintMessage(std::string_view message) {
  std::string line = "[OSReport] ";
  line += message;
  if (!message.ends_with('\n')) line += '\n';
  WriteStdout(line);
  std::fflush(stdout);
}

bool LooksLikeWarning(std::string_view message) {
  return message.find(" Warning:") != std::string_view::npos || message.find(" Panic:") != std::string_view::npos;
}

void DumpForWarning(const CpuContext* ctx, const std::string& message) {
  // A message dumped once is not dumped again, even when others came in between; the cap also
  // keeps the set at eight entries.
  if (g_report.warningDumps >= kMaxWarningDumps || g_report.dumpedWarnings.contains(message)) return;
  g_report.dumpedWarnings.insert(message);
  ++g_report.warningDumps;
  SystemBridge::DumpCpuState(ctx);
  // Later warnings return at the top, so this notice appears once per thread, right after the
  // eighth dump.
  if (g_report.warningDumps == kMaxWarningDumps) {
    std::fprintf(stderr,
                 "[runtime] guest warning context dumps capped at %llu; further warnings log the message only.\n",
                 static_cast<unsigned long long>(kMaxWarningDumps));
  }
  std::fflush(stderr);
}

// Reads up to `limit` bytes up to a zero byte without ever faulting; false
// when a byte is outside guest memory.
bool ReadBoundedQuietly(uint32_t address, size_t limit, std::string& text, bool& terminated) {
  terminated = false;
  try {
    for (size_t i = 0; i < limit; ++i) {
      const uint32_t at = address + static_cast<uint32_t>(i);
      if (!Memory::Contains(at, 1)) return false;
      const auto byte = static_cast<char>(Memory::Read8(at));
      if (byte == '\0') {
        terminated = true;
        return true;
      }
      text += byte;
    }
  } catch (...) {
    return false;
  }
  // The limit was reached without a zero byte: still a success, with terminated left false for the
  // caller to judge.
  return true;
}

}  // namespace

uint32_t NextOsReportU32(OsReportVarArgState& state) {
  const uint64_t index = state.nextGpr++;
  if (state.ctx != nullptr) {
    // Indexes 0 to 6 are r4 to r10; index 7 is the word at r1 + 8, index 8 the one at r1 + 12. The
    // sum is made in 64 bits so that a stack pointer near the top cannot wrap to a low address.
    if (index < 7) return state.ctx->gpr[4 + index];
    const uint64_t address = uint64_t{state.ctx->gpr[1]} + 8 + 4 * (index - 7);
    if (address + 4 <= 0x100000000ull && Memory::Contains(static_cast<uint32_t>(address), 4)) {
      try {
        return Memory::Read32(static_cast<uint32_t>(address));
      } catch (const Memory::AccessViolation&) {
      }
    }
  }
  if (!state.warnedMissingGpr) {
    state.warnedMissingGpr = true;
    WriteStdout("[OSReport] warning: missing GPR vararg; defaulting to 0\n");
  }
  return 0;
}

uint64_t NextOsReportU64(OsReportVarArgState& state) {
  // An even index is r4, r6, r8 or r10, which cannot start a pair, so it is skipped: from index 0
  // the value comes from r5:r6. From index 6 it comes wholly from the stack, at r1 + 8 and r1 +
  // 12.
  if (state.nextGpr % 2 == 0) ++state.nextGpr;
  // Two statements, because the operands of one expression could be evaluated in either order and
  // swap the words.
  const uint64_t high = NextOsReportU32(state);
  const uint64_t low = NextOsReportU32(state);
  return (high << 32) | low;
}

double NextOsReportDouble(OsReportVarArgState& state) {
  if (state.ctx == nullptr || state.nextFpr > 7) return 0.0;
  // The register holds the raw bits of the double. Doubles have their own counter, so taking one
  // does not use up a general register.
  return std::bit_cast<double>(state.ctx->fpr[1 + state.nextFpr++]);
}

std::string FormatOsReportMessage(const CpuContext* ctx, std::string_view format) {
  // A fresh state for each message starts again at r4 and f1; the callbacks share it by reference.
  OsReportVarArgState state{ctx};
  const RuntimeHle::GuestPrintfSources sources{
      .nextU32 = [&state] { return NextOsReportU32(state); },
      .nextU64 = [&state] { return NextOsReportU64(state); },
      .nextDouble = [&state] { return NextOsReportDouble(state); },
      .guestText =
          [](uint32_t address) {
            const char* text = GetGuestString(address);
            return std::string(text != nullptr ? text : "(null)");
          },
  };
  uint64_t count = 0;
  return RuntimeHle::FormatGuestPrintf(format, count, sources);
}

void HLE_LogOSReport(const CpuContext* ctx, std::optional<std::string_view> format) {
  if (!format.has_value()) {
    WriteStdout("[OSReport] (null fmt)\n");
    std::fflush(stdout);
    return;
  }
  std::string message = FormatOsReportMessage(ctx, *format);
  if (IsBlank(message)) {
    // Blank messages leave lastMessage alone, so "A", a blank line, "A" still counts the second
    // "A" as a repeat. While repeats are pending, blank ones are dropped.
    if (g_report.repeatCount == 0) PrintMessage(message);
    return;
  }
  if (message == g_report.lastMessage) {
    ++g_report.repeatCount;
    return;
  }
  // For A, A, A, B this prints A, then "repeated 2 time(s)", then B.
  if (g_report.repeatCount != 0) {
    std::fprintf(stdout, "[OSReport] previous message repeated %llu time(s)\n",
                 static_cast<unsigned long long>(g_report.repeatCount));
    g_report.repeatCount = 0;
  }
  PrintMessage(message);
  if (LooksLikeWarning(message)) DumpForWarning(ctx, message);
  // Comes last because the move gives up the text that the print and the dump still need.
  g_report.lastMessage = std::move(message);
}

void OS__Report(CpuContext* ctx) {
  // Cleared before the format is read: the format and the %s texts of this call then stay in the
  // cache until formatting is done.
  g_report.stringCache.clear();
  const char* format = ctx != nullptr ? GetGuestString(ctx->gpr[3]) : nullptr;
  HLE_LogOSReport(ctx, format != nullptr ? std::optional<std::string_view>(format) : std::nullopt);
}

uint32_t ConsoleWrite_HLE(uint32_t /*handle*/, uint32_t buffer, uint32_t countAddress) {
  if (countAddress == 0) return 1;
  const uint32_t count = Memory::Read32(countAddress);
  // With nothing to write, the buffer address is not checked.
  if (count == 0) return 0;
  Memory::GetPointer(buffer, count);
  return 0;
}

const char* GetGuestString(uint32_t address) {
  if (address == 0) return nullptr;
  std::string text;
  for (size_t i = 0; i < kGuestStringLimit; ++i) {
    const auto byte = static_cast<char>(Memory::Read8(address + static_cast<uint32_t>(i)));
    if (byte == '\0') break;
    text += byte;
  }
  return g_report.stringCache.emplace_back(std::move(text)).c_str();
}

std::string ReadGuestStringSafe(uint32_t address) {
  if (address == 0) return "";
  std::string text;
  bool terminated = false;
  // A fault discards the bytes read so far; a text cut at the limit is returned without a mark.
  if (!ReadBoundedQuietly(address, kSafeStringLimit, text, terminated)) return kInvalidGuestPointer;
  return text;
}

std::string ReadGuestCStringLimited(uint32_t address) {
  if (address == 0) return "<null>";
  std::string text;
  bool terminated = false;
  if (!ReadBoundedQuietly(address, kGuestStringLimit, text, terminated)) return kInvalidGuestPointer;
  if (!terminated) text += "<unterminated>";
  return text;
}

// Resets the calling thread's state only.
void ResetOsReportStateForTesting() { g_report = ReportState{}; }

extern "C" void func_8001601C(CpuContext* ctx) { OS__Report(ctx); }
extern "C" void func_800F00B8(CpuContext* ctx) { AbiRawCpuThunk<&ConsoleWrite_HLE>::Invoke(ctx); }
