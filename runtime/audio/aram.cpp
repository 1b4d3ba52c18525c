/*
 * Carries out the game's ARAM transfers as plain memory copies between guest memory and a host
 * buffer. Direct DMA and queued requests both go through AramCopy, which checks the ranges, traces
 * if asked and copies. Only then is a completion callback queued, so the guest code it runs finds
 * the data in place. Direct DMA shares one registered callback, while each queued request brings
 * its own.
 */
#include "runtime/audio/aram.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/audio/aram_testing.h"
#include "runtime/disc/guest_callback_queue.h"
#include "runtime/cpu/abi.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/os_hooks.h"

namespace {

constexpr uint32_t kMaxTracedCopies = 400;

uint32_t g_arDmaCallback = 0;

// Reads the environment once, at the first accepted copy, and remembers the answer; the variable's
// mere presence turns tracing on, whatever its value.
struct CopyTrace {
  bool looked = false;
  bool on = false;
  uint32_t count = 0;

  bool On() {
    if (!looked) {
      looked = true;
      on = std::getenv("BRINDLE_TRACE_IO") != nullptr;
    }
    return on;
  }
};
CopyTrace g_trace;

void WriteGuestWord(uint32_t address, uint32_t value) { (void)Memory::TryWrite32(address, value); }

}  // namespace

uint8_t* GcAramHostBase() {
  // The vector is never resized, so the pointers handed out, including the one ReadAramByte keeps,
  // stay valid.
  static std::vector<uint8_t> aram(kGcAramSize, 0);
  return aram.data();
}

void AramCopy(uint32_t type, uint32_t main, uint32_t aram, uint32_t length) {
  // Keeps the low 25 bits and adds the cached base: 0x00001000 and 0xC0001000 both become
  // 0x80001000.
  main = (main & 0x1FFFFFF) | 0x80000000;
  // Testing aram first keeps the subtraction from wrapping, and subtracting avoids an overflow in
  // aram + length. At aram 0xFFFFF0 only 0x10 bytes remain, so a length of 0x20 is refused.
  if (aram >= kGcAramSize || length > kGcAramSize - aram || !Memory::Contains(main, length)) {
    std::fprintf(stderr, "[os] [aram] bad DMA type %u main 0x%08X aram 0x%08X len 0x%X\n", type, main, aram, length);
    std::fflush(stderr);
    return;
  }
  if (g_trace.On()) {
    if (g_trace.count < kMaxTracedCopies) {
      std::fprintf(stderr, "[os] [aram] %s main 0x%08X aram 0x%08X len 0x%X\n", type == 0 ? "to-aram" : "from-aram",
                   main, aram, length);
      std::fflush(stderr);
    }
    ++g_trace.count;
  }
  // Comes after the trace, so empty copies are still logged, but no pointer is fetched and no
  // change is announced for them.
  if (length == 0) return;
  uint8_t* guest = Memory::GetPointer(main, length);
  uint8_t* host = GcAramHostBase() + aram;
  if (type == 0) {
    std::memcpy(host, guest, length);
  } else {
    std::memcpy(guest, host, length);
    OsHleInternal::NotifyGuestRamDmaWrite(main, length);
  }
}

uint32_t ARInit_Gc(uint32_t /*stack*/, uint32_t /*entries*/) {
  GcAramHostBase();
  std::fprintf(stderr, "[os] [aram] ARInit: %u MB host ARAM\n", kGcAramSize >> 20);
  std::fflush(stderr);
  return kGcAramUserBase;
}

uint32_t ARGetBaseAddress_Gc() { return kGcAramUserBase; }

uint32_t ARGetSize_Gc() { return kGcAramSize; }

uint32_t ARRegisterDMACallback_Gc(uint32_t callback) {
  const uint32_t previous = g_arDmaCallback;
  // Zero removes the callback; returning the previous one lets the caller restore it later.
  g_arDmaCallback = callback;
  return previous;
}

uint32_t ARGetDMAStatus_Gc() { return 0; }

void ARStartDMA_Gc(uint32_t type, uint32_t main, uint32_t aram, uint32_t length) {
  AramCopy(type, main, aram, length);
  // Queued after refused and empty copies too, since AramCopy returns no result.
  if (g_arDmaCallback != 0) QueueGuestCallback(g_arDmaCallback, 0, 0);
}

void ARQInit_Gc() {}

// Requests complete in the order they are posted, so the priority is neither used nor stored, and
// the word at offset 0x0C is left as it was.
void ARQPostRequest_Gc(uint32_t request, uint32_t owner, uint32_t type, uint32_t /*priority*/, uint32_t source,
                       uint32_t destination, uint32_t length, uint32_t callback) {
  WriteGuestWord(request + 0x00, 0);
  WriteGuestWord(request + 0x04, owner);
  WriteGuestWord(request + 0x08, type);
  WriteGuestWord(request + 0x10, source);
  WriteGuestWord(request + 0x14, destination);
  WriteGuestWord(request + 0x18, length);
  WriteGuestWord(request + 0x1C, callback);
  // AramCopy takes the main-memory address before the ARAM one, so source and destination swap
  // places when the data comes from ARAM.
  if (type != 0) {
    AramCopy(type, destination, source, length);
  } else {
    AramCopy(type, source, destination, length);
  }
  // Queued even when the transfer was refused, so the game never waits forever.
  if (callback != 0) QueueGuestCallback(callback, request, 0);
}

extern "C" void func_800F4EBC(CpuContext* ctx) { AbiRawCpuThunk<&ARInit_Gc>::Invoke(ctx); }
extern "C" void func_80001318(CpuContext* ctx) { AbiRawCpuThunk<&ARGetBaseAddress_Gc>::Invoke(ctx); }
extern "C" void func_8000131C(CpuContext* ctx) { AbiRawCpuThunk<&ARGetSize_Gc>::Invoke(ctx); }
extern "C" void func_80001320(CpuContext* ctx) { AbiRawCpuThunk<&ARRegisterDMACallback_Gc>::Invoke(ctx); }
extern "C" void func_80001324(CpuContext* ctx) { AbiRawCpuThunk<&ARGetDMAStatus_Gc>::Invoke(ctx); }
extern "C" void func_800F4CF0(CpuContext* ctx) { AbiRawCpuThunk<&ARStartDMA_Gc>::Invoke(ctx); }
extern "C" void func_800F5AD4(CpuContext* ctx) { AbiRawCpuThunk<&ARQInit_Gc>::Invoke(ctx); }
extern "C" void func_800F5B3C(CpuContext* ctx) { AbiRawCpuThunk<&ARQPostRequest_Gc>::Invoke(ctx); }

namespace AxDspHle {

uint8_t ReadAramByte(uint32_t address) {
  static uint8_t* const base = GcAramHostBase();
  // The mask works because the size is a power of two: 0x01000010 reads byte 0x10.
  return base[address & (kGcAramSize - 1)];
}

}  // namespace AxDspHle

// The contents of ARAM are kept; a test that needs zeroes must write them itself.
void ResetAramCallsForTesting() {
  g_arDmaCallback = 0;
  g_trace = CopyTrace{};
}
