// The activity gate of state-free variants: a translated call site may use the
// register-passing variant of the function at A only while the registry's
// winner at A is the plain base translation.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/cpu/registry.h"

// After publication the verdict is computed once per address and kept (the
// registry never changes again); before it, every evaluation asks the registry.
template <uint32_t A>
inline bool IsBaseTranslatedCpuTargetActive() {
  enum : uint8_t { kUnknown = 0, kNotActive = 1, kActive = 2 };
  // Relaxed: every thread computes the same verdict from the frozen registry.
  static std::atomic<uint8_t> cachedVerdict{kUnknown};
  const uint8_t verdict = cachedVerdict.load(std::memory_order_relaxed);
  if (verdict != kUnknown) [[likely]] {
    return verdict == kActive;
  }
  const bool published = TranslatedFunctionRegistry::lookupPublished_.load(std::memory_order_acquire);
  const TranslatedFunctionInfo* winner = FindByAddressPtr(A);
  const bool active =
      winner != nullptr && winner->kind == static_cast<uint8_t>(TranslatedFunctionKind::kBaseTranslated);
  if (published && cachedVerdict.exchange(active ? kActive : kNotActive, std::memory_order_relaxed) == kUnknown) {
    TranslatedFunctionRegistry::NoteKeptVerdict(&cachedVerdict);
  }
  return active;
}
