// Guest data as the console-identity lookups see it: an area or game-region
// table of any bytes, anywhere (inside MEM1, running off the end of MEM2, unmapped),
// and any identity text. The lookup must never throw, and must answer the
// code of the first entry named exactly the text, -1 when the walk meets
// unmapped bytes, a 0xFF code or the table's end first. Then the ES stubs
// with the same guest address as their output: they never throw either.
//
// Input: a byte (bit 0: region table, bits 1-2: text length 0 to 3), three
// text bytes, a placement word (see Place), then the table's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_reader.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/console_identity.h"

namespace {

namespace Console = RuntimeConsoleIdentity;

constexpr uint32_t kArea = 0x80001000;
constexpr uint32_t kMem2End = 0x98000000;  // nothing is mapped above it
constexpr uint32_t kTableBytes = 13 * 5;

// A table in the watched area, one whose first 1 to 65 bytes are the last of
// MEM2, or a raw address (mostly unmapped).
uint32_t Place(uint32_t word) {
  switch (word >> 30) {
    case 0:
    case 1:
      return kArea + word % 64;
    case 2:
      return kMem2End - 1 - word % kTableBytes;
    default:
      return word << 2;
  }
}

// The lookup's answer, taken from the bytes the input put there.
int32_t Expected(const uint8_t* table, uint32_t address, Console::TableShape shape, const std::string& text,
                 bool placedInArea) {
  const uint32_t size = shape.nameChars + 2;
  for (uint32_t i = 0; i < shape.maxEntries; ++i) {
    const uint64_t end = uint64_t{address} + (i + 1) * size;
    if (!placedInArea && end > kMem2End) return -1;
    const uint8_t* entry = table + i * size;
    if (entry[0] == 0xFF) return -1;
    if (text.size() <= shape.nameChars && std::memcmp(entry + 1, text.data(), text.size()) == 0 &&
        entry[1 + text.size()] == 0) {
      return static_cast<int8_t>(entry[0]);
    }
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    Memory::Init(Memory::Config::WiiDefaults());
    return true;
  }();
  (void)ready;
  FuzzReader in(data, size);
  const uint8_t mode = in.Byte();
  const Console::TableShape shape = (mode & 1) != 0 ? Console::kGameRegionTable : Console::kAreaTable;
  std::string text;
  for (int i = 0; i < 3; ++i) {
    const char c = static_cast<char>(in.Byte());
    if (i < ((mode >> 1) & 3)) text += c;
  }
  const uint32_t placement = in.Word();
  const uint32_t address = Place(placement);
  uint8_t table[kTableBytes] = {};
  for (uint8_t& byte : table) byte = in.Byte();

  const int32_t code = Console::FindTableCode(address, shape, text);
  const bool inArea = (placement >> 30) < 2;
  const bool nearEnd = (placement >> 30) == 2;
  if (inArea || nearEnd) {
    const uint32_t mapped = inArea ? kTableBytes : kMem2End - address;
    std::memcpy(Memory::GetPointer(address, mapped), table, mapped);
    // The bytes were written after the first call: ask again.
    if (Console::FindTableCode(address, shape, text) != Expected(table, address, shape, text, inArea)) std::abort();
  } else if (!Memory::Contains(address, shape.nameChars + 2) && code != -1) {
    std::abort();
  }

  // Outputs anywhere: refused or written, never an exception.
  ESP_GetTitleId_stub(address);
  ESP_GetDataDir_stub(placement, ~placement, address);
  ESP_GetDataDir_stub(placement, ~placement, address & ~31u);
  return 0;
}
