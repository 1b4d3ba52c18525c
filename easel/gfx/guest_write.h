// Guest-write hooks: the runtime, which owns guest memory, tells the
// renderer cheaply whether guest data it cached (texture and palette bytes)
// may have been written since it last looked, and the renderer tells the
// runtime when it wrote guest memory itself (EFB copies written back).
//
// The runtime installs both hooks once, after the renderer started; the
// recording thread and the frame worker read them afterwards, so the
// pointers are atomic. The hooks themselves must be safe to call from both.
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {

// A generation for the guest range at hostPointer (an address inside the
// guest memory window) spanning byteCount bytes; it changes whenever the
// guest writes into the range. All 64 bits set: the range is not tracked.
typedef uint64_t (*EaselGuestWriteGenerationHook)(const void* hostPointer, uint64_t byteCount);
// The renderer has just written byteCount bytes of guest memory at hostPointer.
typedef void (*EaselGuestWriteNotifyHook)(const void* hostPointer, uint64_t byteCount);

// Stores both hooks; a null one is switched off.
void easel_set_guest_write_hooks(EaselGuestWriteGenerationHook generation, EaselGuestWriteNotifyHook notify);

}  // extern "C"

namespace easel {

inline constexpr uint64_t kUntrackedGuestWriteGeneration = ~uint64_t{0};

extern std::atomic<EaselGuestWriteGenerationHook> g_guestWriteGenerationHook;
extern std::atomic<EaselGuestWriteNotifyHook> g_guestWriteNotifyHook;

// The range's generation from the hook; untracked without one. Caches that
// compare generations fall back to content checks on the untracked value,
// which never equals a stored one.
uint64_t guest_write_generation(const void* hostPointer, uint64_t byteCount);
// Calls the notify hook when it is set, the pointer is not null and the
// count is not 0.
void notify_guest_write(const void* hostPointer, uint64_t byteCount);

}  // namespace easel
