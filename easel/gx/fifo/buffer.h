// The GX FIFO buffer: what the frame lifecycle and the EFB-copy flushes call
// of it.
#pragma once

namespace easel::gx::fifo {

// Decodes everything in the FIFO buffer. Waits for the frame worker to seal
// the previous frame first, every time.
void drain();

}  // namespace easel::gx::fifo
