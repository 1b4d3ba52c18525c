// Any bytes as the "main.dol" the read-only data check compares with guest
// memory: the section tables may name any offset, address and size, and the
// check must read only inside the file and only mapped guest memory. Guest
// memory holds the file's first words at both checked addresses, so equal and
// differing words are both met.
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/cpu/memory.h"
#include "runtime/video/frame_presentation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool mapped = [] {
    Memory::Init(Memory::Config::WiiDefaults());
    return true;
  }();
  (void)mapped;
  for (const uint32_t address : {0x8056E280u, 0x80319200u}) {
    for (uint32_t i = 0; i < 16; ++i) Memory::Write8(address + i, i < size ? data[i] : 0);
  }
  FramePresentation::CheckReadOnlyData(std::span<const uint8_t>(data, size));
  return 0;
}
