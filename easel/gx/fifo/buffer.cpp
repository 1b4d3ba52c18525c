// Stand-in until the GX command processor exists: there is no FIFO buffer,
// so a drain has nothing to decode. It keeps the drain's order (wait for the
// frame worker's seal, then take the renderer GPU mutex) and records itself.
#include "easel/gx/fifo/buffer.h"

#include "easel/frame_worker.h"
#include "easel/stand_in.h"

#include <mutex>

namespace easel::gx::fifo {

void drain() {
  wait_for_frame_worker_sealed();
  std::lock_guard lock(renderer_gpu_mutex());
  stand_in::record("gx::fifo::drain");
}

}  // namespace easel::gx::fifo
