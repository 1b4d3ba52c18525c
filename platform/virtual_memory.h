// Address-space reservation, shared-memory sections and page protection.
// Addresses are host addresses; sizes are multiples of the host page size
// (4 KiB here). Reservations and views live until the process ends: nothing
// here unmaps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/status.h"

namespace platform {

enum class Protection : uint8_t { None = 0, Read = 1, ReadWrite = 3 };

// An anonymous shared-memory section (a memfd on Linux); its bytes start zero.
struct Section {
  int handle = -1;
  uint64_t size = 0;
};

// Reserves [address, address + size) as no-access without committing memory.
// Fails, touching nothing, when any of the range is already in use; sets
// placedElsewhere when the system would only reserve it at another address.
Status ReserveFixed(uintptr_t address, uint64_t size, bool& placedElsewhere);

Status CreateSection(uint64_t size, const char* debugName, Section& out);
// Maps the whole section read-write at an address of the system's choosing.
Status MapSectionAnywhere(const Section& section, uint8_t*& out);
// Maps [offset, offset + size) of the section read-write at address, replacing
// whatever part of a reservation was there.
Status MapSectionAt(const Section& section, uint64_t offset, uint64_t size, uintptr_t address);
// Makes every byte of the section zero again (and returns its memory to the system).
Status ZeroSection(const Section& section);

// Changes the access of reserved or mapped pages. Pages of a reservation made
// accessible become zero-filled memory on first touch. Async-signal-safe.
Status Protect(uintptr_t address, uint64_t size, Protection protection);
// The same without building a message: returns the OS error number, 0 on
// success. Async-signal-safe and allocation-free.
int ProtectRaw(uintptr_t address, uint64_t size, Protection protection);

}  // namespace platform
