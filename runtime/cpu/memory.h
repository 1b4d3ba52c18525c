// Guest memory as the runtime sees it: the region table, range lookups that
// resolve guest ranges to host pointers, and the exception every guest-memory
// access throws. The inline accessors (Memory::Read32 ...) live in
// memory_inline.h, included below, beside the tables they read.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Memory {

// Thrown by every guest-memory access that no route accepts. Passes through
// translated frames unchanged up to the host code that entered the guest.
class AccessViolation : public std::runtime_error {
 public:
  // what(): "Memory access violation at 0x<ADDRESS> (+0x<LENGTH>) :: <reason>".
  AccessViolation(uint32_t address, uint64_t length, std::string_view reason);

  uint32_t address;
  uint64_t length;
  std::string reason;
};

struct RegionConfig {
  std::string name;
  uint32_t base = 0;
  uint64_t size = 0;
};

struct Config {
  std::vector<RegionConfig> regions;

  // MEM1 and its two mirrors, MEM2 and its two mirrors, the overlay window
  // above MEM1 and the locked cache, in that order.
  static Config WiiDefaults();
};

// Maps the regions (through GuestFlat) and builds every fast-path table.
// Throws std::runtime_error. A repeated call with the same table zeroes guest
// memory and rebuilds the tables; a different table throws.
void Init(const Config& config);
// The one-region table {"MEM1", 0x80000000, size}.
void Init(uint64_t size);

// Whether [address, address + length) lies inside one mapped region. No lock.
bool Contains(uint32_t address, uint64_t length);
// Host pointer through the host alias (no window protections). Never null:
// a range in no region writes the miss dump and throws AccessViolation
// "no mapped region".
uint8_t* GetPointer(uint32_t address, uint64_t length);
uint8_t* GetPointer(uint32_t address);

// {name, base, mapped size} of every region, for crash reports.
std::vector<RegionConfig> DescribeRegions();

// Empties the region list and every fast-path table; the window stays
// mapped. Every accessor fails afterwards, so only on the way out.
void Reset();

// Rebuilds the tables derived from the executable-write guard; called after
// the guard tables change.
void RefreshWritableFastPathsForExecutableRanges();

// Deferred reads: a guest range whose bytes are produced on first read.
// Materialize returns false on failure (the read then throws AccessViolation
// "deferred read materialization failed").
using DeferredReadMaterializer = bool (*)(void* user);
// Returns the id of the registration (never 0); 0 when the range is empty.
uint64_t RegisterDeferredRead(uint32_t base, uint64_t size, DeferredReadMaterializer materialize, void* user);
void ClearDeferredReads();

// "[<tag>] <context>: memory error at 0x<address> (<reason>)" on standard error.
void LogMemoryError(const char* tag, const char* context, const AccessViolation& violation);

}  // namespace Memory

#include "runtime/cpu/memory_inline.h"
