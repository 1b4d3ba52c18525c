// The host replacement of the game library's Yaz0 ("SZS") decompressor. Kept
// for ports that bind it; this game's tables bind it nowhere, so the game
// always runs its own routine.
#pragma once

#include <cstdint>

#include "runtime/disc/yaz0_decoder.h"

// Expands the Yaz0 stream at guest `source` into guest memory at
// `destination` and returns the header's size (ordinary guest call shape:
// source in r3, destination in r4, result in r3). Addresses wrap at 2^32;
// bytes bound for the hardware-register window take the memory core's slow
// store. A malformed stream is fatal: a "[hle] " line, the message box, abort.
uint32_t EGG_Decomp_decodeSZS(uint32_t source, uint32_t destination);

// The decoding on guest memory, returning the error instead of stopping.
Yaz0::DecodeResult DecodeSzsInGuestMemory(uint32_t source, uint32_t destination);
