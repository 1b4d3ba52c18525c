// Hand-written translation, in the generated form, of the SDK's heap and
// arena routines. Stores through pointers loaded from guest memory carry the
// hardware-register test; the small-data variables are plain words.
#include <cstdint>

#include "generated/samples/matrix_os/matrix_os.h"
#include "generated/samples/startup/startup_functions.h"
#include "generated/translated.h"

namespace {

using namespace MatrixOs;

// Heap descriptor fields.
constexpr uint32_t kHeapSize = 0;
// A heap descriptor is three words, hence the stride of 12 bytes wherever one is indexed. This
// word heads the free list, which DLInsert keeps in ascending address order; 0 means empty.
constexpr uint32_t kHeapFree = 4;
// Heads the list of blocks handed out, newest first and in no address order.
constexpr uint32_t kHeapAllocated = 8;
// Block header fields.
constexpr uint32_t kCellPrev = 0;
constexpr uint32_t kCellNext = 4;
// Counts the 32-byte header as well as the data, so a block's address plus its size is the address
// of whatever follows it.
constexpr uint32_t kCellSize = 8;
// The three fields take 12 bytes; the header is 32 so that data behind a 32-byte-aligned block is
// aligned too.
constexpr uint32_t kHeaderSize = 32;
// Room for a header and 32 bytes of data, the smallest remainder split off as its own block.
constexpr uint32_t kMinimumSplit = 64;


// Takes cell off the list and returns the list's new head.
inline uint32_t Extract(uint32_t list, uint32_t cell) {
  const uint32_t next = Xlat::Load32(cell + kCellNext);
  const uint32_t prev = Xlat::Load32(cell + kCellPrev);
  // The cell's own links stay stale here. Both callers overwrite them afterwards, OSAllocFromHeap
  // directly and OSFreeToHeap through DLInsert.
  if (next != 0) Xlat::StoreTested32(next + kCellPrev, prev);
  // No predecessor means the cell was the head, so its successor takes over, or 0 if it was alone.
  // The caller must store the returned head.
  if (prev == 0) return next;
  Xlat::StoreTested32(prev + kCellNext, next);
  return list;
}

}  // namespace

// DLInsert: r3 = address-ordered free list, r4 = block; merges with an
// adjacent block on either side and returns the list head in r3.
// guest-function: name=DLInsert
extern "C" void func_80104678(CpuContext* ctx) {
  const uint32_t list = ctx->gpr[3];
  const uint32_t cell = ctx->gpr[4];
  uint32_t cr = ctx->cr;
  const uint32_t xer = ctx->xer;

  // The walk ends with prev as the last block below the cell and next as the first one at or above
  // it; either may be 0.
  uint32_t prev = 0;
  uint32_t next = list;
  while (next != 0) {
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(cell, next, xer));
    if (cell <= next) break;
    prev = next;
    next = Xlat::Load32(next + kCellNext);
  }
  Xlat::StoreTested32(cell + kCellNext, next);
  Xlat::StoreTested32(cell + kCellPrev, prev);
  if (next != 0) {
    Xlat::StoreTested32(next + kCellPrev, cell);
    const uint32_t cellSize = Xlat::Load32(cell + kCellSize);
    // Merge upwards: a cell at 0x1000 of size 0x40 touches a block at 0x1040 of size 0x60, so the
    // cell grows to 0xA0 and the upper block leaves the list.
    if (cell + cellSize == next) {
      Xlat::StoreTested32(cell + kCellSize, cellSize + Xlat::Load32(next + kCellSize));
      // Moving next past the absorbed block matters below too, where a merge with prev links prev
      // straight to it.
      next = Xlat::Load32(next + kCellNext);
      Xlat::StoreTested32(cell + kCellNext, next);
      if (next != 0) Xlat::StoreTested32(next + kCellPrev, cell);
    }
  }
  uint32_t result = cell;
  if (prev != 0) {
    Xlat::StoreTested32(prev + kCellNext, cell);
    const uint32_t prevSize = Xlat::Load32(prev + kCellSize);
    // The cell's size is read again after the upper merge, so a block that fills the gap between
    // two free ones joins all three into prev.
    if (prev + prevSize == cell) {
      Xlat::StoreTested32(prev + kCellSize, prevSize + Xlat::Load32(cell + kCellSize));
      Xlat::StoreTested32(prev + kCellNext, next);
      if (next != 0) Xlat::StoreTested32(next + kCellPrev, prev);
    }
    // With a predecessor the old head still stands; without one the cell itself is the new head.
    result = list;
  }
  cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(prev, 0, xer));
  ctx->gpr[3] = result;
  ctx->cr = cr;
}

// OSAllocFromHeap: r3 = heap index, r4 = size; first fit, split when at least
// 64 bytes are left over. Returns the block's data address or 0.
// guest-function: name=OSAllocFromHeap
extern "C" void func_80104724(CpuContext* ctx) {
  const uint32_t heap = ctx->gpr[3];
  const uint32_t request = ctx->gpr[4];
  uint32_t cr = ctx->cr;
  const uint32_t xer = ctx->xer;

  // The index is used without a range check, so it must be one that OSCreateHeap returned.
  const uint32_t descriptor = Xlat::Load32(kHeapArray) + 12u * heap;
  // Adds the header and rounds up to 32: a request of 1 or 32 takes 64 bytes, 33 takes 96.
  const uint32_t size = (request + kHeaderSize + 31u) & ~31u;
  uint32_t cell = Xlat::Load32(descriptor + kHeapFree);
  while (cell != 0) {
    const uint32_t cellSize = Xlat::Load32(cell + kCellSize);
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(size, cellSize, xer));
    if (size <= cellSize) break;
    cell = Xlat::Load32(cell + kCellNext);
  }
  // Reached with an empty list or when no block is large enough; neither list has been changed.
  if (cell == 0) {
    ctx->gpr[3] = 0;
    ctx->cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(0, 0, xer));
    return;
  }
  // Cannot wrap, because the search stopped only at a block of at least this size.
  const uint32_t leftover = Xlat::Load32(cell + kCellSize) - size;
  cr = Xlat::WithCrField(cr, 1, Xlat::CompareUnsigned(leftover, kMinimumSplit, xer));
  // A small remainder stays with the block, whose size word is left alone so that freeing returns
  // all of it. From a 160-byte block, a size of 128 leaves 32 and takes everything; a size of 96
  // leaves 64 and splits.
  if (leftover < kMinimumSplit) {
    Xlat::StoreTested32(descriptor + kHeapFree, Extract(Xlat::Load32(descriptor + kHeapFree), cell));
  } else {
    Xlat::StoreTested32(cell + kCellSize, size);
    // The remainder takes over the cell's place in the free list. It lies between the cell and
    // next, so address order holds without another walk.
    const uint32_t rest = cell + size;
    const uint32_t prev = Xlat::Load32(cell + kCellPrev);
    const uint32_t next = Xlat::Load32(cell + kCellNext);
    Xlat::StoreTested32(rest + kCellSize, leftover);
    Xlat::StoreTested32(rest + kCellPrev, prev);
    Xlat::StoreTested32(rest + kCellNext, next);
    if (next != 0) Xlat::StoreTested32(next + kCellPrev, rest);
    if (prev != 0) {
      Xlat::StoreTested32(prev + kCellNext, rest);
    } else {
      Xlat::StoreTested32(descriptor + kHeapFree, rest);
    }
  }
  // Front of the allocated list.
  const uint32_t allocated = Xlat::Load32(descriptor + kHeapAllocated);
  // These stores replace the links the cell had in the free list, which the code above has
  // finished using.
  Xlat::StoreTested32(cell + kCellNext, allocated);
  Xlat::StoreTested32(cell + kCellPrev, 0);
  if (allocated != 0) Xlat::StoreTested32(allocated + kCellPrev, cell);
  Xlat::StoreTested32(descriptor + kHeapAllocated, cell);

  ctx->gpr[3] = cell + kHeaderSize;
  ctx->cr = cr;
}

// OSFreeToHeap: r3 = heap index, r4 = data address.
// guest-function: name=OSFreeToHeap
extern "C" void func_80104820(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t heap = ctx->gpr[3];
  // Undoes the header offset added by OSAllocFromHeap, so r4 must be exactly an address it
  // returned.
  const uint32_t cell = ctx->gpr[4] - kHeaderSize;
  const uint32_t lr = ctx->lr;

  Xlat::Store32(r1 - 24, r1);  // stwu r1,-24(r1)
  r1 -= 24;
  uint32_t r0 = lr;
  Xlat::Store32(r1 + 28, r0);  // stw r0,28(r1)
  uint32_t r31 = Xlat::Load32(kHeapArray) + 12u * heap;
  Xlat::Store32(r1 + 20, ctx->gpr[31]);
  // Has to come before DLInsert, which overwrites the two link words that Extract needs.
  Xlat::StoreTested32(r31 + kHeapAllocated, Extract(Xlat::Load32(r31 + kHeapAllocated), cell));

  // DLInsert(free list, cell)
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[3] = Xlat::Load32(r31 + kHeapFree);
  ctx->gpr[4] = cell;
  ctx->lr = 0x80104874u;
  func_80104678(ctx);
  // The head changes when the cell lands in front of the list, so the result is always stored
  // back.
  Xlat::StoreTested32(r31 + kHeapFree, ctx->gpr[3]);

  r0 = Xlat::Load32(r1 + 28);
  r31 = Xlat::Load32(r1 + 20);
  r1 += 24;
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1;
  ctx->gpr[31] = r31;
  ctx->lr = r0;
}

// glx_SetLoadCallback_unsigned (sets the current heap): returns the previous index.
// guest-function: name=glx_SetLoadCallback_unsigned
extern "C" void func_8010489C(CpuContext* ctx) {
  // Gives 0xFFFFFFFF when no heap has been chosen since OSInitAlloc.
  const uint32_t previous = Xlat::Load32(kCurrentHeap);
  Xlat::StoreTested32(kCurrentHeap, ctx->gpr[3]);
  ctx->gpr[0] = previous;
  ctx->gpr[3] = previous;
}

// OSInitAlloc: r3 = arena start, r4 = arena end, r5 = descriptor count.
// guest-function: name=OSInitAlloc
extern "C" void func_801048AC(CpuContext* ctx) {
  const uint32_t start = ctx->gpr[3];
  const uint32_t end = ctx->gpr[4];
  const uint32_t count = ctx->gpr[5];
  uint32_t cr = ctx->cr;
  const uint32_t xer = ctx->xer;

  // The descriptor array is carved from the start of the arena itself, and the heap area begins
  // behind it.
  const uint32_t arraySize = count * 12u;
  Xlat::StoreTested32(kHeapArray, start);
  Xlat::StoreTested32(kNumHeaps, count);
  uint32_t descriptor = start;
  for (uint32_t n = 0; n < count; ++n, descriptor += 12) {
    // A negative size marks a descriptor as unused; OSCreateHeap looks for this.
    Xlat::StoreTested32(descriptor + kHeapSize, 0xFFFFFFFFu);
    Xlat::StoreTested32(descriptor + kHeapAllocated, 0);
    Xlat::StoreTested32(descriptor + kHeapFree, 0);
  }
  // The loop ends with its counter equal to count, so the field reads equal, also for a count of
  // 0.
  cr = Xlat::WithCrField(cr, 0, Xlat::CompareSigned(count, count, xer));
  Xlat::StoreTested32(kCurrentHeap, 0xFFFFFFFFu);
  // With start 0x80400000 and 4 descriptors, the 48-byte array ends at 0x80400030 and the area
  // starts at 0x80400040.
  const uint32_t areaStart = (start + arraySize + 31u) & ~31u;
  const uint32_t areaEnd = end & ~31u;
  Xlat::StoreTested32(kHeapAreaStart, areaStart);
  Xlat::StoreTested32(kHeapAreaEnd, areaEnd);
  ctx->gpr[3] = areaStart;
  ctx->cr = cr;
}

// OSCreateHeap: r3 = start, r4 = end; returns the heap index or -1.
// guest-function: name=OSCreateHeap
extern "C" void func_8010491C(CpuContext* ctx) {
  // Both bounds are rounded inwards to 32 bytes, so the heap never reaches outside the range
  // given.
  const uint32_t start = (ctx->gpr[3] + 31u) & ~31u;
  const uint32_t end = ctx->gpr[4] & ~31u;
  uint32_t cr = ctx->cr;
  const uint32_t xer = ctx->xer;

  const uint32_t array = Xlat::Load32(kHeapArray);
  const uint32_t count = Xlat::Load32(kNumHeaps);
  for (uint32_t heap = 0; heap < count; ++heap) {
    const uint32_t descriptor = array + 12u * heap;
    const uint32_t size = Xlat::Load32(descriptor + kHeapSize);
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareSigned(size, 0, xer));
    // Sizes are tested as signed: zero or more means taken, and the first negative one is claimed.
    if (static_cast<int32_t>(size) >= 0) continue;
    const uint32_t blockSize = end - start;
    Xlat::StoreTested32(descriptor + kHeapSize, blockSize);
    // The whole range becomes a single free block with no neighbours, its size including its
    // header.
    Xlat::StoreTested32(start + kCellPrev, 0);
    Xlat::StoreTested32(start + kCellNext, 0);
    Xlat::StoreTested32(start + kCellSize, blockSize);
    Xlat::StoreTested32(descriptor + kHeapFree, start);
    Xlat::StoreTested32(descriptor + kHeapAllocated, 0);
    ctx->gpr[3] = heap;
    ctx->cr = cr;
    return;
  }
  // No descriptor was unused, or there are none; nothing has been written.
  ctx->gpr[3] = 0xFFFFFFFFu;
  ctx->cr = cr;
}

// ClearArena: zeroes the arena at start-up, sparing the region a hot reset
// asked to keep (its bounds left at 0x812FDFF0 and 0x812FDFEC).
// guest-function: name=ClearArena
extern "C" void func_8010360C(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  const uint32_t lr = ctx->lr;
  const uint32_t xer = ctx->xer;
  Xlat::Store32(r1 - 24, r1);  // stwu r1,-24(r1)
  r1 -= 24;
  Xlat::Store32(r1 + 28, lr);
  Xlat::Store64(r1 + 16, (uint64_t{ctx->gpr[30]} << 32) | ctx->gpr[31]);  // stmw r30,16(r1)
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;

  // memset(r3, 0, r5) with the literal return address (memset reads LR).
  auto clear = [&](uint32_t start, uint32_t length, uint32_t returnAddress) {
    ctx->gpr[3] = start;
    ctx->gpr[4] = 0;
    ctx->gpr[5] = length;
    ctx->lr = returnAddress;
    func_8000518C(ctx);  // memset
  };
  auto arenaLo = [&] {
    func_80104990(ctx);  // OSGetArenaLo
    return ctx->gpr[3];
  };
  auto arenaHi = [&] {
    func_80104988(ctx);  // OSGetArenaHi
    return ctx->gpr[3];
  };

  ctx->lr = 0x8010361Cu;
  InvokeDirectCpu<0x80106D68>(ctx);  // OSGetResetCode
  uint32_t cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareUnsigned(ctx->gpr[3], 0x80000000u, xer));
  ctx->cr = cr;
  // Any other reset code leaves nothing to keep: both saved bounds become 0 and the whole arena is
  // cleared.
  if (ctx->gpr[3] != 0x80000000u) {
    Xlat::StoreTested32(kSavedRegionStart, 0);
    Xlat::StoreTested32(kSavedRegionEnd, 0);
    const uint32_t lo = arenaLo();
    ctx->gpr[31] = lo;
    const uint32_t hi = arenaHi();
    clear(lo, hi - lo, 0x80103660u);
  } else {
    // The bounds are copied out before any clearing, so a clear that covers these two words cannot
    // lose them.
    const uint32_t start = Xlat::Load32(0x812FDFF0u);
    const uint32_t end = Xlat::Load32(0x812FDFECu);
    Xlat::StoreTested32(kSavedRegionStart, start);
    Xlat::StoreTested32(kSavedRegionEnd, end);
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(start, 0, xer));
    ctx->cr = cr;
    const uint32_t lo = arenaLo();
    ctx->gpr[31] = lo;
    const uint32_t hi = arenaHi();
    // Kept in r30 because the second clear below needs it after memset has used the argument
    // registers.
    ctx->gpr[30] = hi;
    // A start of 0 means no region was named, so everything is cleared.
    if (start == 0) {
      clear(lo, hi - lo, 0x801036A4u);
    } else {
      cr = Xlat::WithCrField(cr, 0, Xlat::CompareUnsigned(lo, start, xer));
      // When the arena begins at or above the region's start, nothing is cleared.
      if (lo < start) {
        cr = Xlat::WithCrField(cr, 1, Xlat::CompareUnsigned(hi, start, xer));
        // The arena ends before the region begins, so one clear covers it.
        if (hi <= start) {
          clear(lo, hi - lo, 0x801036D8u);
        } else {
          // Clears around the region: with lo 0x80400000, region 0x80700000 to 0x80800000 and hi
          // 0x81200000, this clears 0x300000 bytes and the next clear 0xA00000 from 0x80800000.
          clear(lo, start - lo, 0x801036F4u);
          const uint32_t savedEnd = Xlat::Load32(kSavedRegionEnd);
          cr = Xlat::WithCrField(ctx->cr, 0, Xlat::CompareUnsigned(ctx->gpr[30], savedEnd, xer));
          // An arena that ends inside the region, or exactly at its end, has no upper part to
          // clear.
          if (ctx->gpr[30] > savedEnd) clear(savedEnd, ctx->gpr[30] - savedEnd, 0x8010371Cu);
        }
      }
      ctx->cr = cr;
    }
  }
  r1 = ctx->gpr[1];
  const uint64_t saved = Xlat::Load64(r1 + 16);  // lmw r30,16(r1)
  ctx->gpr[30] = static_cast<uint32_t>(saved >> 32);
  ctx->gpr[31] = static_cast<uint32_t>(saved);
  const uint32_t r0 = Xlat::Load32(r1 + 28);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + 24;
  ctx->lr = r0;
}

// guest-function: name=OSGetArenaHi
extern "C" void func_80104988(CpuContext* ctx) { ctx->gpr[3] = Xlat::Load32(kArenaHi); }
// guest-function: name=OSGetArenaLo
extern "C" void func_80104990(CpuContext* ctx) { ctx->gpr[3] = Xlat::Load32(kArenaLo); }
// guest-function: name=OSSetArenaHi
extern "C" void func_80104998(CpuContext* ctx) { Xlat::StoreTested32(kArenaHi, ctx->gpr[3]); }
// guest-function: name=OSSetArenaLo
extern "C" void func_801049A0(CpuContext* ctx) { Xlat::StoreTested32(kArenaLo, ctx->gpr[3]); }

