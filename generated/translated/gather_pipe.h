// Hand-written, not generated: stores to the GX write-gather pipe.
//
// When the translator knows a store's address is the pipe (0xCC008000), it
// emits no window access and no test but a call of the FIFO function of the
// width, or collects a run of such stores into one burst. A burst gives the
// pipe exactly the bytes the single calls would, in the same order, so the
// choice is the translator's. A pipe store whose address is not known at
// translation time is an ordinary tested store and reaches the pipe through
// its slow path.
#pragma once

#include <bit>
#include <cstdint>

#include "runtime/cpu/gx_pipe.h"

namespace Xlat {

constexpr uint32_t kGatherPipeAddress = 0xCC008000u;

inline void PipeStore8(uint32_t value) { GX_HLE_FIFO_Write8(value & 0xFFu); }
inline void PipeStore16(uint32_t value) { GX_HLE_FIFO_Write16(value & 0xFFFFu); }
inline void PipeStore32(uint32_t value) { GX_HLE_FIFO_Write32(value); }
// stfs: the host conversion to single (round to nearest under the host mode).
inline void PipeStoreFloat32(double value) { GX_HLE_FIFO_WriteFloat(static_cast<float>(value)); }
// stfs of a register known to hold a single: its bits go as they are.
inline void PipeStoreSingle(float value) { GX_HLE_FIFO_WriteFloat(value); }

// A run of pipe stores gathered in the host frame and sent as one burst.
// Loads that feed the run are made before Send, which is the only call.
//
//   Xlat::PipeBurst<13> burst;
//   burst.Put8(0x08); burst.Put8(0x50); burst.Put32(r5); ...; burst.Send();
template <uint32_t Capacity>
class PipeBurst {
  static_assert(Capacity > 0);

 public:
  void Put8(uint32_t value) { bytes[used++] = static_cast<uint8_t>(value); }
  void Put16(uint32_t value) {
    Put8(value >> 8);
    Put8(value);
  }
  void Put32(uint32_t value) {
    Put8(value >> 24);
    Put8(value >> 16);
    Put8(value >> 8);
    Put8(value);
  }
  void PutFloat32(double value) { Put32(std::bit_cast<uint32_t>(static_cast<float>(value))); }
  uint32_t Size() const { return used; }
  void Send() const { GX_HLE_FIFO_WriteBurst(bytes, used); }

 private:
  uint8_t bytes[Capacity];
  uint32_t used = 0;
};

}  // namespace Xlat
