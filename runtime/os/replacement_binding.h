// The rows of the runtime's replacement binding tables: which host
// replacement answers at which of this game's guest addresses. Each library
// that owns replacements keeps its rows in a table of its own and registers
// them from one static initialiser at kRuntimeReplacementTablesInitPriority,
// before the generated tables; those units are linked whole, since nothing
// else refers to them (see the *_bindings targets).
#pragma once

#include <cstdint>
#include <span>

#include "runtime/cpu/abi.h"
#include "runtime/cpu/registry.h"

namespace ReplacementBinding {

// A native replacement: default priority of its kind, eligible for raw
// dispatch, entered through its AbiRawCpuThunk (arguments from r3 up, result
// into r3). fprMask is 0 or kNonvolatileFprMask.
template <auto F>
TranslatedFunctionInfo Native(uint32_t guestAddress, const char* name, uint32_t fprMask = 0) {
  return TranslatedFunctionInfo{guestAddress,
                                name,
                                0,
                                0,
                                fprMask,
                                reinterpret_cast<const void*>(F),
                                &AbiRawCpuThunk<F>::Invoke,
                                1,
                                static_cast<uint8_t>(TranslatedFunctionKind::kNative)};
}

// Hands every row to the registry.
inline void RegisterAll(std::span<const TranslatedFunctionInfo> rows) {
  for (const TranslatedFunctionInfo& row : rows) TranslatedFunctionRegistry::Register(row);
}

}  // namespace ReplacementBinding
