/*
 * Moves words, byte ranges, strings and vector lists between host and guest memory for the network
 * services, and formats their diagnostic line. An absent buffer, with address 0, is mostly skipped
 * quietly, while a non-zero address outside guest memory throws.
 */
#include "runtime/wii/net_guest_memory.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "runtime/cpu/memory.h"
#include "runtime/disc/guest_copy.h"

namespace NetworkHle {

bool WriteReturn(uint32_t address, uint32_t length, int32_t value) {
  // A missing or short buffer is reported as false, not thrown. Negative results keep their bit
  // pattern: -28 is stored as 0xFFFFFFE4.
  if (address == 0 || length < 4) return false;
  Memory::Write32(address, static_cast<uint32_t>(value));
  return true;
}

bool WriteVectorReturn(const std::vector<RuntimeHle::IoVector>& vectors, size_t index, int32_t value) {
  if (index >= vectors.size()) return false;
  return WriteReturn(vectors[index].address, vectors[index].length, value);
}

std::vector<RuntimeHle::IoVector> ReadVectors(uint32_t address, uint32_t count) {
  std::vector<RuntimeHle::IoVector> vectors;
  vectors.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    // An entry is an address word followed by a length word, so entry 3 is read at offsets 24 and
    // 28. The count is not limited here; Network_HLE_Ioctlv caps it at 32 first.
    const uint32_t at = address + i * 8;
    vectors.push_back({Memory::Read32(at), Memory::Read32(at + 4)});
  }
  return vectors;
}

void ZeroMemoryRange(uint32_t address, uint32_t length) {
  if (address == 0 || length == 0) return;
  // One range check first, so a range that runs out of guest memory throws
  // before any byte is written.
  if (!Memory::Contains(address, length)) throw Memory::AccessViolation(address, length, "outside guest memory");
  FillGuest(address, 0, length);
}

bool CopyToGuest(uint32_t address, const void* source, uint32_t length) {
  // Comes before the range check, so an empty copy succeeds even at an address outside guest
  // memory.
  if (source == nullptr || address == 0 || length == 0) return true;
  if (!Memory::Contains(address, length)) throw Memory::AccessViolation(address, length, "outside guest memory");
  ::CopyToGuest(address, static_cast<const uint8_t*>(source), length);
  return true;
}

std::string ReadGuestString(uint32_t address, uint32_t maximum) {
  std::string text;
  if (address == 0) return text;
  for (uint32_t i = 0; i < maximum; ++i) {
    const char c = static_cast<char>(Memory::Read8(address + i));
    // Stops before touching anything past the NUL, so a string may end on the last guest byte.
    if (c == '\0') break;
    text += c;
  }
  return text;
}

bool GuestBufferUsable(uint32_t address, uint32_t length) {
  // A zero length is tested as one byte, so the address itself must still lie in guest memory.
  return address != 0 && Memory::Contains(address, length == 0 ? 1 : length);
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  // std::tolower is undefined for negative values other than EOF, which bytes from 0x80 up can
  // become where char is signed.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// substr stops at the end of a shorter text, which then simply compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

void NetFail(const char* format, ...) {
  char message[512];
  va_list arguments;
  va_start(arguments, format);
  const int written = std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  if (written < 0) return;
  std::fprintf(stderr, "[net] %s\n", message);
  std::fflush(stderr);
}

}  // namespace NetworkHle
