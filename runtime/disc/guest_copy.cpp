/*
 * Writes a block or a repeated byte to guest memory by cutting the range at page ends. Each piece
 * goes to a bulk host operation when its page has a direct writable mapping, and otherwise to
 * single guest stores in ascending order. Both callers pass lambdas that use the running offset to
 * find their source byte.
 */
#include "runtime/disc/guest_copy.h"

#include <algorithm>
#include <cstring>

#include "runtime/cpu/memory.h"
#include "runtime/cpu/memory_inline.h"

namespace {
// Runs `fast` (host pointer, chunk, done) on the stretches of whole-page fast
// paths and `slow` (guest address, done) on every other byte.
template <typename Fast, typename Slow>
void ForEachGuestStretch(uint32_t destination, uint32_t count, Fast fast, Slow slow) {
  uint64_t done = 0;
  while (done < count) {
    // Truncated to 32 bits, so a range that runs past the top of the address space goes on at 0.
    const auto address = static_cast<uint32_t>(destination + done);
    const uint32_t page = address >> MemoryInline::kPageShift;
    // Computed in 64 bits because the last page ends at 2^32, which would be 0 in 32 bits.
    const uint64_t pageEnd = (uint64_t{page} + 1) << MemoryInline::kPageShift;
    const uint64_t chunk = std::min<uint64_t>(count - done, pageEnd - address);
    const uint64_t bias = MemoryInline::g_fullWritablePageBias[page];
    if (bias != 0) {
      // The stored bias is one too large, which leaves 0 free to mean that the page has no fast
      // path.
      fast(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(bias + address - 1)), chunk, done);
    } else {
      for (uint64_t i = 0; i < chunk; ++i) slow(static_cast<uint32_t>(address + i), done + i);
    }
    done += chunk;
  }
}
}  // namespace

void CopyToGuest(uint32_t destination, const uint8_t* bytes, uint32_t count) {
  ForEachGuestStretch(
      destination, count, [bytes](uint8_t* host, uint64_t chunk, uint64_t done) { std::memcpy(host, bytes + done, chunk); },
      [bytes](uint32_t address, uint64_t done) { Memory::Write8(address, bytes[done]); });
}

void FillGuest(uint32_t destination, uint8_t value, uint32_t count) {
  ForEachGuestStretch(
      destination, count, [value](uint8_t* host, uint64_t chunk, uint64_t) { std::memset(host, value, chunk); },
      [value](uint32_t address, uint64_t) { Memory::Write8(address, value); });
}
