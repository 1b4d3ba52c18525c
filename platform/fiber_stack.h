// Host stacks for fibers: memory that one fiber runs on, with a no-access
// guard page directly below it, so a fiber that overflows its stack faults
// on the guard instead of writing into whatever lies below.
#pragma once

#include <cstdint>

#include "platform/status.h"

namespace platform {

struct FiberStack {
  uint8_t* base = nullptr;  // lowest usable byte; the guard page lies below it
  uint64_t size = 0;        // usable bytes
  uint8_t* mapping = nullptr;  // the whole mapping, guard page included
  uint64_t mappingSize = 0;

  // Stacks grow down: a fiber starts at the top.
  uint8_t* top() const { return base + size; }
};

// Maps a stack of at least `size` usable bytes (rounded up to whole pages)
// plus the guard page. Its bytes start zero.
Status AllocateFiberStack(uint64_t size, FiberStack& out);
// Unmaps the stack and empties the record; an empty record is left alone.
// Nothing may be running on it.
void FreeFiberStack(FiberStack& stack);

}  // namespace platform
