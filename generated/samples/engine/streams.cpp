// Hand-written translation, in the generated form, of the engine's stream
// routines. The records, as these routines use them:
//
//   stream      +0 kind; kinds 1 and 2 (files): +4 handle; kind 3 (memory):
//               +4 buffer, +8 capacity, +0xC position, +0x10 length; kind 4:
//               +4 write function (context, buffer, n) -> count, +8 context
//   I/O table   address held at r13 - 0x6C04: +0 read (handle, buffer, n)
//               -> count, +4 write (handle, buffer, n) -> count, +8 allocate
//               (size) -> address or 0, +0xC release (address)
//   error       two words {code, 0} built on the stack; reported to the
//               variadic 0x80160968 and stored by 0x80160908
#include <cstdint>

#include "generated/samples/engine/engine.h"
#include "generated/samples/startup/startup_functions.h"
#include "generated/translated.h"

using Xlat::CompareSigned;
using Xlat::CompareUnsigned;
using Xlat::WithCrField;

namespace {

constexpr uint32_t kErrorShortRead = 0x8000001Au;
constexpr uint32_t kErrorShortWrite = 0x8000001Cu;
constexpr uint32_t kErrorNoMemory = 0x80000013u;
constexpr uint32_t kErrorBadKind = 14;
constexpr uint32_t kErrorBufferShort = 5;

// The frame every stream routine sets up: stwu r1,-size(r1); mflr r0;
// stw r0,size+4(r1); stmw r28,size-16(r1) as one checked block.
uint32_t PushFrame(CpuContext* ctx, uint32_t size) {
  const uint32_t entry = ctx->gpr[1];
  const uint32_t r1 = entry - size;
  Xlat::Store32(r1, entry);
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 + size + 4, lr);
  const Xlat::AccessGroup saves = Xlat::AccessGroup::ForStores(r1 + size - 16, 16);
  saves.StoreWordPair(0, ctx->gpr[28], ctx->gpr[29]);
  saves.StoreWordPair(8, ctx->gpr[30], ctx->gpr[31]);
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;
  return r1;
}

// lmw r28,size-16(r1); lwz r0,size+4(r1); mtlr r0; addi r1,r1,size
void PopFrame(CpuContext* ctx, uint32_t size) {
  const uint32_t r1 = ctx->gpr[1];
  const Xlat::AccessGroup restores = Xlat::AccessGroup::ForLoads(r1 + size - 16, 16);
  const uint64_t a = restores.LoadWordPair(0);
  const uint64_t b = restores.LoadWordPair(8);
  ctx->gpr[28] = static_cast<uint32_t>(a >> 32);
  ctx->gpr[29] = static_cast<uint32_t>(a);
  ctx->gpr[30] = static_cast<uint32_t>(b >> 32);
  ctx->gpr[31] = static_cast<uint32_t>(b);
  const uint32_t r0 = Xlat::Load32(r1 + size + 4);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + size;
  ctx->lr = r0;
}

// An error record at r1 + at, reported through the variadic routine (CR bit
// 6 cleared first: no floating-point arguments) and stored in the slot.
void RecordError(CpuContext* ctx, uint32_t at, uint32_t code) {
  const uint32_t r1 = ctx->gpr[1];
  const Xlat::AccessGroup record = Xlat::AccessGroup::ForStores(r1 + at, 8);
  record.Store32(0, code);
  record.Store32(4, 0);
  ctx->gpr[0] = 0;
  ctx->gpr[3] = code;
  ctx->cr &= ~0x02000000u;  // crclr 6
  func_80160968(ctx);
  ctx->gpr[3] = r1 + at;
  func_80160908(ctx);
}

// A call through a function pointer of a guest table (bctrl).
void CallTable(CpuContext* ctx, uint32_t target, uint32_t returnAddress) {
  ctx->gpr[12] = target;
  Xlat::CallThroughCtr(ctx, target, returnAddress);
}

}  // namespace

// guest-function: unnamed
extern "C" void func_80164108(CpuContext* ctx) {
  // r3 stream, r4 buffer, r5 n -> r3 bytes read.
  constexpr uint32_t kFrame = 40;
  PushFrame(ctx, kFrame);
  const uint32_t r31 = ctx->gpr[3];
  const uint32_t r30 = ctx->gpr[4];
  const uint32_t r29 = ctx->gpr[5];
  ctx->gpr[29] = r29;
  ctx->gpr[30] = r30;
  ctx->gpr[31] = r31;
  const uint32_t kind = Xlat::Load32(r31);
  uint32_t r28 = 0;
  if (kind == 3) {
    const uint32_t position = Xlat::Load32(r31 + 0xC);
    const uint32_t available = Xlat::Load32(r31 + 0x10) - position;
    r28 = r29;
    ctx->cr = WithCrField(ctx->cr, 0, CompareUnsigned(available, r29, ctx->xer));
    if (available < r29) {
      // A short buffer: error 5, and the rest.
      r28 = available;
      ctx->gpr[28] = r28;
      RecordError(ctx, 8, kErrorBufferShort);
    }
    ctx->gpr[28] = r28;
    ctx->gpr[3] = r30;
    ctx->gpr[4] = Xlat::Load32(r31 + 4) + position;
    ctx->gpr[5] = r28;
    func_80005274(ctx);  // memcpy
    Xlat::StoreTested32(r31 + 0xC, position + r28);
  } else if (kind == 1 || kind == 2) {
    const uint32_t read = Xlat::Load32(Xlat::Load32(ctx->gpr[13] - 0x6C04u) + 0);
    ctx->gpr[3] = Xlat::Load32(r31 + 4);
    ctx->gpr[4] = r30;
    ctx->gpr[5] = r29;
    CallTable(ctx, read, 0x80164190u);
    r28 = ctx->gpr[3];
    ctx->cr = WithCrField(ctx->cr, 0, CompareSigned(r28, r29, ctx->xer));
    if (static_cast<int32_t>(r28) >= 0 && static_cast<int32_t>(r28) < static_cast<int32_t>(r29)) {
      // Fell short: once more for the rest.
      ctx->gpr[28] = r28;
      const uint32_t again = Xlat::Load32(Xlat::Load32(ctx->gpr[13] - 0x6C04u) + 0);
      ctx->gpr[3] = Xlat::Load32(r31 + 4);
      ctx->gpr[4] = r30 + r28;
      ctx->gpr[5] = r29 - r28;
      CallTable(ctx, again, 0x801641C8u);
      const uint32_t more = ctx->gpr[3];
      if (static_cast<int32_t>(more) > 0) r28 += more;
    }
  }
  ctx->gpr[28] = r28;
  ctx->gpr[3] = r28;
  PopFrame(ctx, kFrame);
}

// guest-function: unnamed
extern "C" void func_801642A4(CpuContext* ctx) {
  // r3 stream, r4 buffer, r5 n -> r3 error code, 0 when all n bytes went.
  constexpr uint32_t kFrame = 40;
  PushFrame(ctx, kFrame);
  const uint32_t r31 = ctx->gpr[3];
  const uint32_t r30 = ctx->gpr[4];
  const uint32_t r29 = ctx->gpr[5];
  ctx->gpr[29] = r29;
  ctx->gpr[30] = r30;
  ctx->gpr[31] = r31;
  const uint32_t kind = Xlat::Load32(r31);
  uint32_t result = 0;
  if (kind == 1 || kind == 2) {
    const uint32_t write = Xlat::Load32(Xlat::Load32(ctx->gpr[13] - 0x6C04u) + 4);
    ctx->gpr[3] = Xlat::Load32(r31 + 4);
    ctx->gpr[4] = r30;
    ctx->gpr[5] = r29;
    CallTable(ctx, write, 0x80164304u);
    if (ctx->gpr[3] != r29) result = kErrorShortWrite;
  } else if (kind == 3) {
    const uint32_t position = Xlat::Load32(r31 + 0xC);
    uint32_t capacity = Xlat::Load32(r31 + 8);
    const uint32_t end = position + r29;
    ctx->cr = WithCrField(ctx->cr, 0, CompareUnsigned(end, capacity, ctx->xer));
    if (end > capacity) {
      // Grow by the shortfall, at least 512 bytes.
      uint32_t step = end - capacity;
      if (step < 512) step = 512;
      const uint32_t r28 = capacity + step;
      ctx->gpr[28] = r28;
      const uint32_t table = Xlat::Load32(ctx->gpr[13] - 0x6C04u);
      ctx->gpr[3] = r28;
      CallTable(ctx, Xlat::Load32(table + 8), 0x80164388u);
      const uint32_t fresh = ctx->gpr[3];
      if (fresh == 0) {
        result = kErrorNoMemory;
      } else {
        const uint32_t old = Xlat::Load32(r31 + 4);
        ctx->gpr[3] = fresh;
        ctx->gpr[4] = old;
        ctx->gpr[5] = Xlat::Load32(r31 + 0x10);
        func_80005274(ctx);  // memcpy
        if (old != 0) {
          ctx->gpr[3] = old;
          CallTable(ctx, Xlat::Load32(Xlat::Load32(ctx->gpr[13] - 0x6C04u) + 0xC), 0x801643D0u);
        }
        Xlat::StoreTested32(r31 + 4, fresh);
        Xlat::StoreTested32(r31 + 8, r28);
        capacity = r28;
      }
    }
    if (result == 0) {
      ctx->gpr[3] = Xlat::Load32(r31 + 4) + position;
      ctx->gpr[4] = r30;
      ctx->gpr[5] = r29;
      func_80005274(ctx);  // memcpy
      Xlat::StoreTested32(r31 + 0xC, end);
      if (end > Xlat::Load32(r31 + 0x10)) Xlat::StoreTested32(r31 + 0x10, end);
    }
  } else if (kind == 4) {
    const uint32_t write = Xlat::Load32(r31 + 4);
    ctx->gpr[3] = Xlat::Load32(r31 + 8);
    ctx->gpr[4] = r30;
    ctx->gpr[5] = r29;
    CallTable(ctx, write, 0x80164438u);
    if (ctx->gpr[3] != r29) result = kErrorShortWrite;
  } else {
    result = kErrorBadKind;
  }
  ctx->gpr[3] = result;
  PopFrame(ctx, kFrame);
}

// guest-function: unnamed
extern "C" void func_8015FECC(CpuContext* ctx) {
  // r3 stream, r4 and r5 out-words, r6 and r7 optional version outputs
  // -> r3 1, or 0 when fewer than 12 bytes came.
  constexpr uint32_t kFrame = 56;
  PushFrame(ctx, kFrame);
  const uint32_t r1 = ctx->gpr[1];
  // The outputs live in r28..r31 and a stack word across the calls.
  Xlat::Store32(r1 + 32, ctx->gpr[7]);
  ctx->gpr[28] = ctx->gpr[6];
  ctx->gpr[29] = ctx->gpr[5];
  ctx->gpr[30] = ctx->gpr[4];
  ctx->gpr[4] = r1 + 8;  // the 12-byte header on the stack
  ctx->gpr[5] = 12;
  ctx->lr = 0x8015FF04u;
  func_80164108(ctx);
  const uint32_t got = ctx->gpr[3];
  ctx->cr = WithCrField(ctx->cr, 0, CompareSigned(got, 12, ctx->xer));
  uint32_t result = 1;
  if (static_cast<int32_t>(got) < 12) {
    RecordError(ctx, 20, kErrorShortRead);
    result = 0;
  } else {
    const uint32_t first = PPC_LoadWordByteReverse(r1 + 8);
    const uint32_t second = PPC_LoadWordByteReverse(r1 + 12);
    const uint32_t v = PPC_LoadWordByteReverse(r1 + 16);
    Xlat::StoreTested32(ctx->gpr[30], first);
    Xlat::StoreTested32(ctx->gpr[29], second);
    uint32_t major;
    uint32_t minor;
    if (v > 0xFFFFu) {
      major = (((v >> 16) & 0x3Fu) | ((v >> 14) & 0x3FF00u)) + 0x30000u;
      minor = (v & 0xFFFFu) << 16;
    } else {
      major = v << 8;
      minor = 0;
    }
    if (ctx->gpr[28] != 0) Xlat::StoreTested32(ctx->gpr[28], major);
    const uint32_t minorOut = Xlat::Load32(r1 + 32);
    if (minorOut != 0) Xlat::StoreTested32(minorOut, minor);
    ctx->gpr[0] = minor;
  }
  ctx->gpr[3] = result;
  PopFrame(ctx, kFrame);
}

namespace {

// The two variants of reading an array of little-endian words: r3 stream,
// r4 words, r5 count -> r3 1, or 0 after recording a short read.
void ReadWords(CpuContext* ctx, uint32_t afterRead) {
  constexpr uint32_t kFrame = 40;
  PushFrame(ctx, kFrame);
  const uint32_t r30 = ctx->gpr[4];
  const uint32_t r29 = ctx->gpr[5];
  const uint32_t r31 = r29 << 2;
  ctx->gpr[29] = r29;
  ctx->gpr[30] = r30;
  ctx->gpr[31] = r31;
  ctx->gpr[5] = r31;
  ctx->lr = afterRead;
  func_80164108(ctx);
  uint32_t result = 1;
  if (ctx->gpr[3] != r31) {
    RecordError(ctx, 8, kErrorShortRead);
    result = 0;
  } else {
    ctx->gpr[3] = r30;
    ctx->gpr[4] = r29;
    func_8016018C(ctx);  // from little-endian, in place
  }
  ctx->gpr[3] = result;
  PopFrame(ctx, kFrame);
}

// The two variants of writing words little-endian: r3 stream, r4 words, r5
// count -> r3 0, or the error of the first failed write. 256 bytes a turn
// through a stack buffer.
void WriteWords(CpuContext* ctx, uint32_t afterWrite) {
  constexpr uint32_t kFrame = 288;
  PushFrame(ctx, kFrame);
  const uint32_t r1 = ctx->gpr[1];
  const uint32_t buffer = r1 + 8;
  uint32_t r31 = ctx->gpr[3];
  uint32_t r30 = ctx->gpr[4];
  uint32_t r29 = ctx->gpr[5];
  uint32_t result = 0;
  while (r29 != 0) {
    const uint32_t r28 = r29 < 64 ? r29 : 64;  // words this turn
    ctx->gpr[28] = r28;
    ctx->gpr[29] = r29;
    ctx->gpr[30] = r30;
    ctx->gpr[31] = r31;
    ctx->gpr[3] = buffer;
    ctx->gpr[4] = r30;
    ctx->gpr[5] = r28 << 2;
    func_80005274(ctx);  // memcpy
    for (uint32_t i = 0; i < r28; ++i) {
      PPC_StoreWordByteReverse(buffer + 4 * i, Xlat::Load32(buffer + 4 * i));
    }
    ctx->ctr = 0;
    ctx->gpr[3] = r31;
    ctx->gpr[4] = buffer;
    ctx->gpr[5] = r28 << 2;
    ctx->lr = afterWrite;
    func_801642A4(ctx);
    result = ctx->gpr[3];
    ctx->cr = WithCrField(ctx->cr, 0, CompareSigned(result, 0, ctx->xer));
    if (result != 0) break;
    r30 += r28 << 2;
    r29 -= r28;
  }
  ctx->gpr[3] = result;
  PopFrame(ctx, kFrame);
}

}  // namespace

// guest-function: unnamed
extern "C" void func_80160608(CpuContext* ctx) { ReadWords(ctx, 0x80160644u); }

// guest-function: unnamed
extern "C" void func_80160724(CpuContext* ctx) { ReadWords(ctx, 0x80160760u); }

// guest-function: unnamed
extern "C" void func_801603C0(CpuContext* ctx) { WriteWords(ctx, 0x80160464u); }

// guest-function: unnamed
extern "C" void func_80160500(CpuContext* ctx) { WriteWords(ctx, 0x801605A4u); }
