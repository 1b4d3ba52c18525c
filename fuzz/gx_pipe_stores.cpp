// Bytes as the game's stores into the write-gather pipe: a mix of 1-, 2- and
// 4-byte stores and bursts, over 4 MiB of real guest memory and the GX API
// on the recording services. Only Memory::AccessViolation (an array or a
// pixel-engine global outside that memory) may leave a store; the packet
// buffer never passes 16 MiB; nothing may be undefined behaviour.
//
// Every input goes twice: straight into HleFifoWrite, and through the core's
// entries with the bridge installed, where stores of every width fill the
// bridge's store window. Both must leave the same pipe: the same ring
// (sizes, and the values and guest addresses of narrow stores; each store is
// made with its offset in the input as the running guest address), pending
// bytes, decoder flags and token, and the same stores must fault.
//
// Input: a stream of records, each one control byte then its bytes: control
// & 3 = 0, 1, 2 a store of 1, 2 or 4 bytes; 3 a burst of (control >> 2) + 1
// bytes (fewer when the input ends). Flag bit 0 of the first byte turns the
// raw path off; bit 1 is not used (older inputs set it).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "easel/gx/gx.h"
#include "easel/gx/services.h"
#include "fuzz/gx_bridge_fuzz.h"
#include "runtime/cpu/gx_pipe.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/recomp_mod.h"
#include "runtime/disc/guest_callback_queue.h"

namespace {

// What one road leaves of the pipe.
struct PipeOutcome {
  std::vector<uint8_t> ring;  // per slot: size, and a narrow store's value and address
  uint32_t ringPos = 0;
  std::vector<uint8_t> pending;
  uint8_t inPrimitive = 0;
  bool dropping = false;
  uint16_t token = 0;
  std::vector<size_t> faults;  // input offsets of the stores that faulted
  bool operator==(const PipeOutcome&) const = default;
};

PipeOutcome Run(const uint8_t* data, size_t size, bool throughCore) {
  easel::gx::RecordingServices services;
  gx_bridge_fuzz::FreshBridgeState();
  GxFifoPipeTesting::SetRawDirectDraws((data[0] & 1) == 0);
  GxPipe::SetSink(throughCore ? &GxFifoPipe::Sink() : nullptr);
  PipeOutcome out;
  size_t at = 1;
  while (at < size) {
    const size_t record = at;
    const uint8_t control = data[at++];
    const uint32_t kind = control & 3;
    const size_t want = kind == 3 ? (control >> 2) + 1u : (kind == 0 ? 1u : kind == 1 ? 2u : 4u);
    const size_t n = std::min(want, size - at);
    if (n == 0) break;
    const uint8_t* bytes = data + at;
    at += n;
    RecompMod::g_currentTranslatedExecutionAddress = static_cast<uint32_t>(record);
    try {
      uint32_t value = 0;
      for (size_t i = 0; i < n && kind != 3; ++i) value = value << 8 | bytes[i];
      if (kind == 3 || n != want) {
        if (throughCore) {
          GX_HLE_FIFO_WriteBurst(bytes, static_cast<uint32_t>(n));
        } else {
          HleFifoWriteBurst(bytes, static_cast<uint32_t>(n));
        }
      } else if (!throughCore) {
        HleFifoWrite(value, static_cast<uint32_t>(n));
      } else if (n == 1) {
        GX_HLE_FIFO_Write8(value);
      } else if (n == 2) {
        GX_HLE_FIFO_Write16(value);
      } else {
        GX_HLE_FIFO_Write32(value);
      }
    } catch (const Memory::AccessViolation&) {
      out.faults.push_back(record);
    }
    if (g_hleGxState.fifo.size() > kPipeBufferLimit) std::abort();
  }
  // Counted, the window's bytes lie inside the buffer.
  GxPipe::SetSink(nullptr);
  const HleGxState& s = g_hleGxState;
  if (s.readOffset + s.pending > s.fifo.size()) std::abort();
  for (uint32_t slot = 0; slot < kPipeRingSize; ++slot) {
    const uint8_t width = g_pipeRing.size[slot];
    out.ring.push_back(width);
    if (width == 0 || width == 4) continue;
    for (const uint32_t field : {g_pipeRing.value[slot], g_pipeRing.guestAddress[slot]}) {
      for (int shift = 0; shift < 32; shift += 8) out.ring.push_back(static_cast<uint8_t>(field >> shift));
    }
  }
  out.ringPos = g_pipeRingPos;
  out.pending.assign(s.fifo.begin() + static_cast<std::ptrdiff_t>(s.readOffset),
                     s.fifo.begin() + static_cast<std::ptrdiff_t>(s.readOffset + s.pending));
  out.inPrimitive = s.inPrimitive;
  out.dropping = g_dropRawVertices;
  out.token = g_gxPeToken;
  ResetGuestCallbackQueueForTesting();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (gx_bridge_fuzz::SetUpBridge(4u * 1024 * 1024), true);
  (void)ready;
  if (size < 1) return 0;
  const RecompMod::ExecutionAddressScope restoresTheAddress(0);
  const PipeOutcome direct = Run(data, size, false);
  const PipeOutcome core = Run(data, size, true);
  if (!(core == direct)) std::abort();
  return 0;
}
