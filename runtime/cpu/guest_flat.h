// The host side of guest memory: one window over the whole 32-bit guest
// address space at the fixed host address FERROWICK_GUEST_BASE (host address =
// base + guest address), the sections behind the guest regions with their
// mirrors and host aliases, the hardware-register window, code-page write
// protection and the fault handler. One window per process; the reservation,
// sections and views live until the process ends.
#pragma once

#include <cstdint>
#include <vector>

namespace GuestFlat {

constexpr uint64_t kWindowBase = FERROWICK_GUEST_BASE;
constexpr uint64_t kGuestSpaceSize = 0x100000000ull;
constexpr uint64_t kReservationSize = 0x100010000ull;  // 4 GiB plus 64 KiB of slack for 8-byte overruns
constexpr uint64_t kGranularity = 0x10000;           // region bases, sections and views
constexpr uint64_t kSmallPage = 0x1000;              // protections and fault bookkeeping
constexpr uint32_t kMmioWindowBase = 0xCC000000;
constexpr uint64_t kMmioWindowSize = 0x2000000;

enum BackingKind : int32_t {
  kOwnSection = 0,   // a section of its own
  kMem1Mirror = 1,   // one section shared by all MEM1 views (offset = base & 0x1FFFFFF)
  kMem2Mirror = 2,   // one section shared by all MEM2 views (offset = base & 0xFFFFFFF)
};

struct RegionRequest {
  uint32_t base = 0;
  uint64_t size = 0;
  int32_t kind = kOwnSection;
};

struct FaultCounters {
  uint32_t mmio;
  uint32_t efb;
  uint32_t xguard;
  uint32_t unmapped;
  uint32_t unmappedRegions;
};

// Reserves the window (first call), maps every request, sets up the register
// window, protections and fault handler. Throws std::runtime_error. A repeated
// call with the same list zeroes all region memory; a different list throws.
void Initialize(const std::vector<RegionRequest>& requests);
bool IsActive();

// Pointer into the host alias of the first mapped region holding the address
// (no window protections apply there); null when unmapped or not initialised.
uint8_t* HostPointer(uint32_t guestAddress);

// Makes the window pages of the range no-access until its first touch.
void ProtectDeferredRange(uint32_t address, uint64_t size);
void UnprotectDeferredRange(uint32_t address, uint64_t size);
// Write-protects the whole 4 KiB pages of [begin, end) in the window.
void RegisterExecutableRange(uint32_t begin, uint32_t end);

FaultCounters Counters();
// The shutdown summary; writes once per process, never throws.
void LogFaultSummary();

// The fault handler's decision for a fault at a host address; true when the
// faulting instruction may run again. Called from a signal handler.
bool HandleAccessViolation(uintptr_t hostFaultAddress, bool isWrite);

}  // namespace GuestFlat
