// Hand-written translations, in the generated form, of the program's start
// routine and the routines it is built from: register set-up, hardware
// set-up, __init_data and __check_pad3.
#include <cstring>

#include "generated/samples/absent_callee.h"
#include "generated/samples/startup/startup_callees.h"
#include "generated/samples/startup/startup_functions.h"
#include "generated/translated.h"

XLAT_ABSENT_CALLEE(800BEFDC)  // the game's main routine
XLAT_ABSENT_CALLEE(80103770)  // OSInit
XLAT_ABSENT_CALLEE(80108D74)  // __init_user

namespace {

constexpr uint32_t kOSResetSystem = 0x80106AF0u;
constexpr uint32_t kOSPSInit = 0x80103EF4u;      // __OSPSInit
constexpr uint32_t kOSCacheInit = 0x80104F94u;   // __OSCacheInit
constexpr uint32_t kExit = 0x800E60DCu;
constexpr uint32_t kInitMetroTRK = 0x800E46A0u;

constexpr uint32_t kCopyTable = 0x8000556Cu;     // {source, destination, size}, size 0 ends
constexpr uint32_t kClearTable = 0x800055D8u;    // {address, size}, size 0 ends
constexpr uint32_t kPad3Buttons = 0x800030E4u;
constexpr uint32_t kResetButtons = 0x0EEFu;

}  // namespace

// __check_pad3: a reset request on pad 3 (every button of 0x0EEF held)
// resets the system. The fused lhz/andi./cmpwi leaves r0 untouched.
//
// OSResetSystem's callers store r3 only (not r4, r5, nor LR: it reads none)
// and reload only r3. r4 and r5 change on the reset path only, so the other
// path writes their incoming values back.
// guest-function: name=__check_pad3
extern "C" void func_800052C4(CpuContext* ctx) {
  uint32_t r0 = ctx->gpr[0];
  uint32_t r1 = ctx->gpr[1];
  uint32_t r3 = 0x80000000u;  // lis r3,0x8000
  uint32_t r4 = ctx->gpr[4];
  uint32_t r5 = ctx->gpr[5];
  const uint32_t xer = ctx->xer;
  const uint32_t buttons = Xlat::Load16(kPad3Buttons) & kResetButtons;
  const uint32_t cr0 = Xlat::CompareSigned(buttons, kResetButtons, xer);
  uint32_t lr = ctx->lr;
  if (buttons == kResetButtons) {
    Xlat::Store32(r1 - 8, r1);
    r1 -= 8;
    r0 = lr;
    Xlat::Store32(r1 + 12, r0);
    r3 = 0;
    r4 = 0;
    r5 = 0;
    ctx->gpr[1] = r1;
    ctx->gpr[3] = r3;
    InvokeDirectCpu<kOSResetSystem>(ctx);
    r3 = ctx->gpr[3];
    r0 = Xlat::Load32(r1 + 12);
    r1 += 8;
    lr = r0;
  }
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->cr = Xlat::WithCrField(ctx->cr, 0, cr0);
  ctx->lr = lr;
}

// Register set-up: the stack pointer and the two small-data bases, ordinary
// registers written back like any other (r1 and r2 as one 8-byte store).
// guest-function: unnamed
extern "C" void func_8000543C(CpuContext* ctx) {
  const uint64_t r1r2 = (uint64_t{0x80279780u} << 32) | 0x8027CBB8u;  // slots in host order
  std::memcpy(&ctx->gpr[1], &r1r2, sizeof r1r2);
  ctx->gpr[13] = 0x80278280u;
}

// Hardware set-up: floating point on (MSR[FP] set in place), then the paired
// single and cache set-up. LR waits in r31 across the calls, which read none.
// guest-function: unnamed
extern "C" void func_80005518(CpuContext* ctx) {
  const uint32_t r0 = ctx->msr | 0x2000u;  // mfmsr r0 ; ori r0,r0,0x2000 ; mtmsr r0
  ctx->msr = r0;
  const uint32_t r31 = ctx->lr;  // mflr r31
  ctx->gpr[0] = r0;
  ctx->gpr[31] = r31;
  InvokeDirectCpu<kOSPSInit>(ctx);
  InvokeDirectCpu<kOSCacheInit>(ctx);
  ctx->lr = r31;  // mtlr r31 ; blr
}

// __init_data: copies every entry of the copy table whose source and
// destination differ and flushes the copy from the caches (__flush_cache
// inlined); then clears every entry of the clear table (memset inlined, which
// calls __fill_mem).
//
// Frame of 32 bytes: LR at +36, r29..r31 at +20..+28. memcpy and __fill_mem
// read none of r29..r31 nor LR, except that the inlined memset reads LR, so
// its call of __fill_mem carries that literal (0x800054F4).
// guest-function: name=__init_data
extern "C" void func_80005458(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 32, r1);
  r1 -= 32;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 36, r0);
  Xlat::Store32(r1 + 20, ctx->gpr[29]);
  Xlat::Store32(r1 + 24, ctx->gpr[30]);
  Xlat::Store32(r1 + 28, ctx->gpr[31]);
  uint32_t r3 = ctx->gpr[3];
  uint32_t r4 = ctx->gpr[4];
  uint32_t r5 = ctx->gpr[5];
  uint32_t r6 = ctx->gpr[6];
  uint32_t cr = ctx->cr;
  uint32_t xer = ctx->xer;
  uint32_t r29 = ctx->gpr[29];
  uint32_t r30;
  uint32_t r31 = kCopyTable;

  for (;; r31 += 12) {
    r30 = Xlat::Load32(r31 + 8);
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(r30, 0, xer));
    if (r30 == 0) break;
    r4 = Xlat::Load32(r31);
    r29 = Xlat::Load32(r31 + 4);
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(r29, r4, xer));
    if (r29 == r4) continue;
    r3 = r29;
    r5 = r30;
    ctx->gpr[0] = r0;
    ctx->gpr[1] = r1;
    ctx->gpr[3] = r3;
    ctx->gpr[4] = r4;
    ctx->gpr[5] = r5;
    ctx->cr = cr;
    ctx->xer = xer;
    func_80005274(ctx);  // memcpy
    r0 = ctx->gpr[0];
    cr = ctx->cr;
    xer = ctx->xer;
    // __flush_cache(r29, r30), inlined: only its register results remain.
    r5 = r29 & 0xFFFFFFF1u;
    r3 = r29 - r5;
    r4 = r30 + r3;
    do {
      r5 = Xlat::AddCarrying(r5, 8, xer);
      r4 = Xlat::AddCarrying(r4, 0xFFFFFFF8u, xer);
    } while (static_cast<int32_t>(r4) >= 0);
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareSigned(r4, 0, xer));
    r6 = ctx->gpr[6];
  }

  for (r31 = kClearTable;; r31 += 8) {
    r5 = Xlat::Load32(r31 + 4);
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(r5, 0, xer));
    if (r5 == 0) break;
    r3 = Xlat::Load32(r31);
    r4 = 0;
    // memset(r3, 0, r5), inlined: its frame, its LR save, its r31 save.
    Xlat::Store32(r1 - 16, r1);
    r1 -= 16;
    r0 = 0x800054F4u;
    Xlat::Store32(r1 + 20, r0);
    Xlat::Store32(r1 + 12, r31);
    r31 = r3;
    ctx->gpr[0] = r0;
    ctx->gpr[1] = r1;
    ctx->gpr[3] = r3;
    ctx->gpr[4] = r4;
    ctx->gpr[5] = r5;
    ctx->cr = cr;
    ctx->xer = xer;
    ctx->lr = 0x800054F4u;
    func_800051BC(ctx);  // __fill_mem
    r3 = r31;
    r0 = Xlat::Load32(r1 + 20);
    r31 = Xlat::Load32(r1 + 12);
    r1 += 16;
    r4 = ctx->gpr[4];
    r5 = ctx->gpr[5];
    r6 = ctx->gpr[6];
    cr = ctx->cr;
    xer = ctx->xer;
  }

  r29 = Xlat::Load32(r1 + 20);
  r30 = Xlat::Load32(r1 + 24);
  r31 = Xlat::Load32(r1 + 28);
  r0 = Xlat::Load32(r1 + 36);
  r1 += 32;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->gpr[6] = r6;
  ctx->gpr[29] = r29;
  ctx->gpr[30] = r30;
  ctx->gpr[31] = r31;
  ctx->cr = cr;
  ctx->xer = xer;
  ctx->lr = r0;
}

// The start routine. Runs once, on the persistent register file, when the
// game's entry point calls it. The register set-up, the hardware set-up and
// __check_pad3 are inlined; each keeps the LR literal of its own bl.
// guest-function: unnamed
extern "C" void func_80005304(CpuContext* ctx) {
  // 0x8000543C
  uint32_t r1 = 0x8027CBB8u;
  const uint32_t r2 = 0x80279780u;
  const uint32_t r13 = 0x80278280u;
  // 0x80005518 (LR 0x8000530C)
  uint32_t r0 = ctx->msr | 0x2000u;
  ctx->msr = r0;
  uint32_t r31 = 0x8000530Cu;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[2] = r2;
  ctx->gpr[13] = r13;
  ctx->gpr[31] = r31;
  InvokeDirectCpu<kOSPSInit>(ctx);
  InvokeDirectCpu<kOSCacheInit>(ctx);
  r0 = ctx->gpr[0];

  // The outermost frame: back chain and LR word both 0xFFFFFFFF.
  r0 = 0xFFFFFFFFu;
  Xlat::Store32(r1 - 8, r1);
  r1 -= 8;
  Xlat::Store32(r1 + 4, r0);
  Xlat::Store32(r1, r0);

  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = 0x80005320u;
  func_80005458(ctx);  // __init_data

  r0 = 0;
  Xlat::Store32(0x80000044u, r0);  // the vector mask

  // The debugger, when the boot information asks for it.
  uint32_t r6 = Xlat::Load32(0x800000F4u);  // BI2
  uint32_t r5 = ctx->gpr[5];
  uint32_t r7 = ctx->gpr[7];
  bool askDebugger = true;
  if (r6 != 0) {
    r7 = Xlat::Load32(r6 + 12);
  } else {
    r5 = Xlat::Load32(0x80000034u);
    if (r5 == 0) {
      askDebugger = false;
    } else {
      r7 = Xlat::Load32(0x800030E8u);
    }
  }
  if (askDebugger && (r7 == 2 || r7 == 3)) {
    r5 = r7 == 2 ? 0 : 1;
    r6 = kInitMetroTRK;
    ctx->gpr[0] = r0;
    ctx->gpr[5] = r5;
    ctx->gpr[6] = r6;
    ctx->gpr[7] = r7;
    Xlat::CallThroughLr(ctx, r6, 0x80005394u);  // mtlr r6 ; blrl
    r0 = ctx->gpr[0];
    r1 = ctx->gpr[1];
    r5 = ctx->gpr[5];
    r7 = ctx->gpr[7];
  }

  // Arguments from the boot information's argument block.
  uint32_t r14 = 0;
  uint32_t r15 = 0;
  r6 = Xlat::Load32(0x800000F4u);
  if (r6 != 0) {
    r5 = Xlat::Load32(r6 + 8);
    if (r5 != 0) {
      r5 += r6;  // the block
      r14 = Xlat::Load32(r5);
      if (r14 != 0) {
        for (uint32_t i = 1; i <= r14; ++i) {
          r7 = Xlat::Load32(r5 + 4 * i) + r6;
          Xlat::StoreTested32(r5 + 4 * i, r7);
        }
        r15 = r5 + 4;
        r0 = r15 & ~31u;
        Xlat::Store32(0x80000034u, r0);
      }
    }
  }

  // The debugger interface.
  uint32_t r3 = 0x80000040u;
  Xlat::StoreTested32(r13 - 0x7038, r3);
  r0 = 0x000F8CF8u;
  Xlat::Store32(0x80000048u, r0);
  r0 = 1;
  Xlat::StoreTested32(r13 - 0x7034, r0);

  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = r3;
  ctx->gpr[5] = r5;
  ctx->gpr[6] = r6;
  ctx->gpr[7] = r7;
  ctx->gpr[14] = r14;
  ctx->gpr[15] = r15;
  ctx->lr = 0x80005404u;
  func_80103770(ctx);  // OSInit

  // __check_pad3, inlined (LR 0x80005428), when the boot information says so.
  const uint32_t boot = Xlat::Load16(0x800030E6u);
  if ((boot & 0x8000u) == 0 || (boot & 0x7FFFu) == 1) {
    if ((Xlat::Load16(kPad3Buttons) & kResetButtons) == kResetButtons) {
      ctx->gpr[3] = 0;
      ctx->gpr[4] = 0;
      ctx->gpr[5] = 0;
      InvokeDirectCpu<kOSResetSystem>(ctx);
    }
  }

  ctx->lr = 0x8000542Cu;
  func_80108D74(ctx);  // __init_user

  r14 = ctx->gpr[14];
  r15 = ctx->gpr[15];
  ctx->gpr[3] = r14;
  ctx->gpr[4] = r15;
  ctx->lr = 0x80005438u;
  func_800BEFDC(ctx);  // main(argc, argv)

  InvokeDirectCpu<kExit>(ctx);  // exit(main's r3)
}
