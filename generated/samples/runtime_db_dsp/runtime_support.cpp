// Hand-written translation, in the generated form, of the guest compiler
// runtime's variadic-argument fetch and the global destructor chain.
#include <cstdint>

#include "generated/samples/runtime_db_dsp/runtime_db_dsp.h"
#include "generated/translated.h"

namespace {

// va_list fields.
constexpr uint32_t kVaGpr = 0;       // u8: integer registers used
constexpr uint32_t kVaFpr = 1;       // u8: floating-point registers used
constexpr uint32_t kVaOverflow = 4;  // next argument on the stack
constexpr uint32_t kVaSaveArea = 8;  // r3..r10, then f1..f8
constexpr uint32_t kSavedRegisterCount = 8;

// Argument kinds.
constexpr uint32_t kKindAggregate = 0;
constexpr uint32_t kKindLongLong = 2;
constexpr uint32_t kKindDouble = 3;

constexpr int32_t kDestructorChain = -0x71D0;

}  // namespace

// __va_arg: r3 = va_list, r4 = argument kind; returns the argument's address.
// guest-function: name=__va_arg
extern "C" void func_800E56CC(CpuContext* ctx) {
  const uint32_t list = ctx->gpr[3];
  const uint32_t kind = ctx->gpr[4];
  const uint32_t xer = ctx->xer;

  const bool isDouble = kind == kKindDouble;
  const uint32_t counterField = isDouble ? kVaFpr : kVaGpr;
  uint32_t used = Xlat::Load8(list + counterField);
  uint32_t size = isDouble ? 8u : 4u;
  const uint32_t regSize = size;
  const uint32_t regBase = isDouble ? 4 * kSavedRegisterCount : 0;
  uint32_t limit = kSavedRegisterCount;
  uint32_t step = 1;
  if (kind == kKindLongLong) {
    size = 8;
    limit = kSavedRegisterCount - 1;
    step = 2;
  }
  uint32_t address;
  if (used < limit) {
    if (kind == kKindLongLong) used = (used + 1) & ~1u;  // an even register pair
    address = Xlat::Load32(list + kVaSaveArea) + regBase + used * regSize;
    Xlat::StoreTested8(list + counterField, used + step);
  } else {
    Xlat::StoreTested8(list + counterField, kSavedRegisterCount);
    address = (Xlat::Load32(list + kVaOverflow) + size - 1) & ~(size - 1);
    Xlat::StoreTested32(list + kVaOverflow, address + size);
  }
  const uint32_t cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareSigned(kind, kKindAggregate, xer));
  if (kind == kKindAggregate) address = Xlat::Load32(address);
  ctx->gpr[3] = address;
  ctx->cr = cr;
}

// __destroy_global_chain: runs and unlinks every entry of the chain at
// r13 - 0x71D0 (entry: next, destructor, object).
// guest-function: name=__destroy_global_chain
extern "C" void func_800E5794(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 - 16, r1);  // stwu r1,-16(r1)
  r1 -= 16;
  Xlat::Store32(r1 + 20, lr);
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  for (;;) {
    const uint32_t head = ctx->gpr[13] + static_cast<uint32_t>(kDestructorChain);
    const uint32_t entry = Xlat::Load32(head);
    ctx->cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareUnsigned(entry, 0, ctx->xer));
    if (entry == 0) break;
    Xlat::StoreTested32(head, Xlat::Load32(entry));
    const uint32_t destructor = Xlat::Load32(entry + 4);
    ctx->gpr[3] = Xlat::Load32(entry + 8);
    ctx->gpr[4] = 0xFFFFFFFFu;
    ctx->gpr[12] = destructor;
    Xlat::CallThroughCtr(ctx, destructor, 0x800E57C4u);
  }
  r1 = ctx->gpr[1];
  const uint32_t saved = Xlat::Load32(r1 + 20);
  ctx->gpr[0] = saved;
  ctx->gpr[1] = r1 + 16;
  ctx->lr = saved;
}

