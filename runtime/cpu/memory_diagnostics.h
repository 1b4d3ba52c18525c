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

// Raw images of guest memory for offline study: MEM1 (24 MiB from
// 0x80000000) to mem1Path and MEM2 (128 MiB from 0x90000000, or 64 MiB when
// only those are mapped) to mem1Path + ".mem2", each reported on `report` as
// "[runtime] MEM1 snapshot written to <path>", with " (write failed)" when the
// file could not be written. An image whose range is not mapped is skipped
// silently. Never throws.
void WriteGuestMemorySnapshot(std::ostream& report, const std::filesystem::path& mem1Path);

}  // namespace MemoryDiagnostics
