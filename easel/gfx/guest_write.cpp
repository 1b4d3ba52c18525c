/*
 * Forwards generation queries and write notices to two process-wide hook pointers that start null.
 * Without a generation hook a query answers the untracked value; without a notify hook a notice
 * does nothing.
 */
#include "easel/gfx/guest_write.h"

namespace easel {

std::atomic<EaselGuestWriteGenerationHook> g_guestWriteGenerationHook{nullptr};
std::atomic<EaselGuestWriteNotifyHook> g_guestWriteNotifyHook{nullptr};

uint64_t guest_write_generation(const void* hostPointer, uint64_t byteCount) {
  // Loaded once, so the null test and the call see the same pointer even if the hooks are replaced
  // in between.
  const EaselGuestWriteGenerationHook hook = g_guestWriteGenerationHook.load(std::memory_order_acquire);
  return hook != nullptr ? hook(hostPointer, byteCount) : kUntrackedGuestWriteGeneration;
}

void notify_guest_write(const void* hostPointer, uint64_t byteCount) {
  if (hostPointer == nullptr || byteCount == 0) {
    return;
  }
  if (const EaselGuestWriteNotifyHook hook = g_guestWriteNotifyHook.load(std::memory_order_acquire)) {
    hook(hostPointer, byteCount);
  }
}

}  // namespace easel

extern "C" void easel_set_guest_write_hooks(EaselGuestWriteGenerationHook generation,
                                            EaselGuestWriteNotifyHook notify) {
  easel::g_guestWriteGenerationHook.store(generation, std::memory_order_release);
  easel::g_guestWriteNotifyHook.store(notify, std::memory_order_release);
}
