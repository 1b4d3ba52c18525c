// Hand-written translations, in the generated form, of the first game
// functions: the volume objects' message handler and table, and two one-call
// wrappers.
#include "generated/samples/absent_callee.h"
#include "generated/samples/startup/startup_functions.h"
#include "generated/translated.h"

XLAT_ABSENT_CALLEE(8001C1DC)
XLAT_ABSENT_CALLEE(8001C240)

namespace {

constexpr uint32_t kRegisteredObjects = 0x801EFB60u;  // u32 object addresses
constexpr uint32_t kMaxRegisteredObjects = 10;

}  // namespace

// Message handler of volume objects (r3 = object, r4 = message) -> r3 = 1.
//   10     the half-word at +6 := that of the linked record (+16) | 0x0400
//   0x108  append to the registered-object list unless full or present
//   0x109  remove from it: the last entry moves into the freed place
// The guest program stores this address as data and has no symbol for it.
// guest-function: no-symbol
extern "C" void func_80005600(CpuContext* ctx) {
  const uint32_t r3 = ctx->gpr[3];
  const uint32_t r4 = ctx->gpr[4];
  const uint32_t r13 = ctx->gpr[13];
  const uint32_t xer = ctx->xer;
  uint32_t r0 = ctx->gpr[0];
  uint32_t r5 = ctx->gpr[5];
  uint32_t r6 = ctx->gpr[6];
  uint32_t cr0;
  if (r4 == 10) {
    cr0 = Xlat::CompareUnsigned(r4, 10, xer);
    r5 = Xlat::Load32(r3 + 16);
    r0 = Xlat::Load16(r5 + 6) | 0x0400u;
    Xlat::StoreTested16(r3 + 6, r0);
  } else if (r4 == 0x108) {
    r5 = Xlat::Load32(r13 - 0x7B78);  // count
    cr0 = Xlat::CompareUnsigned(r5, kMaxRegisteredObjects, xer);
    if (r5 < kMaxRegisteredObjects) {
      bool present = false;
      for (r6 = 0; r6 < r5; ++r6) {
        r0 = Xlat::Load32(kRegisteredObjects + 4 * r6);
        cr0 = Xlat::CompareUnsigned(r0, r3, xer);
        if (r0 == r3) {
          present = true;
          break;
        }
      }
      if (!present) {
        Xlat::StoreTested32(kRegisteredObjects + 4 * r5, r3);
        r0 = r5 + 1;
        Xlat::StoreTested32(r13 - 0x7B78, r0);
      }
    }
  } else if (r4 == 0x109) {
    r5 = Xlat::Load32(r13 - 0x7B78);
    cr0 = Xlat::CompareUnsigned(0, r5, xer);
    for (r6 = 0; r6 < r5; ++r6) {
      r0 = Xlat::Load32(kRegisteredObjects + 4 * r6);
      cr0 = Xlat::CompareUnsigned(r0, r3, xer);
      if (r0 == r3) {
        r5 -= 1;
        Xlat::StoreTested32(r13 - 0x7B78, r5);
        r0 = Xlat::Load32(kRegisteredObjects + 4 * r5);
        Xlat::StoreTested32(kRegisteredObjects + 4 * r6, r0);
        break;
      }
    }
  } else {
    cr0 = Xlat::CompareUnsigned(r4, 0x109, xer);
  }
  ctx->gpr[0] = r0;
  ctx->gpr[3] = 1;
  ctx->gpr[5] = r5;
  ctx->gpr[6] = r6;
  ctx->cr = Xlat::WithCrField(ctx->cr, 0, cr0);
}

// r3 := volume table (r13 - 0x7B80) + (low half of r3) * 20.
// guest-function: unnamed
extern "C" void func_80005B08(CpuContext* ctx) {
  const uint32_t r0 = (ctx->gpr[3] & 0xFFFFu) * 20u;  // clrlwi r0,r3,16 ; mulli r0,r0,20
  ctx->gpr[0] = r0;
  ctx->gpr[3] = Xlat::Load32(ctx->gpr[13] - 0x7B80) + r0;
}

// r3 := word at r3 + 16, plus 12. Writes nothing else.
// guest-function: name=AnimatedModelExplodable__GetWorldMatrix_
extern "C" void func_80005B1C(CpuContext* ctx) { ctx->gpr[3] = Xlat::Load32(ctx->gpr[3] + 16) + 12u; }

// For every entry of the volume table: the words at +0x40, +0x3C and +0x38
// of the entry's object (+16) := 0xFFFFFFFF. The table and object pointers
// are reloaded before every store: the stores could alias them.
// guest-function: unnamed
extern "C" void func_80005B28(CpuContext* ctx) {
  const uint32_t r13 = ctx->gpr[13];
  const uint32_t xer = ctx->xer;
  uint32_t r0 = 0xFFFFFFFFu;  // li r0,-1
  uint32_t r3 = ctx->gpr[3];
  uint32_t r4 = 0;
  uint32_t r5 = 0;
  uint32_t r6 = Xlat::Load16(r13 - 0x7B7C);
  uint32_t cr0 = Xlat::CompareUnsigned(0, r6, xer);
  for (; r5 < r6; r4 += 20) {
    r3 = Xlat::Load32(Xlat::Load32(r13 - 0x7B80) + r4 + 16);
    Xlat::StoreTested32(r3 + 0x40, r0);
    r3 = Xlat::Load32(Xlat::Load32(r13 - 0x7B80) + r4 + 16);
    Xlat::StoreTested32(r3 + 0x3C, r0);
    r3 = Xlat::Load32(Xlat::Load32(r13 - 0x7B80) + r4 + 16);
    Xlat::StoreTested32(r3 + 0x38, r0);
    r5 += 1;
    r6 = Xlat::Load16(r13 - 0x7B7C);
    cr0 = Xlat::CompareUnsigned(r5, r6, xer);
  }
  ctx->gpr[0] = r0;
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->gpr[6] = r6;
  ctx->cr = Xlat::WithCrField(ctx->cr, 0, cr0);
}

// The one-call wrapper: a 16-byte frame around bl 0x8001C1DC. The callee
// writes r1, so r1 is read back from its slot after the call.
// guest-function: name=cPlayer__PostPhysicsUpdate_void_
extern "C" void func_80005C54(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 16, r1);
  r1 -= 16;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 20, r0);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = 0x80005C64u;
  func_8001C1DC(ctx);
  r1 = ctx->gpr[1];
  r0 = Xlat::Load32(r1 + 20);
  r1 += 16;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = r0;
}

// Same form around bl 0x8001C240.
// guest-function: unnamed
extern "C" void func_80005C74(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  Xlat::Store32(r1 - 16, r1);
  r1 -= 16;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 20, r0);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = 0x80005C84u;
  func_8001C240(ctx);
  r1 = ctx->gpr[1];
  r0 = Xlat::Load32(r1 + 20);
  r1 += 16;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = r0;
}

XLAT_ABSENT_CALLEE(8003FE9C)  // number of objects of a type
XLAT_ABSENT_CALLEE(8002FDB0)  // allocation
XLAT_ABSENT_CALLEE(8003FD6C)  // object of a type by index

// Builds the volume table: the number of "VOLU" objects (0x564F4C55) at
// r13 - 0x7B7C (a half-word), a table of count * 20 bytes at r13 - 0x7B80 (0
// when there are none), and per object an entry {index, 0, 0, 0, 0, handler
// 0x80005600, object}. All three callees read LR.
//
// Frame of 40 bytes: LR at +44, CR at +8, r27..r31 at +20..+36. r27..r31 and
// CR belong to the callees' summaries, so they are stored (unchanged) before
// the first call; locals of those registers are reloaded after each call.
// guest-function: unnamed
extern "C" void func_80005B78(CpuContext* ctx) {
  constexpr uint32_t kVolumeType = 0x564F4C55u;  // "VOLU"
  uint32_t r1 = ctx->gpr[1];
  const uint32_t r13 = ctx->gpr[13];
  Xlat::Store32(r1 - 40, r1);
  r1 -= 40;
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 44, r0);
  Xlat::Store32(r1 + 8, ctx->cr);
  const Xlat::AccessGroup saves = Xlat::AccessGroup::ForStores(r1 + 20, 20);
  saves.StoreWordPair(0, ctx->gpr[27], ctx->gpr[28]);
  saves.StoreWordPair(8, ctx->gpr[29], ctx->gpr[30]);
  saves.Store32(16, ctx->gpr[31]);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = kVolumeType;
  ctx->lr = 0x80005B94u;
  func_8003FE9C(ctx);
  uint32_t r31 = ctx->gpr[3] & 0xFFFFu;  // the count
  Xlat::StoreTested16(r13 - 0x7B7C, r31);
  uint32_t r30 = 0;  // the table
  if (r31 != 0) {
    ctx->gpr[31] = r31;
    ctx->gpr[3] = r31 * 20u;
    ctx->lr = 0x80005BACu;
    func_8002FDB0(ctx);
    r30 = ctx->gpr[3];
    r31 = ctx->gpr[31];
  }
  Xlat::StoreTested32(r13 - 0x7B80, r30);
  uint32_t r29 = 0;  // index
  for (; r29 < r31; ++r29) {
    ctx->gpr[29] = r29;
    ctx->gpr[30] = r30;
    ctx->gpr[31] = r31;
    ctx->gpr[3] = kVolumeType;
    ctx->gpr[4] = r29;
    ctx->lr = 0x80005BD4u;
    func_8003FD6C(ctx);
    const uint32_t object = ctx->gpr[3];
    r29 = ctx->gpr[29];
    r30 = ctx->gpr[30];
    r31 = ctx->gpr[31];
    const uint32_t entry = Xlat::Load32(r13 - 0x7B80) + 20u * r29;
    const Xlat::AccessGroup fields = Xlat::AccessGroup::ForStores(entry, 20);
    fields.Store32(0, r29);
    fields.Store8(4, 0);
    fields.Store8(5, 0);
    fields.Store16(6, 0);
    fields.Store32(8, 0);
    fields.Store32(12, 0x80005600u);
    fields.Store32(16, object);
  }
  const Xlat::AccessGroup restores = Xlat::AccessGroup::ForLoads(r1 + 20, 20);
  const uint64_t r27r28 = restores.LoadWordPair(0);
  const uint64_t r29r30 = restores.LoadWordPair(8);
  ctx->gpr[31] = restores.Load32(16);
  ctx->gpr[27] = static_cast<uint32_t>(r27r28 >> 32);
  ctx->gpr[28] = static_cast<uint32_t>(r27r28);
  ctx->gpr[29] = static_cast<uint32_t>(r29r30 >> 32);
  ctx->gpr[30] = static_cast<uint32_t>(r29r30);
  ctx->cr = Xlat::WithCrField(Xlat::Load32(r1 + 8), 0, Xlat::CompareUnsigned(r29, r31, ctx->xer));
  r0 = Xlat::Load32(r1 + 44);
  r1 += 40;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->lr = r0;
}
