// Hand-written translations, in the generated form, of small game functions
// around 0x80021658: empty frames, bare returns, the named-value tables, the
// empty variadic routine and the colour word, with the state-free variants
// of three of them.
#include "generated/samples/startup/startup_callees.h"
#include "generated/samples/startup/startup_functions.h"
#include "generated/samples/statefree_results.h"
#include "generated/translated.h"

XLAT_ABSENT_CALLEE(800E8CB0)  // strcmp
XLAT_ABSENT_CALLEE(80009684)

namespace {

constexpr uint32_t kNamedValues = 0x8020ECE8u;
constexpr uint32_t kNamedValueNames = 0x8020EDA0u;
constexpr uint32_t kNamedValueSlots = 46;
constexpr uint32_t kBuiltinNames = 14;
constexpr uint32_t kBuiltinNameTable = 0x801BD138u;  // 16 bytes per name

// The 16-byte frame around a call of a routine that does nothing: only the
// back chain and the saved LR reach memory; r0 ends as LR.
inline void EmptyFrame(uint32_t r1, uint32_t lr) {
  Xlat::Store32(r1 - 16, r1);
  Xlat::Store32(r1 + 4, lr);
}

}  // namespace

// Bare returns: nothing is read, nothing is stored.
// guest-function: unnamed
extern "C" void func_80021C54(CpuContext*) {}
// guest-function: unnamed
extern "C" void func_80021C58(CpuContext*) {}
// guest-function: unnamed
extern "C" void func_80021C5C(CpuContext*) {}

// stwu r1,-16(r1) ; mflr r0 ; stw r0,20(r1) ; bl <empty> ; lwz r0,20(r1) ;
// mtlr r0 ; addi r1,r1,16 ; blr. The empty callee leaves no trace, so r1 and
// LR come back unchanged and are not stored; r0 = LR is.
// guest-function: unnamed
extern "C" void func_80021658(CpuContext* ctx) {
  const uint32_t lr = ctx->lr;
  EmptyFrame(ctx->gpr[1], lr);
  ctx->gpr[0] = lr;
}
// (r1, LR) -> r1.
extern "C" uint64_t func_80021658_statefree(uint32_t r1, uint32_t lr) {
  EmptyFrame(r1, lr);
  return r1;
}

// guest-function: unnamed
extern "C" void func_80021C2C(CpuContext* ctx) {
  const uint32_t lr = ctx->lr;
  EmptyFrame(ctx->gpr[1], lr);
  ctx->gpr[0] = lr;
}
// (r1, LR) -> r1.
extern "C" uint64_t func_80021C2C_statefree(uint32_t r1, uint32_t lr) {
  EmptyFrame(r1, lr);
  return r1;
}

// guest-function: unnamed
extern "C" void func_80021FB8(CpuContext* ctx) {
  const uint32_t lr = ctx->lr;
  EmptyFrame(ctx->gpr[1], lr);
  ctx->gpr[0] = lr;
}

// guest-function: unnamed
extern "C" void func_80021FD8(CpuContext* ctx) {
  const uint32_t lr = ctx->lr;
  EmptyFrame(ctx->gpr[1], lr);
  ctx->gpr[0] = lr;
}

// The one-call wrapper: a 16-byte frame around bl 0x80009684.
// guest-function: unnamed
extern "C" void func_8002191C(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 16, r1);
  r1 -= 16;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 20, r0);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = 0x8002192Cu;
  func_80009684(ctx);
  r1 = ctx->gpr[1];
  r0 = Xlat::Load32(r1 + 20);
  r1 += 16;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = r0;
}

// r3 := 1.
// guest-function: unnamed
extern "C" void func_80021C4C(CpuContext* ctx) { ctx->gpr[3] = 1; }

// Resets the named-value tables: 46 value words to 0, name slots 0..13 to the
// built-in names, the rest to 0. One CTR loop of 46 rounds (CTR ends 0) with
// r3 and r4 walking the two tables; r3..r10 are written back together.
// guest-function: unnamed
extern "C" void func_80021C60(CpuContext* ctx) {
  uint32_t r3 = kNamedValues;
  uint32_t r4 = kNamedValueNames;
  const uint32_t r5 = 0;
  uint32_t r6 = kBuiltinNameTable;
  uint32_t r7 = 0;                 // slot
  const uint32_t r8 = kBuiltinNames;
  const uint32_t r9 = kBuiltinNameTable;
  uint32_t r10 = 0;                // the name stored last
  uint32_t ctr = kNamedValueSlots;
  const uint32_t xer = ctx->xer;
  uint32_t cr0 = 0;
  do {
    Xlat::Store32(r3, r5);
    cr0 = Xlat::CompareUnsigned(r7, r8, xer);
    r10 = r7 < r8 ? r6 : 0;
    if (r7 < r8) r6 += 16;
    Xlat::Store32(r4, r10);
    r3 += 4;
    r4 += 4;
    r7 += 1;
    ctr -= 1;
  } while (ctr != 0);
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->gpr[6] = r6;
  ctx->gpr[7] = r7;
  ctx->gpr[8] = r8;
  ctx->gpr[9] = r9;
  ctx->gpr[10] = r10;
  ctx->ctr = ctr;
  ctx->cr = Xlat::WithCrField(ctx->cr, 0, cr0);
}

// Value slot r3 := r4. The index is a run-time value, so the store is tested
// (the range check and the register-window check fold into one compare).
// guest-function: unnamed
extern "C" void func_80021CC4(CpuContext* ctx) {
  const uint32_t r0 = ctx->gpr[3] << 2;
  Xlat::StoreTested32(kNamedValues + r0, ctx->gpr[4]);
  ctx->gpr[0] = r0;
}

// Registers the name r4 with the value r5: r3 := the slot taken (14..45), or
// -1 with nothing stored when the name is already registered in slots 14..45
// or no slot from 14 on is free.
//
// Frame of 32 bytes: LR at +36, r28..r31 at +16..+28. strcmp reads r3 and r4
// and writes r0 and r3..r12 and CR0; r28..r31 live in locals across it.
// guest-function: unnamed
extern "C" void func_80021CD8(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t xer = ctx->xer;
  Xlat::Store32(r1 - 32, r1);
  r1 -= 32;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 36, r0);
  const Xlat::AccessGroup saves = Xlat::AccessGroup::ForStores(r1 + 16, 16);
  saves.StoreWordPair(0, ctx->gpr[28], ctx->gpr[29]);
  saves.StoreWordPair(8, ctx->gpr[30], ctx->gpr[31]);
  const uint32_t r30 = ctx->gpr[4];  // name
  const uint32_t r29 = ctx->gpr[5];  // value
  uint32_t r28 = 0xFFFFFFFFu;        // first free slot
  uint32_t r31 = kBuiltinNames;
  uint32_t r3 = ctx->gpr[3];
  uint32_t r4 = r30;
  uint32_t cr = ctx->cr;
  bool duplicate = false;
  for (; r31 < kNamedValueSlots; ++r31) {
    r3 = Xlat::Load32(kNamedValueNames + 4 * r31);
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(r3, 0, xer));
    if (r3 == 0) {
      if (r28 == 0xFFFFFFFFu) r28 = r31;
      continue;
    }
    r4 = r30;
    ctx->gpr[1] = r1;
    ctx->gpr[3] = r3;
    ctx->gpr[4] = r4;
    func_800E8CB0(ctx);  // strcmp reads no LR
    r3 = ctx->gpr[3];
    r4 = ctx->gpr[4];
    cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareSigned(r3, 0, xer));
    if (r3 == 0) {
      duplicate = true;
      break;
    }
  }
  if (duplicate || r28 == 0xFFFFFFFFu) {
    r3 = 0xFFFFFFFFu;
  } else {
    Xlat::StoreTested32(kNamedValueNames + 4 * r28, r30);
    Xlat::StoreTested32(kNamedValues + 4 * r28, r29);
    r3 = r28;
  }
  const Xlat::AccessGroup restores = Xlat::AccessGroup::ForLoads(r1 + 16, 16);
  const uint64_t r28r29 = restores.LoadWordPair(0);
  const uint64_t r30r31 = restores.LoadWordPair(8);
  r0 = Xlat::Load32(r1 + 36);
  r1 += 32;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->gpr[28] = static_cast<uint32_t>(r28r29 >> 32);
  ctx->gpr[29] = static_cast<uint32_t>(r28r29);
  ctx->gpr[30] = static_cast<uint32_t>(r30r31 >> 32);
  ctx->gpr[31] = static_cast<uint32_t>(r30r31);
  ctx->cr = cr;
  ctx->lr = r0;
}

// ___blank_char: a variadic routine with an empty body. Its prologue spills
// r3..r10 into the argument save area and, when CR bit 6 says floating-point
// arguments were passed, f1..f8; one range check covers the block.
// guest-function: name=___blank_char
extern "C" void func_80021D9C(CpuContext* ctx) {
  const uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 112, r1);
  const Xlat::AccessGroup area = Xlat::AccessGroup::ForStores(r1 - 112 + 8, 96);
  for (uint32_t n = 3; n <= 10; ++n) area.Store32(4 * (n - 3), ctx->gpr[n]);
  if (Xlat::CrBit(ctx->cr, 6)) {
    for (uint32_t n = 1; n <= 8; ++n) area.StoreDouble(32 + 8 * (n - 1), std::bit_cast<double>(ctx->fpr[n]));
  }
}

namespace {

constexpr uint32_t kColourWord = 0x7FD0u;  // below r13

uint32_t CopyColourWord(uint32_t r1, uint32_t r3, uint32_t r13) {
  Xlat::Store32(r1 - 16, r1);
  const uint32_t r0 = Xlat::Load32(r3);
  Xlat::Store32(r1 - 8, r0);
  Xlat::StoreTested32(r13 - kColourWord, r0);
  return r0;
}

}  // namespace

// The colour word at r13 - 0x7FD0 := the low bytes of r3, r4, r5, r6, built
// in a 4-byte stack temporary and copied byte by byte.
// guest-function: unnamed
extern "C" void func_80021F58(CpuContext* ctx) {
  const uint32_t r1 = ctx->gpr[1];
  const uint32_t r13 = ctx->gpr[13];
  Xlat::Store32(r1 - 16, r1);
  const uint32_t temporary = r1 - 16 + 8;
  Xlat::Store8(temporary + 0, ctx->gpr[3]);
  Xlat::Store8(temporary + 1, ctx->gpr[4]);
  Xlat::Store8(temporary + 2, ctx->gpr[5]);
  Xlat::Store8(temporary + 3, ctx->gpr[6]);
  uint32_t r0 = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    r0 = Xlat::Load8(temporary + k);
    Xlat::StoreTested8(r13 - kColourWord + k, r0);
  }
  ctx->gpr[0] = r0;
}

// The colour word := the word at 0(r3), through a stack temporary; r0 = it.
//   stwu r1,-16(r1) ; lwz r0,0(r3) ; stw r0,8(r1) ; stw r0,-0x7FD0(r13) ;
//   addi r1,r1,16 ; blr
// guest-function: unnamed
extern "C" void func_80021FA0(CpuContext* ctx) { ctx->gpr[0] = CopyColourWord(ctx->gpr[1], ctx->gpr[3], ctx->gpr[13]); }
// (r1, r3, r13) -> (r0, r1).
extern "C" __m128i func_80021FA0_statefree(uint32_t r1, uint32_t r3, uint32_t r13) {
  const uint32_t r0 = CopyColourWord(r1, r3, r13);
  return Xlat::StatefreePair(r0, r1);
}
// (r1, r3, r13) -> r1: for callers that do not use r0 afterwards.
extern "C" uint64_t func_80021FA0_statefree_v0(uint32_t r1, uint32_t r3, uint32_t r13) {
  CopyColourWord(r1, r3, r13);
  return r1;
}

// Initialises the record at r3: words +0, +28, +32 := 0, +36 := r4, the six
// singles +4..+24 := the single at r2 - 0x7A78 (also left in f0). The stores
// share one check over the 40 bytes; unresolved, each goes to its fallback.
// guest-function: unnamed
extern "C" void func_80026058(CpuContext* ctx) {
  const uint32_t r3 = ctx->gpr[3];
  const double f0 = Xlat::LoadFloat32(ctx->gpr[2] - 0x7A78);
  const uint32_t r0 = 0;
  const Xlat::AccessGroup record = Xlat::AccessGroup::ForStores(r3, 40);
  record.Store32(0, r0);
  record.Store32(36, ctx->gpr[4]);
  record.Store32(32, r0);
  record.Store32(28, r0);
  for (uint32_t offset = 4; offset <= 24; offset += 4) record.StoreFloat32(offset, f0);
  ctx->gpr[0] = r0;
  ctx->fpr[0] = std::bit_cast<uint64_t>(f0);
}

// The difference of the 3-single vectors at r3 and r4 (fsubs per component,
// single rounding with the thread's flush threshold), built in a 16-byte stack
// temporary and loaded back into f0..f2. A leaf: only the back chain and the
// temporary reach memory, and r3..r5 are left pointing at the temporary's
// components in the popped frame.
// guest-function: unnamed
extern "C" void func_80021ED8(CpuContext* ctx) {
  const uint32_t r1 = ctx->gpr[1];
  const uint32_t a = ctx->gpr[3];
  const uint32_t b = ctx->gpr[4];
  Xlat::Store32(r1 - 16, r1);
  const uint32_t temporary = r1 - 16 + 4;
  const Xlat::AccessGroup out = Xlat::AccessGroup::ForStores(temporary, 12);
  double f[3];
  for (uint32_t k = 0; k < 3; ++k) {
    f[k] = PpcFsubsInline(Xlat::LoadFloat32(a + 4 * k), Xlat::LoadFloat32(b + 4 * k));
    out.StoreFloat32(4 * k, f[k]);
  }
  for (uint32_t k = 0; k < 3; ++k) ctx->fpr[k] = std::bit_cast<uint64_t>(out.LoadFloat32(4 * k));
  ctx->gpr[3] = temporary;
  ctx->gpr[4] = temporary + 4;
  ctx->gpr[5] = temporary + 8;
}
