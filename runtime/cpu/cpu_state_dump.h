// Text dumps of a guest register file for crash reports and warnings.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>

struct CpuContext;

namespace SystemBridge {
// Multi-line register dump, every line tagged "[runtime] "; with no register
// file, one line saying so. Never throws.
void DumpCpuState(std::ostream& out, const CpuContext* ctx);
// The same, to standard error.
void DumpCpuState(const CpuContext* ctx);

// Explains the common shapes of a jump to a bad guest target; writes nothing
// unless both the register file and the target are given. Never throws.
void DumpCrashHeuristics(std::ostream& out, const CpuContext* ctx, const uint32_t* guestTarget);

// One value as " label=0xXXXXXXXX" followed by a text preview when its four
// bytes are printable. No line break.
void PrintGuestValue(std::ostream& out, std::string_view label, uint32_t value);
}  // namespace SystemBridge
