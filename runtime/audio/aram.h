// The console's 16 MiB of auxiliary memory (ARAM) as one host buffer, and the
// game's ARAM (AR) and ARAM-queue (ARQ) calls over it. The game keeps its
// samples here; the voices' sample reader fetches them straight from it.
//
// Every transfer between guest main memory and ARAM happens at once, inside
// the call; only the game's completion callback is deferred, queued to run
// on the guest thread at the next pump point as the console's DMA-completion
// interrupt would. No DMA is ever in flight. Everything here runs on the main
// thread; ARAM has no lock.
#pragma once

#include <cstdint>

struct CpuContext;

inline constexpr uint32_t kGcAramSize = 0x1000000;
// The first ARAM address the game may use; the 16 KiB below are reserved as
// on the console (nothing stops a copy from using them).
inline constexpr uint32_t kGcAramUserBase = 0x4000;

// Host address of ARAM byte 0: a zero-filled buffer of kGcAramSize bytes,
// created on first use and kept until the process ends.
uint8_t* GcAramHostBase();

// Copies between guest main memory and ARAM: type 0 main memory to ARAM, any
// other type ARAM to main memory (then the GX bridge is told the guest range
// changed). The main-memory address is taken as its MEM1 byte, whatever its
// form (physical, cached or uncached). A range outside ARAM or guest memory
// is refused with a line on standard error and copies nothing.
void AramCopy(uint32_t type, uint32_t main, uint32_t aram, uint32_t length);

// ---- Replacements of the game's AR and ARQ calls.
uint32_t ARInit_Gc(uint32_t stack, uint32_t entries);
uint32_t ARGetBaseAddress_Gc();
uint32_t ARGetSize_Gc();
uint32_t ARRegisterDMACallback_Gc(uint32_t callback);
uint32_t ARGetDMAStatus_Gc();
void ARStartDMA_Gc(uint32_t type, uint32_t main, uint32_t aram, uint32_t length);
void ARQInit_Gc();
// Writes the request record, performs the transfer and queues the callback
// with r3 = the request.
void ARQPostRequest_Gc(uint32_t request, uint32_t owner, uint32_t type, uint32_t priority, uint32_t source,
                       uint32_t destination, uint32_t length, uint32_t callback);

// Host slots at the bound guest addresses.
extern "C" void func_800F4EBC(CpuContext* ctx);  // ARInit_Gc
extern "C" void func_80001318(CpuContext* ctx);  // ARGetBaseAddress_Gc
extern "C" void func_8000131C(CpuContext* ctx);  // ARGetSize_Gc
extern "C" void func_80001320(CpuContext* ctx);  // ARRegisterDMACallback_Gc
extern "C" void func_80001324(CpuContext* ctx);  // ARGetDMAStatus_Gc
extern "C" void func_800F4CF0(CpuContext* ctx);  // ARStartDMA_Gc
extern "C" void func_800F5AD4(CpuContext* ctx);  // ARQInit_Gc
extern "C" void func_800F5B3C(CpuContext* ctx);  // ARQPostRequest_Gc

namespace AxDspHle {

// The ARAM byte at the address's low 24 bits, so no address can leave the
// buffer. Takes the base pointer once per process.
uint8_t ReadAramByte(uint32_t address);

}  // namespace AxDspHle
