// The part of the mod interface that the core's dispatchers and accessors use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace RecompMod {
// Guest address of the function entered by the innermost dispatch on this thread.
extern constinit thread_local uint32_t g_currentTranslatedExecutionAddress;
inline uint32_t CurrentTranslatedExecutionAddress() { return g_currentTranslatedExecutionAddress; }

// Restores the execution address on scope exit, also when an exception passes.
class ExecutionAddressScope {
 public:
  explicit ExecutionAddressScope(uint32_t address) : saved(g_currentTranslatedExecutionAddress) {
    g_currentTranslatedExecutionAddress = address;
  }
  ~ExecutionAddressScope() { g_currentTranslatedExecutionAddress = saved; }
  ExecutionAddressScope(const ExecutionAddressScope&) = delete;
  ExecutionAddressScope& operator=(const ExecutionAddressScope&) = delete;

 private:
  uint32_t saved;
};

// Executable-write guard: one byte per 4 KiB guest page (index = address >> 12)
// and one per 1 MiB page; non-zero marks a page inside a registered executable
// range. Fast-path stores that find a mark take the slow path, which reports
// the write. Written only by RegisterExecutableRange.
constexpr uint32_t kExecutableGuardPageCount = 1u << 20;
constexpr uint32_t kExecutableGuardCoarsePageCount = 1u << 12;
extern uint8_t g_executableWriteGuardPages[kExecutableGuardPageCount];
extern uint8_t g_executableWriteGuardCoarsePages[kExecutableGuardCoarsePageCount];

// Ends the process (fatal box, crash report, exit code 1) when the write hits
// a guarded page of a registered executable range; otherwise false. Never
// returns true. Always false until a range has been registered.
bool HandleExecutableWrite(uint32_t address, uint64_t size, uint64_t value);

// Records [begin, end) as code, marks its pages in the guard tables, enables
// the guard, write-protects the window pages and refreshes the fast paths.
// Empty or already registered ranges are ignored.
void RegisterExecutableRange(uint32_t begin, uint32_t end, std::string_view name);

// A named guest range [begin, end) that a mod keeps for itself; the low-memory
// seeding lowers the MEM1 arena below it.
struct MemoryReservation {
  uint32_t begin;
  uint32_t end;
  std::string name;
};

// Appends the reservation; empty ranges and exact repeats are ignored.
void RegisterMemoryReservation(uint32_t begin, uint32_t end, std::string_view name);
// Every reservation in registration order. Read without the lock: only start-up
// registers and reads them, on the main thread.
const std::vector<MemoryReservation>& MemoryReservations();
}  // namespace RecompMod
