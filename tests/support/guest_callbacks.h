// Host bodies standing in for guest callbacks at fake guest addresses: each
// address gets a native registration whose entry runs the body stored for it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/registry.h"

namespace guest_callbacks {

inline std::map<uint32_t, std::function<void(CpuContext*)>>& CallbackBodies() {
  static std::map<uint32_t, std::function<void(CpuContext*)>> bodies;
  return bodies;
}

template <uint32_t A>
void CallbackEntry(CpuContext* ctx) {
  auto it = CallbackBodies().find(A);
  if (it != CallbackBodies().end() && it->second) it->second(ctx);
}

// Registers the body at guest address A as a native replacement.
template <uint32_t A>
void RegisterCallback(std::function<void(CpuContext*)> body) {
  CallbackBodies()[A] = std::move(body);
  TranslatedFunctionInfo info{};
  info.guestAddress = A;
  info.name = "test callback";
  info.hostFunction = reinterpret_cast<const void*>(&CallbackEntry<A>);
  info.cpuEntry = &CallbackEntry<A>;
  info.rawDispatchEligible = 1;
  info.kind = static_cast<uint8_t>(TranslatedFunctionKind::kNative);
  TranslatedFunctionRegistry::Register(info);
}

}  // namespace guest_callbacks
