// The mod interface: what host-side mods compiled into a port register (start-up
// functions, guest memory reservations, executable guest ranges) and the
// executable-write guard that the guest-memory store paths consult. The disc's
// lists (overlay roots, the Riivolution XML and option selections) live with
// the disc layer (runtime/disc/recomp_mod_overlays.h) under the same mutex.
//
// In this program nothing registers anything: every list stays empty, the
// guard stays off and HandleExecutableWrite returns at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CpuContext;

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

// Guards every list of the mod interface: registrations, the initialiser
// runners' flag and copy steps, and the executable-range search. The readers
// of the lists and the guard's flag tables go without it.
std::mutex& ModMutex();

// ---- Start-up functions.
using Initializer = void (*)();
// A null function is ignored; duplicates are kept and run twice.
void RegisterMemoryInitializer(Initializer function);
void RegisterPostRelInitializer(Initializer function);
// Each runs its list at most once per process (the first call decides, even
// with an empty list), outside the lock, then logs the count when there was
// one: "[mod] Ran N recomp mod memory initializer(s)" (post-REL likewise).
void RunMemoryInitializers();
void RunPostRelInitializers();

// ---- Guest memory reservations.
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

// ---- Executable ranges and the guard.
struct ExecutableRange {
  uint32_t begin;
  uint32_t end;  // one past the last byte
  std::string name;
};

// Flag tables, one byte per granule of the 32-bit guest space; 1 marks a
// granule touched by a registered range. Set under ModMutex, never cleared,
// read without it on the store paths: the 4 KiB table inline by the fast
// stores, all three by the slow store's scan before the range search.
constexpr uint32_t kExecutableGuardPageCount = 1u << 20;        // 4 KiB pages (address >> 12)
constexpr uint32_t kExecutableGuardMidPageCount = 1u << 16;     // 64 KiB granules (address >> 16)
constexpr uint32_t kExecutableGuardCoarsePageCount = 1u << 12;  // 1 MiB granules (address >> 20)
extern uint8_t g_executableWriteGuardPages[kExecutableGuardPageCount];
extern uint8_t g_executableWriteGuardMidPages[kExecutableGuardMidPageCount];
extern uint8_t g_executableWriteGuardCoarsePages[kExecutableGuardCoarsePageCount];
// Turns on with the first registered range and never turns off.
extern std::atomic<bool> g_executableWriteGuardEnabled;

// The file name of the main relocatable module whose own code may write into
// its ranges from two known call sites. A port setting; empty in this port,
// which exempts nothing.
inline constexpr std::string_view kExecutableWriteExemptModule = "";

// Records [begin, end) and its cached and uncached aliases in MEM1 or MEM2
// (a range inside the physical, cached or uncached view of either), marks
// their granules, write-protects their host pages and refreshes the fast
// store paths. An empty name becomes "0x<BEGIN>-0x<END>" (upper-case
// hexadecimal); the aliases append " [cached]" and " [uncached]" to it.
// Empty ranges and exact repeats are ignored.
void RegisterExecutableRange(uint32_t begin, uint32_t end, std::string_view name);

// The first registered range, in registration order, that a write of `width`
// bytes at `address` overlaps; none for width 0. Takes ModMutex.
std::optional<ExecutableRange> FindExecutableRange(uint32_t address, uint64_t width);

// True when a write into `range` is exempt: the range's name contains the
// (non-empty) module name and the register file's link register lies in
// [0x8000A000, 0x8000A400) or [0x801A6000, 0x801A7000). An empty module name
// or no register file exempts nothing.
bool IsExemptExecutableWrite(std::string_view moduleName, const ExecutableRange& range, const CpuContext* ctx);

// Called by the slow store paths and the fault handler before a store. Ends
// the process (ReportForbiddenExecutableWrite) when the write touches a
// registered range and is not exempt; otherwise false, so the store goes ahead.
// Width 0 and a guard that is off return false at once.
bool HandleExecutableWrite(uint32_t address, uint64_t width, uint64_t value);
// The same test without the exemption and without a result.
void CheckExecutableWrite(uint32_t address, uint64_t width, uint64_t value);

// The report of a forbidden write: lines on standard error tagged "[mod] ",
// the caller's registers when there is a current register file, the fatal
// message box, then abort (a crash report of kind "sigabrt").
[[noreturn]] void ReportForbiddenExecutableWrite(uint32_t address, uint64_t width, uint64_t value,
                                                 const ExecutableRange& range);
}  // namespace RecompMod
