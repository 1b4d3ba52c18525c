// Bytes as the game's stores into the write-gather pipe: a mix of 1-, 2- and
// 4-byte stores and bursts, over 4 MiB of real guest memory and the GX API
// on the recording services. Only Memory::AccessViolation (an array or a
// pixel-engine global outside that memory) may leave a store; the packet
// buffer never passes 16 MiB; nothing may be undefined behaviour.
//
// Input: a stream of records, each one control byte then its bytes: control
// & 3 = 0, 1, 2 a store of 1, 2 or 4 bytes; 3 a burst of (control >> 2) + 1
// bytes (fewer when the input ends). Flag bit 0 of the first byte turns the
// raw path off; flag bit 1 sends the stores through the core's entries with
// the bridge installed, where word stores fill the bridge's word window.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "easel/gx/gx.h"
#include "easel/gx/services.h"
#include "fuzz/gx_bridge_fuzz.h"
#include "runtime/cpu/gx_pipe.h"
#include "runtime/cpu/memory.h"
#include "runtime/disc/guest_callback_queue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (gx_bridge_fuzz::SetUpBridge(4u * 1024 * 1024), true);
  (void)ready;
  if (size < 1) return 0;
  easel::gx::RecordingServices services;
  gx_bridge_fuzz::FreshBridgeState();
  GxFifoPipeTesting::SetRawDirectDraws((data[0] & 1) == 0);
  const bool throughCore = (data[0] & 2) != 0;
  GxPipe::SetSink(throughCore ? &GxFifoPipe::Sink() : nullptr);
  size_t at = 1;
  while (at < size) {
    const uint8_t control = data[at++];
    const uint32_t kind = control & 3;
    const size_t want = kind == 3 ? (control >> 2) + 1u : (kind == 0 ? 1u : kind == 1 ? 2u : 4u);
    const size_t n = std::min(want, size - at);
    if (n == 0) break;
    const uint8_t* bytes = data + at;
    at += n;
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
    }
    if (g_hleGxState.fifo.size() > kPipeBufferLimit) std::abort();
  }
  // Counted, the window's words lie inside the buffer.
  GxPipe::SetSink(nullptr);
  if (g_hleGxState.readOffset + g_hleGxState.pending > g_hleGxState.fifo.size()) std::abort();
  ResetGuestCallbackQueueForTesting();
  return 0;
}
