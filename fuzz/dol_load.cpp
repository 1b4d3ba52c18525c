// Any bytes as "main.dol": every section the header names must be copied only
// from inside the file into mapped guest memory, never crash or read out of
// bounds. The expected digest is the input's own, so every input long enough
// for a header passes the check and reaches the section copies.
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/cpu/memory.h"
#include "runtime/os/data_sections.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool mapped = [] {
    Memory::Init(Memory::Config::WiiDefaults());
    return true;
  }();
  (void)mapped;
  const std::span<const uint8_t> file(data, size);
  (void)LoadDolSections(file, Sha256Hex(file));
  return 0;
}
