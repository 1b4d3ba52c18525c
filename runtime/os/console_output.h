// The guest's console: OSReport lines on standard output, __write_console
// swallowed, and the three guest string readers the console and the guest
// endings share.
//
// OSReport lines read "[OSReport] <message>"; a run of identical messages
// prints once and is summed up by "[OSReport] previous message repeated N
// time(s)" before the next different one. The first eight distinct messages
// of a thread that look like warnings or panics (" Warning:", " Panic:") are
// followed by a guest register dump on standard error. State is per host
// thread; guest code runs on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct CpuContext;

// The variadic arguments of one OSReport call: r4 onwards, then the caller's
// parameter area at r1 + 8; doubles from f1 to f8.
struct OsReportVarArgState {
  const CpuContext* ctx = nullptr;
  uint64_t nextGpr = 0;
  uint64_t nextFpr = 0;
  bool warnedMissingGpr = false;
};

// The next 32-bit argument; 0 (with one warning line per message on standard
// output) without a context or when the stack word cannot be read.
uint32_t NextOsReportU32(OsReportVarArgState& state);
// The next 64-bit argument from an aligned register pair (r5:r6, r7:r8, ...),
// high word first.
uint64_t NextOsReportU64(OsReportVarArgState& state);
// The next double from f1..f8; 0.0 past f8 or without a context.
double NextOsReportDouble(OsReportVarArgState& state);

// One message formatted from the context's arguments, as OSReport prints it.
std::string FormatOsReportMessage(const CpuContext* ctx, std::string_view format);

// Prints one message (folding and warning dumps included); no format prints
// "[OSReport] (null fmt)".
void HLE_LogOSReport(const CpuContext* ctx, std::optional<std::string_view> format);

// The replacement of OSReport: format address in r3, r3 left as it is. An
// unreadable format or %s argument throws Memory::AccessViolation.
void OS__Report(CpuContext* ctx);

// The replacement of __write_console: every byte counts as written and none
// is printed. 1 when the count address is 0; otherwise 0, after checking that
// the buffer is guest memory (Memory::AccessViolation when it is not).
uint32_t ConsoleWrite_HLE(uint32_t handle, uint32_t buffer, uint32_t countAddress);

// At most 4096 bytes up to the first zero byte; null for address 0. The text
// stays valid until the next OSReport call on this thread. An unreadable byte
// throws Memory::AccessViolation.
const char* GetGuestString(uint32_t address);
// At most 512 bytes; "" for address 0; "<invalid_guest_ptr>" when any byte
// cannot be read. Never throws.
std::string ReadGuestStringSafe(uint32_t address);
// At most 4096 bytes; "<null>" for address 0; "<unterminated>" follows 4096
// bytes without a zero; "<invalid_guest_ptr>" when any byte cannot be read.
// Never throws.
std::string ReadGuestCStringLimited(uint32_t address);

// Host slots named like the translated functions at the replaced addresses.
extern "C" void func_8001601C(CpuContext* ctx);  // OSReport
extern "C" void func_800F00B8(CpuContext* ctx);  // __write_console
