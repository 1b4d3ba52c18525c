#include "runtime/disc/guest_copy.h"

#include <algorithm>
#include <cstring>

#include "runtime/cpu/memory.h"
#include "runtime/cpu/memory_inline.h"

void CopyToGuest(uint32_t destination, const uint8_t* bytes, uint32_t count) {
  uint64_t done = 0;
  while (done < count) {
    const auto address = static_cast<uint32_t>(destination + done);
    const uint32_t page = address >> MemoryInline::kPageShift;
    const uint64_t pageEnd = (uint64_t{page} + 1) << MemoryInline::kPageShift;
    const uint64_t chunk = std::min<uint64_t>(count - done, pageEnd - address);
    const uint64_t bias = MemoryInline::g_fullWritablePageBias[page];
    if (bias != 0) {
      std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(bias + address - 1)), bytes + done, chunk);
    } else {
      for (uint64_t i = 0; i < chunk; ++i) Memory::Write8(static_cast<uint32_t>(address + i), bytes[done + i]);
    }
    done += chunk;
  }
}
