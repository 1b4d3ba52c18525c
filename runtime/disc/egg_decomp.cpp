/*
 * Runs the Yaz0 decoder straight on guest memory, without a host copy of either side. A small
 * stream object holds the two guest base addresses and gives the decoder its input bytes, the
 * output written so far and a store for new bytes. One entry hands the decode result back to its
 * caller; the guest-shaped entry calls it and ends the process when the result carries an error.
 */
#include "runtime/disc/egg_decomp.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/cpu/fatal.h"
#include "runtime/cpu/guest_flat.h"
#include "runtime/cpu/memory.h"

namespace {

// Straight through the guest window, as the guest's own routine would touch
// memory: unmapped pages and guarded code pages are the fault handler's.
uint8_t* Window(uint32_t address) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(GuestFlat::kWindowBase + address));
}

// The mask keeps the top seven address bits, so the window is 32 MiB long, starting at its base.
bool InRegisterWindow(uint32_t address) { return (address & 0xFE000000u) == GuestFlat::kMmioWindowBase; }

struct GuestStream {
  uint32_t source;
  uint32_t destination;

  uint8_t Input(uint32_t offset) const { return *Window(source + offset); }
  uint8_t Output(uint32_t index) const { return *Window(destination + index); }
  void Put(uint32_t index, uint8_t value) const {
    // The 32-bit sum wraps: destination 0xFFFFFFFF with index 1 stores at address 0.
    const uint32_t address = destination + index;
    if (InRegisterWindow(address)) {
      MemoryInline::Write8Slow(address, value);
    } else {
      *Window(address) = value;
    }
  }
};

[[noreturn]] void ReportMalformedStream(uint32_t source, const Yaz0::DecodeResult& result) {
  if (result.error == Yaz0::DecodeError::BackReferenceBeforeOutput) {
    std::fprintf(stderr, "[hle] decodeSZS: malformed stream from 0x%x, back-reference before output\n", source);
  } else {
    std::fprintf(stderr, "[hle] decodeSZS: malformed stream from 0x%x, output overran %u bytes\n", source,
                 result.size);
  }
  std::fflush(stderr);
  ShowRuntimeFatalPopup("corrupt compressed file", "The game stopped decoding a malformed Yaz0 file.");
  // The fatal contract's abort handler writes the crash report.
  std::abort();
}

}  // namespace

Yaz0::DecodeResult DecodeSzsInGuestMemory(uint32_t source, uint32_t destination) {
  GuestStream stream{source, destination};
  return Yaz0::Decode(stream);
}

uint32_t EGG_Decomp_decodeSZS(uint32_t source, uint32_t destination) {
  const Yaz0::DecodeResult result = DecodeSzsInGuestMemory(source, destination);
  // The report never returns, so the size below always comes from a decode without an error.
  if (result.error != Yaz0::DecodeError::None) ReportMalformedStream(source, result);
  return result.size;
}
