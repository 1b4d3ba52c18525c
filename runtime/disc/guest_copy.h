// Host bytes into guest memory as a run of guest byte stores would leave it,
// without paying one store per byte where that changes nothing.
#pragma once

#include <cstdint>

// Each 1 MiB page of the range that has a full writable fast path (no
// guarded code in it) is copied in one piece; the rest goes byte by byte
// through the guest write path, so guarded code pages, hardware registers
// and unmapped addresses behave exactly as for byte stores (the latter throw
// Memory::AccessViolation, with the bytes before them written).
void CopyToGuest(uint32_t destination, const uint8_t* bytes, uint32_t count);

// `count` bytes of `value` into guest memory, page-wise like CopyToGuest.
void FillGuest(uint32_t destination, uint8_t value, uint32_t count);
