// The slow paths behind every accessor: route an access to guest RAM, the
// write-gather pipe, the emulated hardware-register file, or an
// AccessViolation.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/cpu/gx_pipe.h"
#include "runtime/cpu/memory.h"

namespace MemoryInline {
namespace {

// The 64 KiB at 0xCC000000 and its copy at 0xCD000000 share one file:
// index = address & 0xFFFF. Used from the guest thread only, unsynchronised.
struct MmioFile {
  // Bytes sit in guest big-endian order, so an access of one width can read back what another
  // width wrote.
  uint8_t registers[0x10000];
  uint8_t notes[0x4000];  // per register word: 1 first read logged, 2 first write logged
  bool strict;

  MmioFile() : registers{}, notes{} {
    const char* value = std::getenv("GLOAM_MMIO_STRICT");
    strict = value != nullptr && value[0] == '1';
    registers[0x302C] = 0x24;  // processor-interface revision 0x246500B1
    registers[0x302D] = 0x65;
    registers[0x302E] = 0x00;
    registers[0x302F] = 0xB1;
  }
};

// Built on the first call, so the environment variable is read once and changing it later has no
// effect.
MmioFile& Mmio() {
  static MmioFile file;
  return file;
}

// Matches 0xCC008000 to 0xCC0080FF. These addresses also pass InRegisterWindow, so a caller that
// treats the pipe separately must test for it first.
bool InGatherPipe(uint32_t a) { return (a & 0xFFFFFF00u) == 0xCC008000u; }
bool InRegisterWindow(uint32_t a) { return (a & 0xFE000000u) == 0xCC000000u; }

// The mask ignores bit 24, which folds the 0xCD copy onto 0xCC, but keeps bits 16 to 23:
// 0xCD00302C qualifies, 0xCC010000 does not.
bool MmioEmulated(uint32_t a) { return (a & 0xFEFF0000u) == 0xCC000000u && !Mmio().strict; }

void MmioNote(uint32_t a, const char* operation, uint64_t value) {
  // One entry per 32-bit word: 0xCC00302C and 0xCD00302C both give index 0xC0B, so the copy is not
  // logged again. An 8-byte access marks only its first word.
  uint8_t& note = Mmio().notes[(a >> 2) & 0x3FFF];
  const uint8_t bit = operation[0] == 'r' ? 1 : 2;
  if ((note & bit) != 0) return;
  note = static_cast<uint8_t>(note | bit);
  std::fprintf(stderr, "[mmio] first %s 0x%08X = 0x%llX (active=0x%08X)\n", operation, a,
               static_cast<unsigned long long>(value), RecompMod::CurrentTranslatedExecutionAddress());
}

uint64_t MmioRead(uint32_t a, uint64_t size) {
  MmioFile& file = Mmio();
  uint64_t value = 0;
  // The mask applies to each byte, so an access near the end wraps instead of leaving the array: 8
  // bytes at 0xCC00FFFC come from 0xFFFC to 0xFFFF, then 0 to 3.
  for (uint64_t i = 0; i < size; ++i) value = (value << 8) | file.registers[(a + i) & 0xFFFF];
  MmioNote(a, "read", value);
  return value;
}

void MmioWrite(uint32_t a, uint64_t size, uint64_t value) {
  MmioFile& file = Mmio();
  for (uint64_t i = 0; i < size; ++i) {
    // For a 4-byte 0x11223344 the shifts are 24, 16, 8 and 0, so 0x11 lands at the lowest address.
    file.registers[(a + i) & 0xFFFF] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
  }
  MmioNote(a, "write", value);
}

// Reached by floating reads anywhere in the register window and by integer reads that MmioEmulated
// turns down.
[[noreturn]] void ThrowMmioReadBlocked(uint32_t a, uint64_t size) {
  std::string reason = InGatherPipe(a) ? "GPU FIFO read blocked (the gather pipe is write-only)"
                                       : "MMIO read blocked (non-GPU)";
  char active[16];
  std::snprintf(active, sizeof active, "%X", RecompMod::CurrentTranslatedExecutionAddress());
  reason += "; add HLE for this device instead of answering zero";
  reason += " (active=0x";
  reason += active;
  reason += ")";
  throw Memory::AccessViolation(a, size, reason);
}

[[noreturn]] void ThrowMmioWriteBlocked(uint32_t a, uint64_t size) {
  throw Memory::AccessViolation(a, size, "MMIO write blocked (non-GPU)");
}

template <typename T>
T ReadRam(uint32_t a) {
  // Must come before the load: bytes of a deferred read still pending would otherwise be fetched
  // before they have been filled in.
  ResolveDeferredReads(a, sizeof(T));
  return detail::LoadBigEndian<T>(reinterpret_cast<uintptr_t>(Memory::GetPointer(a, sizeof(T))));
}

template <typename T>
T ReadSlow(uint32_t a) {
  if (!InRegisterWindow(a)) return ReadRam<T>(a);
  if (MmioEmulated(a)) return static_cast<T>(MmioRead(a, sizeof(T)));
  ThrowMmioReadBlocked(a, sizeof(T));
}

// The RAM store of the slow paths: the executable-write guard first (it ends
// the process on a forbidden write), then the store through the host alias.
template <typename T>
void WriteScalar(uint32_t a, T value) {
  // A true result ends the store here; GetPointer is not called and this function writes no bytes.
  if (RecompMod::HandleExecutableWrite(a, sizeof(T), static_cast<uint64_t>(value))) return;
  detail::StoreBigEndian<T>(reinterpret_cast<uintptr_t>(Memory::GetPointer(a, sizeof(T))), value);
}

template <typename T>
void WriteSlow(uint32_t a, T value) {
  // Tested before the register window, which contains the pipe; the other order would put the data
  // in the register file, or throw in strict mode, instead of sending it to the FIFO.
  if (InGatherPipe(a)) {
    if constexpr (sizeof(T) == 1) GX_HLE_FIFO_Write8(value);
    else if constexpr (sizeof(T) == 2) GX_HLE_FIFO_Write16(value);
    else if constexpr (sizeof(T) == 4) GX_HLE_FIFO_Write32(value);
    else {
      // High word first, matching big-endian byte order: 0x1122334455667788 goes out as
      // 0x11223344, then 0x55667788.
      GX_HLE_FIFO_Write32(static_cast<uint32_t>(value >> 32));
      GX_HLE_FIFO_Write32(static_cast<uint32_t>(value));
    }
    return;
  }
  if (InRegisterWindow(a)) {
    if (!MmioEmulated(a)) ThrowMmioWriteBlocked(a, sizeof(T));
    MmioWrite(a, sizeof(T), value);
    return;
  }
  WriteScalar<T>(a, value);
}

}  // namespace

uint8_t Read8Slow(uint32_t address) { return ReadSlow<uint8_t>(address); }
uint16_t Read16Slow(uint32_t address) { return ReadSlow<uint16_t>(address); }
uint32_t Read32Slow(uint32_t address) { return ReadSlow<uint32_t>(address); }
uint64_t Read64Slow(uint32_t address) { return ReadSlow<uint64_t>(address); }

// No floating access ever reaches the register file.
float ReadFloat32Slow(uint32_t address) {
  // The whole window is refused whether or not strict is set, because MmioEmulated is not
  // consulted.
  if (InRegisterWindow(address)) ThrowMmioReadBlocked(address, 4);
  return std::bit_cast<float>(ReadRam<uint32_t>(address));
}

double ReadFloat64Slow(uint32_t address) {
  if (InRegisterWindow(address)) ThrowMmioReadBlocked(address, 8);
  return std::bit_cast<double>(ReadRam<uint64_t>(address));
}

void Write8Slow(uint32_t address, uint8_t value) { WriteSlow<uint8_t>(address, value); }
void Write16Slow(uint32_t address, uint16_t value) { WriteSlow<uint16_t>(address, value); }
void Write32Slow(uint32_t address, uint32_t value) { WriteSlow<uint32_t>(address, value); }
void Write64Slow(uint32_t address, uint64_t value) { WriteSlow<uint64_t>(address, value); }

void WriteFloat32Slow(uint32_t address, double value) {
  // Converted once up front so that the pipe and RAM receive identical bits; 1.0 becomes
  // 0x3F800000.
  const uint32_t bits = DoubleToSingleBits(value);
  if (InGatherPipe(address)) {
    GX_HLE_FIFO_WriteFloat(std::bit_cast<float>(bits));
    return;
  }
  if (InRegisterWindow(address)) ThrowMmioWriteBlocked(address, 4);
  WriteScalar<uint32_t>(address, bits);
}

void WriteFloat64Slow(uint32_t address, double value) {
  if (InGatherPipe(address)) {
    GX_HLE_FIFO_WriteFloat(static_cast<float>(value));
    return;
  }
  if (InRegisterWindow(address)) ThrowMmioWriteBlocked(address, 8);
  WriteScalar<uint64_t>(address, std::bit_cast<uint64_t>(value));
}

}  // namespace MemoryInline
