// Text dumps of the guest's state for crash reports and warnings: registers
// with every value named after the guest function or text it points at, the
// top of the guest stack, the stack's back-chain and the crash shape.
//
// None of these reads guest memory outside mapped regions, so a dump never
// faults, logs a miss or throws; unreadable words end or skip a list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

struct CpuContext;

// Exactly eight upper-case hexadecimal digits, zero-filled, without a prefix.
std::string Hex32(uint32_t value);

namespace SystemBridge {
// Multi-line dump, every line tagged "[runtime] ": the active translated
// target, the symbolised registers, the stack hints and back-chain of r1, then
// the raw registers. With no register file, one line saying so.
void DumpCpuState(std::ostream& out, const CpuContext* ctx);
// The same, to standard error.
void DumpCpuState(const CpuContext* ctx);

// Only the stack hints and the back-chain of the context's r1; nothing
// without a context.
void DumpGuestStack(std::ostream& out, const CpuContext* ctx);

// "[runtime] Stack words:" (sixteen words from r1 up) and "[runtime] Stack
// code refs:" (words among the 512 from r1 up that point into registered
// code, at most 32). Nothing when r1 is 0.
void DumpGuestStackHints(std::ostream& out, const CpuContext& ctx);
// The PowerPC back-chain from r1: one line per frame with its size, saved LR
// and the words below the caller's frame pointer; at most twelve frames.
// Nothing when r1 is 0.
void DumpGuestBackchain(std::ostream& out, const CpuContext& ctx);

// Explains the common shapes of a jump to a bad guest target; writes nothing
// unless both the register file and the target are given.
void DumpCrashHeuristics(std::ostream& out, const CpuContext* ctx, const uint32_t* guestTarget);

// One value: " label=0xXXXXXXXX" (no label: " 0xXXXXXXXX"), then the guest
// function it lies in as "<name>" or "<name+0xOFFSET>", then a preview: its
// four bytes as "('text')" when all are printable, else the zero-ended guest
// string it points at as ("text") (at least 3 characters; cut at 48 with
// "..."). No line break.
void PrintGuestValue(std::ostream& out, std::string_view label, uint32_t value);

// Raw images of MEM1 (at mem1Path) and MEM2 (at mem1Path + ".mem2"), each
// reported on `report`; see MemoryDiagnostics::WriteGuestMemorySnapshot.
void WriteGuestMemorySnapshot(std::ostream& report, const std::filesystem::path& mem1Path);
}  // namespace SystemBridge
