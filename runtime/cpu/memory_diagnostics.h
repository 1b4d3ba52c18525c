// Diagnostics shared by the guest-memory files: register dumps, the miss dump
// of an unresolved guest range and the fatal report of a forbidden window access.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>

struct CpuContext;

namespace MemoryDiagnostics {

// A register dump of the context, "[runtime] " lines, written without
// allocating (async-signal-safe); a null context gives one line saying so.
void WriteCpuStateRaw(const CpuContext* ctx);

// The dump written before GetPointer throws "no mapped region".
void WriteMissDump(uint32_t address, uint64_t length);

// Writes the report, shows the fatal box and aborts.
[[noreturn]] void ReportFatalGuestFault(const char* reason, uint32_t guestAddress, bool isWrite, const char* detail);

// Writes MEM1 (24 MiB from 0x80000000) to mem1Path and one line about it to
// the report; nothing when MEM1 is not mapped. Never throws.
void WriteGuestMemorySnapshot(std::ostream& report, const std::filesystem::path& mem1Path);

}  // namespace MemoryDiagnostics
