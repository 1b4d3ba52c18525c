// The stubs that titles of the framework bind and this game does not.
#include <algorithm>
#include <chrono>
#include <cinttypes>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/host_clock.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/guest_fiber_log.h"
#include "runtime/os/hardware_stubs.h"
#include "runtime/os/interrupts.h"
#include "runtime/os/replacement_support.h"
#include "runtime/os/stub_log.h"

namespace {
using namespace OsHleInternal;
using Fiber::detail::LogOs;

constexpr uint32_t kTvFormatPal = 1;
constexpr uint32_t kMaxDelayMs = 10;
constexpr uint8_t kBluetoothDeviceUp = 5;

// The state manager's words, below the small-data base.
constexpr uint32_t kStmInitializedOffset = 0x735C;
// These offsets are subtracted from r13, not added.
constexpr uint32_t kStmStateAOffset = 0x7358;
constexpr uint32_t kStmStateBOffset = 0x7354;
constexpr uint32_t kStmStateA = 0x00535401;
constexpr uint32_t kStmStateB = 0x00535402;

// The power callback word, its set-once flag, and the SDK's default handler.
constexpr uint32_t kPowerCallbackOffset = 0x7348;
constexpr uint32_t kPowerCallbackSetOffset = 0x7350;
constexpr uint32_t kDefaultPowerCallback = 0x80276544;
}  // namespace

// Returns the encoding in force before the call, in r3. Only 0 and 1 are accepted: with 0 stored,
// asking for 1 returns 0 and stores 1; asking for 2 after that returns 1 and changes nothing.
void OSSetFontEncode_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  const uint32_t wanted = ctx->gpr[3];
  uint32_t old = g_fontEncoding.load();
  if (wanted <= 1) old = g_fontEncoding.exchange(wanted);
  ctx->gpr[3] = old;
}

void OSInitFont_HLE(CpuContext* ctx) {
  if (StubLogTurn(StubLog::kInitFont, 1)) {
    LogOs("OSInitFont: no console ROM font available; reporting failure (RomFont stays unloaded)");
  }
  // 0 in r3 tells the guest that no font was loaded.
  OrPersistent(ctx)->gpr[3] = 0;
}

void HLE_VIGetTvFormat(CpuContext* ctx) {
  LogOs("HLE_VIGetTvFormat called: returning VI_PAL (1)");
  OrPersistent(ctx)->gpr[3] = kTvFormatPal;
}

void PPCMfwpar(CpuContext*) { LogOs("PPCMfwpar called (stubbed) - Move From Write Pipe Address Register"); }
void PPCMthid4(CpuContext*) { LogOs("PPCMthid4 called (stubbed) - Move To HID4"); }

void GKI_delay_HLE(CpuContext* ctx) {
  // A null register file or a delay of 0 still waits 1 ms, and long delays are cut: 25 becomes 10.
  const uint32_t ms = ctx == nullptr || ctx->gpr[3] == 0 ? 1 : std::min(ctx->gpr[3], kMaxDelayMs);
  HostClock::SleepUntil(HostClock::Now() + std::chrono::milliseconds(ms));
}

void BTM_IsDeviceUp_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  ctx->gpr[3] = 1;
  // The state byte is written as well as r3, so guest code that reads the byte directly after this
  // call sees the device up too.
  Memory::Write8(kBluetoothStateByte, kBluetoothDeviceUp);
}

void __OSInitSTM_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  LogOs("__OSInitSTM_HLE called: initializing STM state");
  // Uses the caller's r13 as it stands, so it must already hold the small-data base.
  const uint32_t r13 = ctx->gpr[13];
  Memory::Write32(r13 - kStmInitializedOffset, 1);
  Memory::Write32(r13 - kStmStateAOffset, kStmStateA);
  Memory::Write32(r13 - kStmStateBOffset, kStmStateB);
  ctx->gpr[3] = 1;
}

void OSSetPowerCallback(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  const uint32_t wanted = ctx->gpr[3];
  LogOs("OSSetPowerCallback called: newCB=0x%" PRIx32, wanted);
  // Guest interrupts stay off until the old callback is read and the new one stored, so no handler
  // runs between the two.
  const uint32_t level = DisableInterrupts();
  const uint32_t word = ctx->gpr[13] - kPowerCallbackOffset;
  const uint32_t setFlag = ctx->gpr[13] - kPowerCallbackSetOffset;
  // Stays the default when the word is unmapped, which makes the call return 0 below.
  uint32_t old = kDefaultPowerCallback;
  // Where the words are not mapped there is nothing to keep: the default stands.
  if (Memory::Contains(word, 4)) {
    old = Memory::Read32(word);
    // A null callback puts the default handler back, so the stored word is never set to 0 here.
    Memory::Write32(word, wanted != 0 ? wanted : kDefaultPowerCallback);
  }
  // Written only while it is 0, so a later call leaves the flag as it is.
  if (Memory::Contains(setFlag, 4) && Memory::Read32(setFlag) == 0) Memory::Write32(setFlag, 1);
  RestoreInterrupts(level);
  // The default handler is hidden from the caller. With the default stored, setting A returns 0;
  // setting 0 after that returns A and stores the default again.
  ctx->gpr[3] = old == kDefaultPowerCallback ? 0 : old;
}
