// The two change marks of the GX state, as the decoders apply them.
#pragma once

#include "easel/gx/gx_state.h"

namespace easel::gx::fifo {

// The next draw re-resolves its state and does not merge.
inline void mark_changed() { g_gxState.stateDirty = true; }

// As mark_changed, and the pipeline key must be rebuilt.
inline void new_epoch() {
  g_gxState.stateDirty = true;
  g_gxState.stateEpoch = next_gx_state_epoch();
}

}  // namespace easel::gx::fifo
