// The GX API's shadow of the registers it sends, with the dirty bits of
// state it has not sent yet.
#pragma once

extern "C" {

// Sends every pending piece of shadowed state into the FIFO buffer, in the
// hardware's order, and clears the dirty state; nothing when none is pending.
void __GXSetDirtyState(void);

}  // extern "C"
