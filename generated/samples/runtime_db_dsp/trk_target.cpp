// Hand-written translation, in the generated form, of the debugger nub's
// target routines: trap stubs, target set-up, address translation and the
// save and restore of the special registers the nub reports.
#include <cstdint>

#include "generated/samples/runtime_db_dsp/runtime_db_dsp.h"
#include "generated/translated.h"

namespace {

using namespace RuntimeDbDsp;

// The extended block from kNubExtendedBlock: word offsets and the SPRs held
// there. Segment registers (16 words from +0) are not modelled and save as 0.
struct ExtendedSlot {
  uint32_t offset;
  uint32_t spr;
};
constexpr uint32_t kTbl = 0x40;
constexpr uint32_t kTbu = 0x44;
constexpr uint32_t kHid0 = 0x48;
constexpr uint32_t kHid1 = 0x4C;
constexpr uint32_t kSrr1 = 0x50;
constexpr uint32_t kGqrs = 0x154;
constexpr uint32_t kHid2 = 0x174;
constexpr uint32_t kExtendedSpan = 0x184;

// Registers read and written through PPC_ReadSpr/PPC_WriteSpr, in block order.
constexpr ExtendedSlot kSprSlots[] = {
    {0x54, 287},                                                  // PVR
    {0x58, 528},  {0x5C, 529},  {0x60, 530},  {0x64, 531},        // IBAT0-1
    {0x68, 532},  {0x6C, 533},  {0x70, 534},  {0x74, 535},        // IBAT2-3
    {0x78, 536},  {0x7C, 537},  {0x80, 538},  {0x84, 539},        // DBAT0-1
    {0x88, 540},  {0x8C, 541},  {0x90, 542},  {0x94, 543},        // DBAT2-3
    {0xB4, 25},                                                   // SDR1
    {0xB8, 19},   {0xBC, 18},                                     // DAR, DSISR
    {0xC0, 272},  {0xC4, 273},  {0xC8, 274},  {0xCC, 275},        // SPRG0-3
    {0xD4, 1010}, {0xD8, 282},  {0xDC, 1013},                     // IABR, EAR, DABR
    {0xE0, 952},  {0xE4, 956},  {0xE8, 953},  {0xEC, 954},        // MMCR0, MMCR1, PMC1, PMC2
    {0xF0, 957},  {0xF4, 958},  {0xF8, 955},                      // PMC3, PMC4, SIA
    {0xFC, 1020}, {0x100, 1021}, {0x104, 1022}, {0x108, 1019},    // THRM1-3, ICTC
    {0x10C, 1017},                                                // L2CR
    {0x178, 921}, {0x17C, 922}, {0x180, 923},                     // WPAR, DMAU, DMAL
};
static_assert(sizeof(kSprSlots) / sizeof(kSprSlots[0]) == 42);

}  // namespace

// Four stubs that trap unconditionally.
// guest-function: unnamed
extern "C" void func_800E4680(CpuContext* ctx) { PpcTwInline(31, ctx->gpr[0], 0); }
// guest-function: unnamed
extern "C" void func_800E4688(CpuContext* ctx) { PpcTwInline(31, ctx->gpr[0], 0); }
// guest-function: unnamed
extern "C" void func_800E4690(CpuContext* ctx) { PpcTwInline(31, ctx->gpr[0], 0); }
// guest-function: unnamed
extern "C" void func_800E4698(CpuContext* ctx) { PpcTwInline(31, ctx->gpr[0], 0); }

// InitMetroTRK: the nub's entry. Saves the caller's registers into the
// processor-state block, masks external interrupts, records the special
// registers, switches to the nub's stack, sets up the communication table and
// (unless that reports the nub unavailable) runs TRK_main.
// guest-function: name=InitMetroTRK
extern "C" void func_800E46A0(CpuContext* ctx) {
  constexpr uint32_t b = kNubStateBlock;
  constexpr uint32_t kLrSlot = b + 0x80;
  constexpr uint32_t kCrSlot = b + 0x88;
  // stmw r0 through a constant base: neighbouring words as 8-byte stores.
  for (uint32_t n = 0; n < 32; n += 2) Xlat::Store64(b + 4 * n, (uint64_t{ctx->gpr[n]} << 32) | ctx->gpr[n + 1]);
  Xlat::Store64(kLrSlot, (uint64_t{ctx->lr} << 32) | ctx->lr);
  Xlat::Store32(kCrSlot, PpcMfcrInline(ctx));
  const uint32_t msr = PpcMfmsrInline(ctx);
  PpcMtmsrInline(ctx, msr & ~0x8000u);
  ctx->srr1 = msr;
  func_800E47E0(ctx);  // TRKSaveExtended1Block

  // The register block read back as one group.
  const Xlat::AccessGroup block = Xlat::AccessGroup::ForLoads(b, 128);
  for (uint32_t n = 0; n < 32; n += 2) {
    const uint64_t pair = block.LoadWordPair(4 * n);
    ctx->gpr[n] = static_cast<uint32_t>(pair >> 32);
    ctx->gpr[n + 1] = static_cast<uint32_t>(pair);
  }
  PPC_WriteSpr(1010, 0);  // IABR
  PPC_WriteSpr(1013, 0);  // DABR
  ctx->gpr[1] = 0x8027DBB8u;
  ctx->lr = 0x800E4718u;
  InvokeDirectCpu<0x800E4F10>(ctx);  // InitMetroTRKCommTable
  if (ctx->gpr[3] == 1) {
    // No debugger interface: back to the caller on its own stack.
    ctx->cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareSigned(1, 1, ctx->xer));
    const uint32_t savedLr = Xlat::Load32(kLrSlot);
    ctx->gpr[0] = savedLr;
    ctx->lr = savedLr;
    ctx->gpr[1] = Xlat::Load32(b + 4);
    return;
  }
  ctx->cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareSigned(ctx->gpr[3], 1, ctx->xer));
  InvokeDirectCpu<0x800E4B58>(ctx);  // TRK_main (a tail branch: call, then return)
}

// TRKInitializeTarget: returns 0.
// guest-function: name=TRKInitializeTarget
extern "C" void func_800E4734(CpuContext* ctx) {
  Xlat::Store32(kNubTargetStopped, 1);
  Xlat::Store32(kNubSavedMsr, PpcMfmsrInline(ctx));
  Xlat::Store32(kNubLockedCacheBase, 0xE0000000u);
  ctx->gpr[0] = 0xE0000000u;
  ctx->gpr[3] = 0;
}

// TRKTargetTranslate: r3 = address as the debugger gives it.
// guest-function: name=TRKTargetTranslate
extern "C" void func_800E4780(CpuContext* ctx) {
  uint32_t r3 = ctx->gpr[3];
  const uint32_t xer = ctx->xer;
  const uint32_t base = Xlat::Load32(kNubLockedCacheBase);
  uint32_t cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareUnsigned(r3, base, xer));
  bool keep = false;
  if (r3 >= base) {
    const uint32_t end = base + 0x4000u;
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(r3, end, xer));
    if (r3 < end) {
      // The low two bits of DBAT3's upper word: the locked cache is mapped.
      const uint32_t valid = Xlat::Load8(kNubExtendedBlock + 0x93) & 0x3u;
      cr = Xlat::WithRecord(cr, valid, xer);
      keep = valid != 0;
    }
  }
  if (!keep) r3 = (r3 & 0x3FFFFFFFu) | 0x80000000u;
  ctx->gpr[3] = r3;
  ctx->cr = cr;
}

// TRKSaveExtended1Block: writes the extended block.
// guest-function: name=TRKSaveExtended1Block
extern "C" void func_800E47E0(CpuContext* ctx) {
  constexpr uint32_t b = kNubExtendedBlock;
  for (uint32_t n = 0; n < 16; n += 2) {
    Xlat::Store64(b + 4 * n, (uint64_t{PpcMfsrInline()} << 32) | PpcMfsrInline());
  }
  const uint32_t tbl = PpcMftbInline();
  const uint32_t tbu = PpcMftbuInline();
  Xlat::Store64(b + kTbl, (uint64_t{tbl} << 32) | tbu);
  Xlat::Store64(b + kHid0, (uint64_t{ctx->hid0} << 32) | ctx->hid1);
  Xlat::Store32(b + kSrr1, ctx->srr1);
  for (const ExtendedSlot& slot : kSprSlots) Xlat::Store32(b + slot.offset, PPC_ReadSpr(slot.spr));
  for (uint32_t n = 0; n < 8; n += 2) {
    Xlat::Store64(b + kGqrs + 4 * n, (uint64_t{ctx->gqr[n]} << 32) | ctx->gqr[n + 1]);
  }
  Xlat::Store32(b + kHid2, ctx->hid2);
}

// TRKRestoreExtended1Block: reads the extended block back. The time base is
// written only when the restore flag was set; segment registers never are.
// guest-function: name=TRKRestoreExtended1Block
extern "C" void func_800E4998(CpuContext* ctx) {
  constexpr uint32_t b = kNubExtendedBlock;
  const Xlat::AccessGroup block = Xlat::AccessGroup::ForLoads(b, kExtendedSpan);
  const uint32_t restoreTimeBase = Xlat::Load8(kTimeBaseRestoreFlag);
  Xlat::Store8(kTimeBaseRestoreFlag, 0);
  Xlat::Store8(kTimeBaseRestoreFlag + 1, 0);
  if (restoreTimeBase != 0) {
    PPC_WriteSpr(284, block.Load32(kTbl));
    PPC_WriteSpr(285, block.Load32(kTbu));
  }
  ctx->hid0 = block.Load32(kHid0);
  ctx->hid1 = block.Load32(kHid1);
  ctx->srr1 = block.Load32(kSrr1);
  for (const ExtendedSlot& slot : kSprSlots) PPC_WriteSpr(slot.spr, block.Load32(slot.offset));
  for (uint32_t n = 0; n < 8; ++n) ctx->gqr[n] = block.Load32(kGqrs + 4 * n);
  ctx->hid2 = block.Load32(kHid2);
  ctx->cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareSigned(restoreTimeBase, 0, ctx->xer));
}

// TRKTargetCPUMinorType.
// guest-function: name=TRKTargetCPUMinorType
extern "C" void func_800E4B50(CpuContext* ctx) { ctx->gpr[3] = 0x54; }

// TRKUARTInterruptHandler: nothing to do.
// guest-function: name=TRKUARTInterruptHandler
extern "C" void func_800E4C24(CpuContext*) {}

// SaveLoad__DidGameIDChange_void_: the use-serial-I/O byte.
// guest-function: name=SaveLoad__DidGameIDChange_void_
extern "C" void func_800E507C(CpuContext* ctx) { ctx->gpr[3] = Xlat::Load8(kUseSerialIo); }

// SetUseSerialIO: r3 = flag (low byte).
// guest-function: name=SetUseSerialIO
extern "C" void func_800E508C(CpuContext* ctx) { Xlat::Store8(kUseSerialIo, ctx->gpr[3]); }

