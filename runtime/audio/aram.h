// The console's 16 MiB of auxiliary memory (ARAM) as one host buffer. The
// game's samples live here; the voices' sample reader fetches them straight
// from it.
//
// This file holds only the storage and its byte access. The AR and ARQ
// replacements (the copies between guest main memory and ARAM, the DMA
// callbacks) belong beside it in this same file pair.
#pragma once

#include <cstdint>

inline constexpr uint32_t kGcAramSize = 0x1000000;

// Host address of ARAM byte 0: a zero-filled buffer of kGcAramSize bytes,
// created on first use and kept until the process ends. Not locked: ARAM is
// touched from the main thread only.
uint8_t* GcAramHostBase();

namespace AxDspHle {

// The ARAM byte at the address's low 24 bits, so no address can leave the
// buffer. Takes the base pointer once per process.
uint8_t ReadAramByte(uint32_t address);

}  // namespace AxDspHle
