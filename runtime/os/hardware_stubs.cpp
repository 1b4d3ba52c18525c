/*
 * Stands in for guest functions that would touch hardware by setting the result register, logging,
 * or simply returning. Arguments and results travel in the CpuContext registers; handlers that use
 * the passed context first resolve it through OrPersistent, while others ignore it. StubLogTurn
 * keeps the frequently called stubs from flooding the log, and only the logging is limited:
 * register and memory effects happen on each call. The exception in control flow is PPCMtdec,
 * which hands over to the alarm queue. The func_ slots at the end connect guest addresses to these
 * handlers.
 */
#include "runtime/os/hardware_stubs.h"

#include <cinttypes>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/alarms.h"
#include "runtime/os/guest_fiber_log.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/os/hardware_stubs_testing.h"
#include "runtime/os/replacement_support.h"
#include "runtime/os/stub_log.h"

namespace OsHleInternal {
std::atomic<uint32_t> g_fontEncoding{0};

namespace {
// One counter per StubLog value, indexed by the enum, so kCount must stay greater than every value
// passed to StubLogTurn. Static storage starts them all at zero.
std::atomic<uint32_t> g_stubLogCalls[static_cast<uint32_t>(StubLog::kCount)];
}  // namespace

bool StubLogTurn(StubLog stub, uint32_t limit) {
  std::atomic<uint32_t>& calls = g_stubLogCalls[static_cast<uint32_t>(stub)];
  // Returning early once the limit is reached stops the counter from growing, so it cannot wrap
  // around and start the log lines again.
  if (calls.load(std::memory_order_relaxed) >= limit) return false;
  // The value before the increment decides the turn. With limit 1, two callers may both load 0
  // above, but fetch_add gives them 0 and 1, so only one logs. Relaxed order is enough because no
  // other data depends on the counter.
  return calls.fetch_add(1, std::memory_order_relaxed) < limit;
}
}  // namespace OsHleInternal

namespace {
using namespace GuestOs;
using namespace OsHleInternal;
using Fiber::detail::LogOs;

constexpr uint32_t kOnce = 1;
constexpr uint32_t kMtdecLoggedCalls = 4;
constexpr uint32_t kMthid2LoggedCalls = 4;
// Shared as a limit by EXISelect and EXIDeselect, but each counts on its own, so up to ten lines
// appear for each. The transfer limit below is shared in the same way by EXIImm, EXIDma, EXISync
// and EXIUnlock.
constexpr uint32_t kExiSelectLoggedCalls = 10;
constexpr uint32_t kExiTransferLoggedCalls = 5;

constexpr uint32_t kMem2Of64MiB = 0x04000000;
constexpr uint32_t kConsoleTypeRetail64MiB = 0x00000012;
constexpr uint32_t kConsoleTypeDefault = 0x10000012;

constexpr uint32_t kSjis = 1;
constexpr int kAlarmsPerDecrementerWrite = 32;

// For log lines only: a register holding 0xFFFFFFFF is shown as channel -1 instead of 4294967295.
int32_t Signed(uint32_t value) { return static_cast<int32_t>(value); }

// The first byte of a two-byte Shift-JIS character.
bool IsSjisLeadByte(uint8_t byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }
}  // namespace

void OSGetFontEncode_HLE(CpuContext* ctx) {
  if (StubLogTurn(StubLog::kGetFontEncode, kOnce)) {
    LogOs("OSGetFontEncode: reporting the configured encoding (no VI DTV register read)");
  }
  // Read afresh on each call, so a changed encoding is reported even though the log line appears
  // only once.
  OrPersistent(ctx)->gpr[3] = g_fontEncoding.load();
}

void OSLoadFont_HLE(CpuContext* ctx) {
  if (StubLogTurn(StubLog::kLoadFont, kOnce)) LogOs("OSLoadFont: no console ROM font available; reporting failure");
  OrPersistent(ctx)->gpr[3] = 0;
}

// No glyph is drawn: the width is 0 and the string moves on by one character.
void OSGetFontTexel_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  if (StubLogTurn(StubLog::kGetFontTexel, kOnce)) LogOs("OSGetFontTexel: no console ROM font; characters are skipped");
  const uint32_t string = ctx->gpr[3];
  // The width is stored before the string is read, so the caller gets 0 even for an empty string.
  // A null pointer means the caller wants no width.
  if (const uint32_t widthOut = ctx->gpr[7]; widthOut != 0) Memory::Write32(widthOut, 0);
  const uint8_t first = Memory::Read8(string);
  // At the terminator r3 keeps pointing to it, so a caller stepping through the text does not run
  // past its end.
  if (first == 0) return;
  // The same byte can count differently: 0x82 moves the string on by 2 under Shift-JIS, but by 1
  // under any other encoding. IsSjisLeadByte alone is not enough, because those byte values are
  // also ordinary single characters elsewhere.
  const bool twoBytes = g_fontEncoding.load() == kSjis && IsSjisLeadByte(first);
  ctx->gpr[3] = string + (twoBytes ? 2 : 1);
}

// Leaves the context alone, so r3 still holds what the caller put there. This line has no limit
// and appears on each call.
void SIInit(CpuContext*) { LogOs("SIInit called: skipping MMIO register setup and controller detection"); }

void HLE_SISetSamplingRate(CpuContext* ctx) {
  LogOs("HLE_SISetSamplingRate called: msec=%" PRIu32 ": Stubbed success.", OrPersistent(ctx)->gpr[3]);
}

void OS____InitMemoryProtection(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  LogOs("OS____InitMemoryProtection called (stubbed): r3=0x%" PRIx32, ctx->gpr[3]);
  ctx->gpr[3] = 0;
}

// The start-up seeds the physical MEM2 size (128 MiB with the default regions).
void OS__GetConsoleType(CpuContext* ctx) {
  const uint32_t mem2 = Memory::Read32(kPhysicalMem2Size);
  // Only an exact 64 MiB selects the retail value. A size of 0x08000000, which is 128 MiB, gives
  // 0x10000012, as does any other value found there.
  const uint32_t type = mem2 == kMem2Of64MiB ? kConsoleTypeRetail64MiB : kConsoleTypeDefault;
  if (StubLogTurn(StubLog::kGetConsoleType, kOnce)) {
    // Shifting by 20 turns bytes into MiB: 0x04000000 is logged as 64.
    LogOs("OSGetConsoleType: MEM2=%" PRIu32 " MB, returning 0x%" PRIx32, mem2 >> 20, type);
  }
  OrPersistent(ctx)->gpr[3] = type;
}

void OSGetResetCode(CpuContext* ctx) {
  if (StubLogTurn(StubLog::kGetResetCode, kOnce)) LogOs("OSGetResetCode called: returning 0 (Cold Boot)");
  OrPersistent(ctx)->gpr[3] = 0;
}

// This one and the three after it neither read nor change a register. A guest caller that expects
// a value from PPCMfhid0 therefore sees whatever r3 held before the call.
void OS____PSInit(CpuContext*) { LogOs("OS____PSInit called (stubbed)"); }
void __init_hardware(CpuContext*) { LogOs("__init_hardware called (stubbed)"); }
void PPCMfhid0(CpuContext*) { LogOs("PPCMfhid0 called (stubbed) - Move From HID0"); }
void PPCMthid0(CpuContext*) { LogOs("PPCMthid0 called (stubbed) - Move To HID0"); }

// The game programs the decrementer whenever an alarm becomes the head of
// its queue; with no decrementer to fire, that is the moment to run due ones.
void PPCMtdec(CpuContext*) {
  if (StubLogTurn(StubLog::kMtdec, kMtdecLoggedCalls)) LogOs("PPCMtdec called (stubbed) - Move To Decrementer");
  // The parameter is ignored on purpose: alarms run on the context that is current for the
  // process, which need not be the one passed in.
  CpuContext* current = OrPersistent(g_currentCpuContext);
  // Must come before the queue is processed. PowerPC code reaches its small data through r13, so
  // guest handlers started from there would read the wrong addresses with a stale base.
  EnsureSda1Base(current);
  ProcessAlarmQueue(current, kAlarmsPerDecrementerWrite);
}

// Has no effect and writes no log line, as does PPCMtwpar further down; the other empty register
// stubs at least report the call.
void PPCSync(CpuContext*) {}
void PPCMtmmcr0(CpuContext*) { LogOs("PPCMtmmcr0 called (stubbed) - Move To MMCR0"); }
void PPCMtmmcr1(CpuContext*) { LogOs("PPCMtmmcr1 called (stubbed) - Move To MMCR1"); }
void PPCMtpmc1(CpuContext*) { LogOs("PPCMtpmc1 called (stubbed) - Move To PMC1"); }
void PPCMtpmc2(CpuContext*) { LogOs("PPCMtpmc2 called (stubbed) - Move To PMC2"); }
void PPCMtpmc3(CpuContext*) { LogOs("PPCMtpmc3 called (stubbed) - Move To PMC3"); }
void PPCMtpmc4(CpuContext*) { LogOs("PPCMtpmc4 called (stubbed) - Move To PMC4"); }

void PPCMthid2(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  const uint32_t value = ctx->gpr[3];
  if (StubLogTurn(StubLog::kMthid2, kMthid2LoggedCalls)) LogOs("PPCMthid2 set HID2=0x%" PRIx32, value);
  // Unlike the HID0 stubs, this one keeps the value, so code that looks at ctx->hid2 sees the
  // latest write. The store is outside the log limit and happens on each call.
  ctx->hid2 = value;
}

void PPCMtwpar(CpuContext*) {}
void PPCDisableSpeculation(CpuContext*) { LogOs("PPCDisableSpeculation called (stubbed)"); }

void EXIInit(CpuContext* ctx) {
  LogOs("EXIInit called: skipping MMIO register setup");
  OrPersistent(ctx)->gpr[3] = 0;
}

void EXISelect(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  // r3 carries the channel in and the result out, so the log line has to read it before the 1 is
  // written. The other EXI handlers that log a channel depend on the same order, or copy the
  // register first.
  if (StubLogTurn(StubLog::kExiSelect, kExiSelectLoggedCalls)) {
    LogOs("EXISelect called: channel=%" PRId32 " device=%" PRIu32 " freq=%" PRIu32 " (stubbed success)",
          Signed(ctx->gpr[3]), ctx->gpr[4], ctx->gpr[5]);
  }
  ctx->gpr[3] = 1;
}

void EXIDeselect(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  if (StubLogTurn(StubLog::kExiDeselect, kExiSelectLoggedCalls)) {
    LogOs("EXIDeselect called: channel=%" PRId32 " (stubbed success)", Signed(ctx->gpr[3]));
  }
  ctx->gpr[3] = 1;
}

void SetExiInterruptMask(CpuContext*) {}

void EXIImm(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  const uint32_t channel = ctx->gpr[3];
  const uint32_t buffer = ctx->gpr[4];
  const uint32_t length = ctx->gpr[5];
  const uint32_t type = ctx->gpr[6];
  // A read hands back what an absent device answers: zeros.
  if ((type == 0 || type == 2) && length != 0) {
    for (uint32_t n = 0; n < length; ++n) {
      try {
        // Writing byte by byte keeps the part before a fault: if the third of four bytes is
        // unmapped, the first two are zeroed and the loop ends at n = 2.
        Memory::Write8(buffer + n, 0);
      } catch (const Memory::AccessViolation&) {
        // Logs the start of the buffer, not the byte that faulted, and is not subject to the call
        // limit. The exception ends here, so the call still reports success in r3.
        LogOs("EXIImm: Failed to write to guest buffer 0x%" PRIx32, buffer);
        break;
      }
    }
  }
  if (StubLogTurn(StubLog::kExiImm, kExiTransferLoggedCalls)) {
    LogOs("EXIImm called: chan=%" PRId32 " len=%" PRId32 " type=%" PRIu32 " (stubbed success)", Signed(channel),
          Signed(length), type);
  }
  ctx->gpr[3] = 1;
}

void EXIDma(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  if (StubLogTurn(StubLog::kExiDma, kExiTransferLoggedCalls)) {
    LogOs("EXIDma called: chan=%" PRId32 " len=%" PRId32 " (stubbed success)", Signed(ctx->gpr[3]),
          Signed(ctx->gpr[5]));
  }
  // Success is reported at once with no transfer left pending, which is why EXISync has nothing to
  // wait for and can answer 1 immediately.
  ctx->gpr[3] = 1;
}

void EXISync(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  if (StubLogTurn(StubLog::kExiSync, kExiTransferLoggedCalls)) {
    LogOs("EXISync called: chan=%" PRId32 " (stubbed success)", Signed(ctx->gpr[3]));
  }
  ctx->gpr[3] = 1;
}

void EXIUnlock(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  if (StubLogTurn(StubLog::kExiUnlock, kExiTransferLoggedCalls)) {
    LogOs("EXIUnlock called: chan=%" PRId32 " (stubbed success)", Signed(ctx->gpr[3]));
  }
  ctx->gpr[3] = 1;
}

// The counters last as long as the process, so without this a test expecting a log line would
// depend on which tests ran before it and used up the limit.
void ResetHardwareStubsForTesting() {
  for (std::atomic<uint32_t>& calls : g_stubLogCalls) calls.store(0);
  g_fontEncoding.store(0);
}

extern "C" {
// Each slot passes its context on unchanged, null included; resolving null is left to the handler.
// Adding a handler that reads registers therefore means calling OrPersistent inside it, not here.
void func_80105B7C(CpuContext* ctx) { OSGetFontEncode_HLE(ctx); }
void func_80001358(CpuContext* ctx) { OSLoadFont_HLE(ctx); }
void func_8000135C(CpuContext* ctx) { OSGetFontTexel_HLE(ctx); }
void func_801096FC(CpuContext* ctx) { SIInit(ctx); }
void func_8010A4E8(CpuContext* ctx) { HLE_SISetSamplingRate(ctx); }
void func_80106618(CpuContext* ctx) { OS____InitMemoryProtection(ctx); }
void func_801035E4(CpuContext* ctx) { OS__GetConsoleType(ctx); }
void func_80106D68(CpuContext* ctx) { OSGetResetCode(ctx); }
void func_80103EF4(CpuContext* ctx) { OS____PSInit(ctx); }
void func_8000137C(CpuContext* ctx) { __init_hardware(ctx); }
void func_800F8BF0(CpuContext* ctx) { PPCMfhid0(ctx); }
void func_800F8BF8(CpuContext* ctx) { PPCMthid0(ctx); }
void func_800F8C10(CpuContext* ctx) { PPCMtdec(ctx); }
void func_800F8C18(CpuContext* ctx) { PPCSync(ctx); }
void func_8000138C(CpuContext* ctx) { PPCMtmmcr0(ctx); }
void func_80001390(CpuContext* ctx) { PPCMtmmcr1(ctx); }
void func_80001394(CpuContext* ctx) { PPCMtpmc1(ctx); }
void func_80001398(CpuContext* ctx) { PPCMtpmc2(ctx); }
void func_800F8C3C(CpuContext* ctx) { PPCMtpmc3(ctx); }
void func_8000139C(CpuContext* ctx) { PPCMtpmc4(ctx); }
void func_800013A0(CpuContext* ctx) { PPCMthid2(ctx); }
void func_800F8C50(CpuContext* ctx) { PPCMtwpar(ctx); }
void func_800F8C58(CpuContext* ctx) { PPCDisableSpeculation(ctx); }
void func_800FAB58(CpuContext* ctx) { EXIInit(ctx); }
void func_800FA56C(CpuContext* ctx) { EXISelect(ctx); }
void func_800FA698(CpuContext* ctx) { EXIDeselect(ctx); }
void func_800F9924(CpuContext* ctx) { SetExiInterruptMask(ctx); }
void func_800F9A18(CpuContext* ctx) { EXIImm(ctx); }
void func_800F9D14(CpuContext* ctx) { EXIDma(ctx); }
void func_800F9E00(CpuContext* ctx) { EXISync(ctx); }
void func_800FAD60(CpuContext* ctx) { EXIUnlock(ctx); }
}
