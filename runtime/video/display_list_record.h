// Display lists recorded the console's way: between the game's
// GXBeginDisplayList and GXEndDisplayList every pipe store lands big-endian
// in the guest buffer instead of being decoded, so the buffer holds the
// console's own command bytes and a later call of it is handled like any
// other guest list (display_list_call.h).
//
// Guest stores go through the guest-memory accessors, so write tracking sees
// them like the game's own; an access the accessors refuse is dropped
// without a message. Main thread only (the pipe's thread); no locks.
#pragma once

#include <cstdint>

#include "runtime/cpu/cpu_context.h"

// The open recording; one per process.
struct DlRecordState {
  uint32_t base = 0;           // guest address of the buffer
  uint32_t capacity = 0;       // buffer size in bytes
  uint32_t writePosition = 0;  // guest address of the next byte
  uint32_t bytesWritten = 0;   // bytes passed in since the begin, also after an overflow
  bool active = false;
};
extern DlRecordState g_dlRecordState;

namespace DisplayListRecord {
// Guest words published for the game (big-endian).
constexpr uint32_t kEndPositionWord = 0x80002714;  // write position at the end
constexpr uint32_t kByteCountWord = 0x8000271C;    // bytes written at the end
constexpr uint32_t kOverflowByte = 0x80002720;     // 1 once a write passed the end
constexpr uint32_t kBeginGuestAddress = 0x801022C8;
constexpr uint32_t kEndGuestAddress = 0x80102390;
}  // namespace DisplayListRecord

// GXBeginDisplayList: clears the overflow byte and opens a recording of the
// buffer (left closed for a zero buffer or size). True when the buffer
// address is non-zero. Its guest entry leaves r3 alone.
bool Gloam_GXBeginDisplayList(uint32_t buffer, uint32_t size);
// GXEndDisplayList: closes the recording and answers the list's size in
// bytes exactly as written (no padding), or 0 after an overflow.
uint32_t Gloam_GXEndDisplayList();
// The guest entry of the begin: the SDK function returns nothing.
void Gloam_GXBeginDisplayListGuest(uint32_t buffer, uint32_t size);

// One pipe store of 1, 2 or 4 bytes (the low bytes of value) into the open
// recording; nothing without one. A store that does not fit stores nothing,
// sets the overflow byte and carries the overshoot to the buffer's start.
void WriteDisplayListData(uint32_t value, uint32_t width);

// Open and close a recording without touching the overflow byte. The end
// publishes the write position and byte count in the guest words.
bool BeginDisplayListRecording(uint32_t buffer, uint32_t size);
void EndDisplayListRecording();

// Host slots named like the translated functions at the replaced addresses.
extern "C" {
void func_801022C8(CpuContext* ctx);
void func_80102390(CpuContext* ctx);
}
