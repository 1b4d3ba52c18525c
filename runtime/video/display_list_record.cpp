#include "runtime/video/display_list_record.h"

#include <algorithm>

#include "runtime/cpu/abi.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/gx_guest_write.h"

DlRecordState g_dlRecordState;

namespace {

using namespace DisplayListRecord;

// The recording's guest stores: a refused one is dropped without a message
// (the game only learns of it through the answer of the end).
bool TryStore(uint32_t address, uint32_t value, uint32_t width) {
  try {
    switch (width) {
      case 1: Memory::Write8(address, static_cast<uint8_t>(value)); break;
      case 2: Memory::Write16(address, static_cast<uint16_t>(value)); break;
      default: Memory::Write32(address, value); break;
    }
    return true;
  } catch (const Memory::AccessViolation&) {
    return false;
  }
}

// The recording's stores are the host's own writes into guest RAM, which
// the display-list cache learns of only through the page generations: a
// list recorded again into its buffer is read anew at its next call.
void AnnounceRecordedBytes(const DlRecordState& r) {
  if (r.active && r.base != 0) GxNotifyDisplayListMemoryWrite(r.base, std::min(r.bytesWritten, r.capacity));
}

void Open(uint32_t buffer, uint32_t size) {
  // Stores made before the recording are the pipe's.
  SettlePipeStores();
  AnnounceRecordedBytes(g_dlRecordState);
  g_dlRecordState = DlRecordState{buffer, size, buffer, 0, buffer != 0 && size != 0};
}

}  // namespace

bool BeginDisplayListRecording(uint32_t buffer, uint32_t size) {
  Open(buffer, size);
  return g_dlRecordState.active;
}

void EndDisplayListRecording() {
  DlRecordState& r = g_dlRecordState;
  if (!r.active) return;
  AnnounceRecordedBytes(r);
  r.active = false;
  // A refused first word leaves the second unwritten too.
  if (TryStore(kEndPositionWord, r.writePosition, 4)) TryStore(kByteCountWord, r.bytesWritten, 4);
}

bool Gloam_GXBeginDisplayList(uint32_t buffer, uint32_t size) {
  TryStore(kOverflowByte, 0, 1);
  Open(buffer, size);
  return buffer != 0;
}

void Gloam_GXBeginDisplayListGuest(uint32_t buffer, uint32_t size) { Gloam_GXBeginDisplayList(buffer, size); }

uint32_t Gloam_GXEndDisplayList() {
  const uint32_t count = g_dlRecordState.bytesWritten;
  EndDisplayListRecording();
  uint8_t overflow = 0;
  try {
    overflow = Memory::Read8(kOverflowByte);
  } catch (const Memory::AccessViolation&) {
    overflow = 0;  // a refused read counts as no overflow
  }
  return overflow != 0 ? 0 : count;
}

void WriteDisplayListData(uint32_t value, uint32_t width) {
  DlRecordState& r = g_dlRecordState;
  if (!r.active || r.base == 0 || r.capacity == 0 || r.writePosition == 0) return;
  const uint64_t end = uint64_t{r.base} + r.capacity;
  const uint64_t next = uint64_t{r.writePosition} + width;
  if (r.writePosition >= r.base && next <= end) {
    if (!TryStore(r.writePosition, value, width)) return;
    r.writePosition = static_cast<uint32_t>(next);
  } else {
    // Nothing lands past the buffer (nor wraps onto its start): the list
    // has failed either way, and the end answers 0.
    if (!TryStore(kOverflowByte, 1, 1)) return;
    r.writePosition = static_cast<uint32_t>(r.base + (next - end));
  }
  r.bytesWritten += width;
}

extern "C" {
void func_801022C8(CpuContext* ctx) { AbiRawCpuThunk<&Gloam_GXBeginDisplayListGuest>::Invoke(ctx); }
void func_80102390(CpuContext* ctx) { AbiRawCpuThunk<&Gloam_GXEndDisplayList>::Invoke(ctx); }
}
