// Hand-written translation, in the generated form, of the guest thread
// library's start-up. The runtime wins this address with its own native
// registration, which runs this function; its scheduler replacements then rely
// on the records it leaves behind.
#include "generated/translated.h"

namespace {

// Offsets in the guest thread record (the same for every thread).
constexpr uint32_t kThreadState = 0x2C8;       // u16: 1 ready, 2 running, 4 waiting
constexpr uint32_t kThreadAttributes = 0x2CA;  // u16: 1 detached
constexpr uint32_t kThreadSuspendCount = 0x2CC;
constexpr uint32_t kThreadPriority = 0x2D0;
constexpr uint32_t kThreadBasePriority = 0x2D4;
constexpr uint32_t kThreadValue = 0x2D8;
constexpr uint32_t kThreadQueue = 0x2DC;
constexpr uint32_t kThreadJoinQueue = 0x2E8;  // head, tail
constexpr uint32_t kThreadMutex = 0x2F0;
constexpr uint32_t kThreadHeldMutexes = 0x2F4;  // head, tail
constexpr uint32_t kThreadActiveLink = 0x2FC;   // next, previous
constexpr uint32_t kThreadStackBase = 0x304;
constexpr uint32_t kThreadStackEnd = 0x308;

}  // namespace

// __OSThreadInit: makes the default thread (0x8026D568) the running thread on
// the game's stack, empties the 32 run queues and the scheduler words, and
// clears the idle context (0x8026D878). Returns r3 = the idle context,
// r4 = 0x800000E0.
//
//   80107AC0  mflr r0 ; stw r0,4(r1) ; stwu r1,-32(r1) ; stmw r26,8(r1)
//             r31 = 0x8026D568 (thread), r30 = 0x80000000, r29 = 0x8026D158,
//             r28 = 0x8026D878, r27 = 16, r26 = 0
//             sth 2,0x2C8(r31) ; sth 1,0x2CA(r31) ; stw r27,0x2D0/0x2D4(r31)
//             stw r26,0x2CC(r31) ; stw -1,0x2D8(r31)
//             stw r31,0xD8(r30) ; stw r31,0xE4(r30)
//             stw r26 to 0x2DC, 0x2E8, 0x2EC, 0x2F0, 0x2F4, 0x2F8 of r31
//             stw 0x8027CBB8,0x304(r31) ; stw r3 = 0x80274BB4,0x308(r31)
//             stw 0xDEADBABE,0(r3)
//             li r0,32 ; mtctr r0 ; mr r3,r29
//   loop:     stw r26,0(r3) ; stw r26,4(r3) ; addi r3,r3,8 ; bdnz loop
//             stw r26,-0x6F10(r13) ; stw r26,-0x6F0C(r13) ; stw r26,-0x6F08(r13)
//             mr r3,r31 ; bl OSClearContext ; mr r3,r31 ; bl OSSetCurrentContext
//             mr r3,r28 ; bl OSClearContext
//             stw r31,0xDC(r30) ; addi r4,r30,0xE0 ; stw r31,0(r4)
//             stw r26,0x2FC(r31) ; stw r26,0x300(r31)
//             lmw r26,8(r1) ; lwz r0,36(r1) ; mtlr r0 ; addi r1,r1,32 ; blr
// guest-function: name=__OSThreadInit
extern "C" void func_80107AC0(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  uint32_t r0 = ctx->lr;
  Xlat::Store32(r1 + 4, r0);
  Xlat::Store32(r1 - 32, r1);
  r1 -= 32;
  {
    const Xlat::AccessGroup frame = Xlat::AccessGroup::ForStores(r1 + 8, 24);
    frame.StoreWordPair(0, ctx->gpr[26], ctx->gpr[27]);
    frame.StoreWordPair(8, ctx->gpr[28], ctx->gpr[29]);
    frame.StoreWordPair(16, ctx->gpr[30], ctx->gpr[31]);
  }
  const uint32_t r31 = 0x8026D568u;
  const uint32_t r30 = 0x80000000u;
  const uint32_t r29 = 0x8026D158u;
  const uint32_t r28 = 0x8026D878u;
  const uint32_t r27 = 16;
  const uint32_t r26 = 0;

  // The thread record's address is a constant: its fields are constant
  // addresses in RAM and take no register-window test.
  Xlat::Store16(r31 + kThreadState, 2);
  Xlat::Store16(r31 + kThreadAttributes, 1);
  Xlat::Store32(r31 + kThreadPriority, r27);
  Xlat::Store32(r31 + kThreadBasePriority, r27);
  Xlat::Store32(r31 + kThreadSuspendCount, r26);
  Xlat::Store32(r31 + kThreadValue, 0xFFFFFFFFu);
  Xlat::Store32(r30 + 0xD8, r31);
  Xlat::Store32(r30 + 0xE4, r31);
  Xlat::Store32(r31 + kThreadQueue, r26);
  Xlat::Store32(r31 + kThreadJoinQueue, r26);
  Xlat::Store32(r31 + kThreadJoinQueue + 4, r26);
  Xlat::Store32(r31 + kThreadMutex, r26);
  Xlat::Store32(r31 + kThreadHeldMutexes, r26);
  Xlat::Store32(r31 + kThreadHeldMutexes + 4, r26);
  Xlat::Store32(r31 + kThreadStackBase, 0x8027CBB8u);
  uint32_t r3 = 0x80274BB4u;
  Xlat::Store32(r31 + kThreadStackEnd, r3);
  r0 = 0xDEADBABEu;
  Xlat::Store32(r3, r0);

  // The run queues: a counted loop of two constant-address stores per turn.
  r0 = 32;
  uint32_t ctr = r0;
  r3 = r29;
  do {
    Xlat::Store32(r3, r26);
    Xlat::Store32(r3 + 4, r26);
    r3 += 8;
  } while (--ctr != 0);
  const uint32_t r13 = ctx->gpr[13];
  Xlat::StoreTested32(r13 - 0x6F10, r26);
  Xlat::StoreTested32(r13 - 0x6F0C, r26);
  Xlat::StoreTested32(r13 - 0x6F08, r26);

  // OSClearContext(thread), OSSetCurrentContext(thread): replaced, no LR literal.
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = r31;
  ctx->gpr[26] = r26;
  ctx->gpr[27] = r27;
  ctx->gpr[28] = r28;
  ctx->gpr[29] = r29;
  ctx->gpr[30] = r30;
  ctx->gpr[31] = r31;
  ctx->ctr = ctr;
  InvokeDirectCpu<0x8010549C>(ctx);
  ctx->gpr[3] = r31;
  InvokeDirectCpu<0x801052D4>(ctx);
  ctx->gpr[3] = r28;
  InvokeDirectCpu<0x8010549C>(ctx);
  r1 = ctx->gpr[1];

  // The active-thread queue holds the default thread alone.
  Xlat::Store32(r30 + 0xDC, r31);
  const uint32_t r4 = r30 + 0xE0;
  Xlat::Store32(r4, r31);
  Xlat::Store32(r31 + kThreadActiveLink, r26);
  Xlat::Store32(r31 + kThreadActiveLink + 4, r26);

  // lmw r26,8(r1) and lwz r0,36(r1): one group off r1, read after the calls.
  const Xlat::AccessGroup frame = Xlat::AccessGroup::ForLoads(r1 + 8, 32);
  uint64_t pair = frame.LoadWordPair(0);
  ctx->gpr[26] = static_cast<uint32_t>(pair >> 32);
  ctx->gpr[27] = static_cast<uint32_t>(pair);
  pair = frame.LoadWordPair(8);
  ctx->gpr[28] = static_cast<uint32_t>(pair >> 32);
  ctx->gpr[29] = static_cast<uint32_t>(pair);
  pair = frame.LoadWordPair(16);
  ctx->gpr[30] = static_cast<uint32_t>(pair >> 32);
  ctx->gpr[31] = static_cast<uint32_t>(pair);
  r0 = frame.Load32(28);
  ctx->gpr[0] = r0;
  ctx->lr = r0;
  ctx->gpr[1] = r1 + 32;
  ctx->gpr[4] = r4;
}
