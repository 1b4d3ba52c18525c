// The part of the mod interface that the core's dispatchers and accessors use.
#pragma once

#include <cstdint>

namespace RecompMod {
// Guest address of the function entered by the innermost dispatch on this thread.
extern constinit thread_local uint32_t g_currentTranslatedExecutionAddress;
inline uint32_t CurrentTranslatedExecutionAddress() { return g_currentTranslatedExecutionAddress; }

// Restores the execution address on scope exit, also when an exception passes.
class ExecutionAddressScope {
 public:
  explicit ExecutionAddressScope(uint32_t address) : saved(g_currentTranslatedExecutionAddress) {
    g_currentTranslatedExecutionAddress = address;
  }
  ~ExecutionAddressScope() { g_currentTranslatedExecutionAddress = saved; }
  ExecutionAddressScope(const ExecutionAddressScope&) = delete;
  ExecutionAddressScope& operator=(const ExecutionAddressScope&) = delete;

 private:
  uint32_t saved;
};
}  // namespace RecompMod
