// The engine's byte-order, error-reporting and stream routines in translated
// form, on synthetic guest memory, with stand-ins for memcpy and for the
// functions of the engine's I/O table.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <vector>

#include "generated/samples/engine/engine.h"
#include "tests/generated/os_engine_sample_support.h"

namespace {

using samples::Get16;
using samples::Get32;
using samples::Get8;
using samples::kSmallData;
using samples::kStack;
using samples::Put16;
using samples::Put32;
using samples::Put8;

// The tests place a stream record, data words and guest registers, call one translated function on
// ctx, and compare registers, memory and the recorded calls afterwards. SetUp puts guest addresses
// into the I/O table and binds a host lambda to them, so that file reads, writes and allocation
// are steered by the fixture's fields. The first word of the record at kStream selects the path a
// read or write takes. File words are little-endian while guest memory is big-endian, so the same
// value is seen swapped on one side of a stream call. SetUp does not restore the fixture's fields,
// and tests that run several cases in one body reset what they changed.
constexpr uint32_t kTable = 0x80350000;     // the I/O table
// Two small-data words lead here: the table pointer at kSmallData - 0x6C04 and the offset 0x100 at
// kSmallData - 0x6C50. SetUp stores both, so the 0x100 here and the one there have to change
// together.
constexpr uint32_t kSlot = kTable + 0x100;  // the error slot
// Keys for Replace and CallsTo, with host lambdas behind them. The first four go into the table;
// kOwnWrite is reached through a stream record that holds its address.
constexpr uint32_t kRead = 0x80210000, kWrite = 0x80210010, kAllocate = 0x80210020, kRelease = 0x80210030,
                   kOwnWrite = 0x80210040;
constexpr uint32_t kStream = 0x80360000;
constexpr uint32_t kData = 0x80370000;

// Serves both directions: it lays out little-endian file words with Put32 and gives the expected
// result of a swap. Swap32(0x01020304) is 0x04030201.
uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

// The lambdas bound in SetUp capture this and read the fields when they are called, so a test may
// change chunk, fileSize, writeLimit or allocation at any point before the call it concerns.
class EngineSamplesTest : public samples::SampleTest {
 protected:
  void SetUp() override {
    samples::SampleTest::SetUp();
    // A skip in the base SetUp returns only from the base function, so this one has to stop by
    // itself before it stores anything.
    if (IsSkipped()) return;
    Put32(kSmallData - 0x6C04, kTable);
    Put32(kSmallData - 0x6C50, 0x100);
    // Table order is read, write, allocate, release, one word each.
    Put32(kTable + 0, kRead);
    Put32(kTable + 4, kWrite);
    Put32(kTable + 8, kAllocate);
    Put32(kTable + 0xC, kRelease);
    // A file of 0x400 bytes at kData + 0x8000, read at most `chunk` at a time.
    Replace<kRead>([this](CpuContext* c) {
      // The answer is the smallest of the request, chunk and what the file has left. With chunk 5,
      // a request for 8 bytes gets 5 and the next request for 3 gets 3. The subtraction is
      // unsigned, so filePosition must not pass fileSize.
      uint32_t n = std::min(c->gpr[5], chunk);
      n = std::min(n, fileSize - filePosition);
      for (uint32_t i = 0; i < n; ++i) Put8(c->gpr[4] + i, Get8(kData + 0x8000 + filePosition + i));
      filePosition += n;
      c->gpr[3] = n;
    });
    // The limit cuts only the answered count: for 8 bytes under a writeLimit of 3, all 8 are
    // recorded and r3 becomes 3.
    Replace<kWrite>([this](CpuContext* c) {
      for (uint32_t i = 0; i < c->gpr[5]; ++i) written.push_back(static_cast<uint8_t>(Get8(c->gpr[4] + i)));
      c->gpr[3] = c->gpr[5] > writeLimit ? writeLimit : c->gpr[5];
    });
    // An allocation of 0 plays an allocator that has run out of memory.
    Replace<kAllocate>([this](CpuContext* c) { c->gpr[3] = allocation; });
    // Without a lambda the call is still recorded, which is how the growth test sees the buffer
    // that was given back.
    Replace<kRelease>();
    Replace<kOwnWrite>([](CpuContext* c) { c->gpr[3] = c->gpr[5]; });
  }

  // A memory stream over `length` bytes at kData.
  void MemoryStream(uint32_t length, uint32_t position = 0, uint32_t capacity = 0) {
    // Record layout for kind 3: buffer at +4, capacity at +8, position at +0xC, length at +0x10.
    Put32(kStream + 0, 3);
    Put32(kStream + 4, kData);
    // Capacity 0 means "same as length", which gives a full buffer: a write at its end must then
    // grow it.
    Put32(kStream + 8, capacity != 0 ? capacity : length);
    Put32(kStream + 0xC, position);
    Put32(kStream + 0x10, length);
  }
  // Kinds 1 and 2 go to the table's functions, with the word at +4 as the file handle in r3. The
  // words from +8 on keep whatever an earlier stream left there.
  void FileStream(uint32_t kind = 1) {
    Put32(kStream + 0, kind);
    Put32(kStream + 4, 0x77);
  }
  // Fills r3 to r5 only. A function with more arguments needs r6 and r7 set before this call, and
  // other registers keep their values from earlier calls.
  void Call3(void (*function)(CpuContext*), uint32_t a, uint32_t b, uint32_t c) {
    ctx.gpr[3] = a;
    ctx.gpr[4] = b;
    ctx.gpr[5] = c;
    function(&ctx);
  }

  // The largest value means no limit, for chunk as for writeLimit. A second SetUp in the same test
  // leaves these fields alone.
  uint32_t chunk = 0xFFFFFFFF;
  uint32_t fileSize = 0x400;
  uint32_t filePosition = 0;
  uint32_t writeLimit = 0xFFFFFFFF;
  uint32_t allocation = 0;
  std::vector<uint8_t> written;
};

// run and check are separate so that the loop can put its reset before the pair. Nothing happens
// between them, so check sees ctx and guest memory exactly as the routine left them.
struct Row {
  const char* name;
  std::function<void()> run;
  std::function<void()> check;
};

// The rows reuse kData and kStream freely because the loop at the end sets up anew before each
// row.
TEST_F(EngineSamplesTest, EachRoutineHasItsEffect) {
  const Row rows[] = {
      {"swap words",
       [&] {
         for (uint32_t i = 0; i < 6; ++i) Put32(kData + 4 * i, 0x01020304 + i);
         Call3(func_8016018C, kData, 6, 0);
       },
       [&] {
         for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(Get32(kData + 4 * i), Swap32(0x01020304 + i)) << i;
         EXPECT_EQ(Get32(kData + 24), 0u);
         // r3 ends one past the last swapped word: kData + 4 * 6.
         EXPECT_EQ(ctx.gpr[3], kData + 24);
         EXPECT_EQ(ctx.ctr, 0u);
       }},
      {"swap words, second copy",
       [&] {
         Put32(kData, 0xAABBCCDD);
         Call3(func_80160288, kData, 1, 0);
       },
       [&] { EXPECT_EQ(Get32(kData), 0xDDCCBBAAu); }},
      {"swap halves",
       [&] {
         for (uint32_t i = 0; i < 11; ++i) Put16(kData + 2 * i, 0x0100 + i);
         Call3(func_801601FC, kData, 11, 0);
       },
       [&] {
         // Element 3 starts as 0x0103 and must read 0x0301.
         for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(Get16(kData + 2 * i), (i << 8) | 0x01) << i;
         EXPECT_EQ(Get16(kData + 22), 0u);
         EXPECT_EQ(ctx.ctr, 0u);
       }},
      {"swap halves, second copy",
       [&] {
         Put16(kData, 0x1234);
         Call3(func_801602F8, kData, 1, 0);
       },
       [&] { EXPECT_EQ(Get16(kData), 0x3412u); }},
      {"walk",
       [&] {
         // A non-zero start value, so that the 0 expected below can only come from the routine.
         ctx.ctr = 9;
         Call3(func_80160384, kData, 19, 0);
       },
       [&] {
         EXPECT_EQ(ctx.gpr[3], kData + 4 * 19);
         // The two leftovers agree with 19 split into eights: 19 = 2 * 8 + 3.
         EXPECT_EQ(ctx.gpr[5], 2u);
         EXPECT_EQ(ctx.gpr[6], 3u);
         EXPECT_EQ(ctx.ctr, 0u);
       }},
      {"variadic",
       [&] {
         for (int n = 3; n <= 10; ++n) ctx.gpr[n] = 0x300u + n;
         // PowerPC counts CR bits from the top, so bit 6 is 0x80000000 >> 6 = 0x02000000. A caller
         // sets it when a variadic call passes floating-point arguments.
         ctx.cr = 0x02000000;
         // The registers hold raw bits, hence the cast. f1 gets 1.5 and f8 gets 8.5.
         for (int n = 1; n <= 8; ++n) ctx.fpr[n] = std::bit_cast<uint64_t>(n + 0.5);
         func_80160968(&ctx);
       },
       [&] {
         // The routine's frame is 0x80 bytes: r3 to r10 are saved from +0x18 and f1 to f8 from
         // +0x38, 8 bytes apiece, which ends at +0x78.
         const uint32_t frame = kStack - 0x80;
         EXPECT_EQ(Get32(frame), kStack);
         for (uint32_t n = 0; n < 8; ++n) EXPECT_EQ(Get32(frame + 0x18 + 4 * n), 0x303u + n);
         for (uint32_t n = 0; n < 8; ++n) {
           // The high word lies at the lower address. Slot n belongs to register n + 1, which was
           // loaded with n + 1.5.
           const uint64_t bits = (uint64_t{Get32(frame + 0x38 + 8 * n)} << 32) | Get32(frame + 0x3C + 8 * n);
           EXPECT_EQ(std::bit_cast<double>(bits), n + 1.5);
         }
         // The va_list at frame + 8: one general register already used by the named argument, then
         // the caller's stack arguments at kStack + 8, then the start of the register save area.
         EXPECT_EQ(Get8(frame + 8), 1u);
         EXPECT_EQ(Get32(frame + 12), kStack + 8);
         EXPECT_EQ(Get32(frame + 16), frame + 0x18);
         EXPECT_EQ(ctx.gpr[1], kStack);
       }},
      {"error slot",
       [&] {
         Put32(kData, 0x8000001A);
         Put32(kData + 4, 7);
         Call3(func_80160908, kData, 0, 0);
       },
       [&] {
         // Both words are taken over because the slot was empty; ErrorSlotKeepsTheFirstError
         // covers the occupied slot.
         EXPECT_EQ(Get32(kSlot), 0x8000001Au);
         EXPECT_EQ(Get32(kSlot + 4), 7u);
       }},
      {"read from memory",
       [&] {
         MemoryStream(16, 4);
         for (uint32_t i = 0; i < 16; ++i) Put8(kData + i, i);
         Call3(func_80164108, kStream, kData + 0x1000, 8);
       },
       [&] {
         EXPECT_EQ(ctx.gpr[3], 8u);
         for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(Get8(kData + 0x1000 + i), 4 + i);
         // The position moves by the bytes delivered: 4 + 8 = 12.
         EXPECT_EQ(Get32(kStream + 0xC), 12u);
         EXPECT_EQ(ctx.gpr[1], kStack);
       }},
      {"write to a file",
       [&] {
         FileStream();
         for (uint32_t i = 0; i < 5; ++i) Put8(kData + i, 0x60 + i);
         Call3(func_801642A4, kStream, kData, 5);
       },
       [&] {
         // Stream writes answer an error code with 0 for success, whereas stream reads answer the
         // number of bytes.
         EXPECT_EQ(ctx.gpr[3], 0u);
         EXPECT_EQ(written, (std::vector<uint8_t>{0x60, 0x61, 0x62, 0x63, 0x64}));
         EXPECT_EQ(CallsTo(kWrite)[0].r3, 0x77u);
         EXPECT_EQ(CallsTo(kWrite)[0].lr, 0x80164304u);
       }},
      {"read a header",
       [&] {
         FileStream();
         // The file's contents live at kData + 0x8000, clear of the outputs near kData. A header
         // is three little-endian words, the last of them a packed version.
         Put32(kData + 0x8000, Swap32(0x11223344));
         Put32(kData + 0x8004, Swap32(0x55667788));
         Put32(kData + 0x8008, Swap32(0x0001));
         ctx.gpr[6] = kData + 0x20;
         ctx.gpr[7] = kData + 0x24;
         Call3(func_8015FECC, kStream, kData + 0x18, kData + 0x1C);
       },
       [&] {
         EXPECT_EQ(ctx.gpr[3], 1u);
         EXPECT_EQ(Get32(kData + 0x18), 0x11223344u);
         EXPECT_EQ(Get32(kData + 0x1C), 0x55667788u);
         // With an empty upper half the version word is shifted left by 8, so 1 becomes 0x100 and
         // the second part is 0.
         EXPECT_EQ(Get32(kData + 0x20), 0x100u);
         EXPECT_EQ(Get32(kData + 0x24), 0u);
         EXPECT_EQ(ctx.gpr[1], kStack);
       }},
      {"header writer entry",
       [&] {
         // The frame the writer's own prologue pushed before this entry.
         const uint32_t frame = kStack - 32;
         Put32(frame, kStack);
         // frame + 36 is kStack + 4, the caller's slot for the return address, and frame + 28
         // holds the saved r31. The entry restores both, as checked below.
         Put32(frame + 36, 0x80001111);
         Put32(frame + 28, 0x3131);
         ctx.gpr[1] = frame;
         FileStream();
         ctx.gpr[6] = 0x30001;
         ctx.gpr[7] = 0x00020000;
         Call3(func_80160000, kStream, 0x11223344, 0x55667788);
       },
       [&] {
         // Version 0x30001 and 0x00020000 pack into 0x00010002: 0x30000 comes off the first part,
         // which fills the upper half, and the second part's upper half fills the lower. In file
         // order that is 02 00 01 00.
         EXPECT_EQ(written,
                   (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0x02, 0x00, 0x01, 0x00}));
         EXPECT_EQ(ctx.gpr[1], kStack) << "pops the frame it did not push";
         EXPECT_EQ(ctx.lr, 0x80001111u);
         EXPECT_EQ(ctx.gpr[31], 0x3131u);
       }},
      {"read a header into a record",
       [&] {
         FileStream();
         Put32(kData + 0x8000, Swap32(7));
         Put32(kData + 0x8004, Swap32(8));
         Put32(kData + 0x8008, Swap32(0x0102));
         // The answer depends on the word that r3 points to. The 0x47 expected at +0x110 is 7 +
         // 0x40, so the header's first word was already stored when this call was made.
         Replace<0x8015FE10>([](CpuContext* c) { c->gpr[3] = Get32(c->gpr[3]) + 0x40; });
         Call3(func_80160808, kData + 0x100, kStream, 0);
       },
       [&] {
         EXPECT_EQ(ctx.gpr[3], kData + 0x100);
         EXPECT_EQ(Get32(kData + 0x100), 7u);
         EXPECT_EQ(Get32(kData + 0x104), 8u);
         EXPECT_EQ(Get32(kData + 0x108), 0x10200u);
         EXPECT_EQ(Get32(kData + 0x10C), 0u);
         EXPECT_EQ(Get32(kData + 0x110), 0x47u);
         EXPECT_EQ(ctx.gpr[1], kStack);
       }},
      {"read words",
       [&] {
         FileStream();
         for (uint32_t i = 0; i < 3; ++i) Put32(kData + 0x8000 + 4 * i, Swap32(0xA0 + i));
         Call3(func_80160608, kStream, kData, 3);
       },
       [&] {
         EXPECT_EQ(ctx.gpr[3], 1u);
         for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Get32(kData + 4 * i), 0xA0u + i);
       }},
      {"read words, variant",
       [&] {
         FileStream();
         Put32(kData + 0x8000, Swap32(0xBEEF));
         Call3(func_80160724, kStream, kData, 1);
       },
       [&] {
         EXPECT_EQ(ctx.gpr[3], 1u);
         EXPECT_EQ(Get32(kData), 0xBEEFu);
         EXPECT_EQ(CallsTo(kRead)[0].r5, 4u);
       }},
      {"write words",
       [&] {
         FileStream();
         Put32(kData, 0x01020304);
         Put32(kData + 4, 0x05060708);
         Call3(func_801603C0, kStream, kData, 2);
       },
       [&] {
         EXPECT_EQ(ctx.gpr[3], 0u);
         // The swapped words go out to the file, low byte first.
         EXPECT_EQ(written, (std::vector<uint8_t>{4, 3, 2, 1, 8, 7, 6, 5}));
         EXPECT_EQ(Get32(kData), 0x01020304u) << "the source stays as it was";
       }},
      {"write words, variant",
       [&] {
         FileStream();
         Put32(kData, 0xCAFEF00D);
         Call3(func_80160500, kStream, kData, 1);
       },
       [&] {
         EXPECT_EQ(written, (std::vector<uint8_t>{0x0D, 0xF0, 0xFE, 0xCA}));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The framework has already run SetUp once and runs TearDown after the last row, so this order
    // keeps the two in pairs.
    TearDown();
    SetUp();
    if (IsSkipped()) return;
    // The rows alter only these two of the fixture's own fields, so nothing else has to be put
    // back.
    written.clear();
    filePosition = 0;
    row.run();
    row.check();
  }
}

TEST_F(EngineSamplesTest, ByteOrderRoutinesHandleEveryRemainder) {
  // Counts 0 to 9 take in the empty run, the short ones, exactly eight and one beyond it.
  for (uint32_t count = 0; count <= 9; ++count) {
    SCOPED_TRACE(count);
    // Three or more words past the range hold non-zero values, so a swap that ran too far would
    // show.
    for (uint32_t i = 0; i < 12; ++i) Put32(kData + 4 * i, 0x10203040u + i);
    ctx.ctr = 0x55;
    Call3(func_8016018C, kData, count, 0);
    for (uint32_t i = 0; i < 12; ++i) {
      EXPECT_EQ(Get32(kData + 4 * i), i < count ? Swap32(0x10203040u + i) : 0x10203040u + i) << i;
    }
    EXPECT_EQ(ctx.gpr[3], kData + 4 * count);
    EXPECT_EQ(ctx.ctr, count == 0 ? 0x55u : 0u) << "CTR is only written by a loop that ran";

    for (uint32_t i = 0; i < 20; ++i) Put16(kData + 2 * i, 0x1020u + i);
    // This gives 8 to 17 halfwords, again with untouched ones behind them: 20 are filled.
    Call3(func_801602F8, kData, count + 8, 0);
    for (uint32_t i = 0; i < 20; ++i) {
      const uint32_t v = 0x1020u + i;
      EXPECT_EQ(Get16(kData + 2 * i), i < count + 8 ? ((v & 0xFF) << 8) | (v >> 8) : v) << i;
    }
  }
}

TEST_F(EngineSamplesTest, VariadicPrologueSavesFloatsOnlyWhenCrBit6IsSet) {
  const uint32_t frame = kStack - 0x80;
  // The eight double slots get a pattern that the prologue would overwrite if it saved the floats.
  for (uint32_t at = frame + 0x38; at < frame + 0x78; at += 4) Put32(at, 0xEEEEEEEE);
  ctx.cr = 0xFDFFFFFF;  // every bit but 6
  func_80160968(&ctx);
  for (uint32_t at = frame + 0x38; at < frame + 0x78; at += 4) EXPECT_EQ(Get32(at), 0xEEEEEEEEu);
  EXPECT_EQ(ctx.cr, 0xFDFFFFFFu);
}

TEST_F(EngineSamplesTest, ErrorSlotKeepsTheFirstError) {
  // The slot is occupied before the call, so neither word of the new error may get in.
  Put32(kSlot, 5);
  Put32(kSlot + 4, 1);
  Put32(kData, 0x8000001C);
  Call3(func_80160908, kData, 0, 0);
  EXPECT_EQ(Get32(kSlot), 5u);
  EXPECT_EQ(Get32(kSlot + 4), 1u);
}

TEST_F(EngineSamplesTest, ReadsFallShortWithTheirErrors) {
  // Memory stream with 3 bytes left: error 5 and the rest.
  MemoryStream(8, 5);
  for (uint32_t i = 0; i < 8; ++i) Put8(kData + i, 0x90 + i);
  // Asks for 6 bytes at position 5 of 8, so 3 arrive: 0x95, 0x96 and 0x97.
  Call3(func_80164108, kStream, kData + 0x1000, 6);
  EXPECT_EQ(ctx.gpr[3], 3u);
  EXPECT_EQ(Get8(kData + 0x1000), 0x95u);
  EXPECT_EQ(Get8(kData + 0x1002), 0x97u);
  EXPECT_EQ(Get32(kStream + 0xC), 8u);
  EXPECT_EQ(Get32(kSlot), 5u);

  // A file that hands out 5 bytes a call: one further call for the rest.
  FileStream(2);
  chunk = 5;
  Call3(func_80164108, kStream, kData + 0x2000, 8);
  EXPECT_EQ(ctx.gpr[3], 8u);
  const auto reads = CallsTo(kRead);
  ASSERT_EQ(reads.size(), 2u);
  // The second request continues where the first ended, 5 bytes further on and for the missing 3.
  EXPECT_EQ(reads[1].r4, kData + 0x2005);
  EXPECT_EQ(reads[1].r5, 3u);

  // Any other kind reads nothing.
  Put32(kStream, 7);
  Call3(func_80164108, kStream, kData + 0x2000, 8);
  EXPECT_EQ(ctx.gpr[3], 0u);
}

TEST_F(EngineSamplesTest, ShortHeaderRecordsTheErrorAndClearsCrBit6) {
  FileStream();
  // Two bytes short of the 12 that the header's three words need.
  fileSize = 10;
  // Bit 6 is set beforehand, so finding it clear afterwards is the routine's own work.
  ctx.cr = 0x02000000;
  // Covers the stack area where the nested frames will lie, so that slots nobody wrote can be told
  // from saved registers.
  for (uint32_t at = kStack - 0x200; at < kStack; at += 4) Put32(at, 0xEEEEEEEE);
  Call3(func_8015FECC, kStream, kData, kData + 4);
  EXPECT_EQ(ctx.gpr[3], 0u);
  EXPECT_EQ(Get32(kSlot), 0x8000001Au);
  EXPECT_EQ(Get32(kData), 0u) << "no output on failure";
  EXPECT_EQ(ctx.cr & 0x02000000u, 0u);
  EXPECT_EQ(ctx.gpr[1], kStack);
  // The variadic call saw bit 6 clear: its floating-point area stayed as it was.
  // Its frame lies 0x80 below the header routine's 56-byte frame.
  const uint32_t variadicFrame = kStack - 56 - 0x80;
  EXPECT_EQ(Get32(variadicFrame + 0x38), 0xEEEEEEEEu);
  EXPECT_EQ(Get32(variadicFrame + 0x18), 0x8000001Au) << "r3 saved";
}

TEST_F(EngineSamplesTest, HeaderVersionUnpacking) {
  struct Case {
    uint32_t v, major, minor;
  };
  // An empty upper half gives v << 8 and 0. Otherwise the first part is the upper half's low 6
  // bits, plus its top 10 bits moved to bit 8, plus 0x30000, and the second is v << 16. For
  // 0x12345678 that is 0x34 + 0x4800 + 0x30000 = 0x34834 and 0x56780000.
  for (const Case c : {Case{0x0000, 0, 0}, Case{0xFFFF, 0xFFFF00, 0}, Case{0x00010002, 0x30001, 0x00020000},
                       Case{0x12345678, ((0x1234u & 0x3F) | ((0x12345678u >> 14) & 0x3FF00)) + 0x30000, 0x56780000}}) {
    SCOPED_TRACE(c.v);
    // A header read moves the file on by 12 bytes, so each case has to start again at the front.
    filePosition = 0;
    FileStream();
    Put32(kData + 0x8008, Swap32(c.v));
    ctx.gpr[6] = kData + 0x20;
    ctx.gpr[7] = kData + 0x24;
    Call3(func_8015FECC, kStream, kData + 0x18, kData + 0x1C);
    EXPECT_EQ(Get32(kData + 0x20), c.major);
    EXPECT_EQ(Get32(kData + 0x24), c.minor);
  }
  // Null version outputs are skipped.
  filePosition = 0;
  Put32(kData + 0x20, 0xAAAA);
  ctx.gpr[6] = 0;
  ctx.gpr[7] = 0;
  Call3(func_8015FECC, kStream, kData + 0x18, kData + 0x1C);
  EXPECT_EQ(ctx.gpr[3], 1u);
  EXPECT_EQ(Get32(kData + 0x20), 0xAAAAu);
}

TEST_F(EngineSamplesTest, WritesByKind) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    uint32_t error;
  };
  const Case cases[] = {
      {"file, short count",
       [&] {
         FileStream(2);
         writeLimit = 3;
       },
       0x8000001C},
      {"own write function",
       [&] {
         // Kind 4 carries its own write function at +4 and that function's first argument at +8,
         // which shows up as r3 at the end of the test.
         Put32(kStream, 4);
         Put32(kStream + 4, kOwnWrite);
         Put32(kStream + 8, 0x99);
       },
       0},
      {"unknown kind", [&] { Put32(kStream, 9); }, 14},
      {"memory, no room and no memory",
       [&] {
         // Position and capacity are both 4, so 8 more bytes need a new buffer, and the allocator
         // has none.
         MemoryStream(4, 4, 4);
         allocation = 0;
       },
       0x80000013},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case lowers the limit, and no SetUp runs between the cases.
    writeLimit = 0xFFFFFFFF;
    c.arrange();
    Call3(func_801642A4, kStream, kData + 0x3000, 8);
    EXPECT_EQ(ctx.gpr[3], c.error);
    EXPECT_EQ(ctx.gpr[1], kStack);
  }
  EXPECT_EQ(CallsTo(kOwnWrite).at(0).r3, 0x99u);
}

TEST_F(EngineSamplesTest, MemoryStreamGrowsByAtLeast512Bytes) {
  // Six bytes used of eight. Four more end at 10, two beyond the capacity.
  MemoryStream(6, 6, 8);
  for (uint32_t i = 0; i < 6; ++i) Put8(kData + i, 0x30 + i);
  for (uint32_t i = 0; i < 4; ++i) Put8(kData + 0x3000 + i, 0x40 + i);
  allocation = kData + 0x4000;
  Call3(func_801642A4, kStream, kData + 0x3000, 4);
  EXPECT_EQ(ctx.gpr[3], 0u);
  ASSERT_EQ(CallsTo(kAllocate).size(), 1u);
  // The shortfall is 2, so the minimum step of 512 applies to the old capacity of 8.
  EXPECT_EQ(CallsTo(kAllocate)[0].r3, 8u + 512u);
  ASSERT_EQ(CallsTo(kRelease).size(), 1u);
  EXPECT_EQ(CallsTo(kRelease)[0].r3, kData);
  EXPECT_EQ(Get32(kStream + 4), kData + 0x4000);
  EXPECT_EQ(Get32(kStream + 8), 520u);
  EXPECT_EQ(Get32(kStream + 0xC), 10u);
  EXPECT_EQ(Get32(kStream + 0x10), 10u);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(Get8(kData + 0x4000 + i), 0x30 + i) << "old contents kept";
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Get8(kData + 0x4006 + i), 0x40 + i);
  // A write far past the end grows by the whole shortfall.
  samples::g_calls.clear();
  allocation = kData + 0x8000;
  Call3(func_801642A4, kStream, kData + 0x3000, 2000);
  // The stream now stands at 10 with capacity 520. Ending at 2010 lacks 1490 bytes, more than 512,
  // so the new size is 520 + 1490.
  EXPECT_EQ(CallsTo(kAllocate).at(0).r3, 2010u);
}

TEST_F(EngineSamplesTest, WordWritesGo256BytesATurnAndStopAtAFailure) {
  FileStream();
  for (uint32_t i = 0; i < 70; ++i) Put32(kData + 4 * i, i);
  // 70 words are 280 bytes: one full turn of 64 words and one of 6.
  Call3(func_801603C0, kStream, kData, 70);
  EXPECT_EQ(ctx.gpr[3], 0u);
  const auto writes = CallsTo(kWrite);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].r5, 256u);
  EXPECT_EQ(writes[1].r5, 24u);
  ASSERT_EQ(written.size(), 280u);
  for (uint32_t i = 0; i < 70; ++i) EXPECT_EQ(written[4 * i], i) << "little-endian: low byte first";
  // The first write falls short: its error, and no second turn.
  samples::g_calls.clear();
  // Less than a turn of 256, so the first write already counts as failed.
  writeLimit = 100;
  Call3(func_80160500, kStream, kData, 70);
  EXPECT_EQ(ctx.gpr[3], 0x8000001Cu);
  EXPECT_EQ(CallsTo(kWrite).size(), 1u);
  EXPECT_EQ(ctx.gpr[1], kStack);
}

TEST_F(EngineSamplesTest, ShortWordReadRecordsAnError) {
  FileStream();
  // Two words need 8 bytes. The one complete word is not enough for success.
  fileSize = 6;
  Call3(func_80160608, kStream, kData, 2);
  EXPECT_EQ(ctx.gpr[3], 0u);
  EXPECT_EQ(Get32(kSlot), 0x8000001Au);
}

TEST_F(EngineSamplesTest, HeaderWrittenThroughTheInnerEntryReadsBack) {
  struct Case {
    uint32_t major, minor;
  };
  // The third case packs to 0xFFFFFFFF, the largest version word. The first two take the short
  // form with an empty upper half, as 1 and 0xFF.
  for (const Case c :
       {Case{0x100, 0}, Case{0xFF00, 0}, Case{0x30000 + 0x3FF3F, 0xFFFF0000}, Case{0x30005, 0x00070000}}) {
    SCOPED_TRACE(c.major);
    // Room for 64 bytes, so the 12 header bytes fit without the allocator, which would answer 0
    // here.
    MemoryStream(0, 0, 64);
    const uint32_t frame = kStack - 32;
    Put32(frame + 36, 0x80001111);
    // The inner entry pops this frame, so r1 has to be set again for each case.
    ctx.gpr[1] = frame;
    ctx.gpr[6] = c.major;
    ctx.gpr[7] = c.minor;
    Call3(func_80160000, kStream, 0xA, 0xB);
    ASSERT_EQ(ctx.gpr[3], 0u);
    Put32(kStream + 0xC, 0);  // rewind
    ctx.gpr[6] = kData + 0x200;
    ctx.gpr[7] = kData + 0x204;
    Call3(func_8015FECC, kStream, kData + 0x208, kData + 0x20C);
    EXPECT_EQ(ctx.gpr[3], 1u);
    EXPECT_EQ(Get32(kData + 0x200), c.major);
    EXPECT_EQ(Get32(kData + 0x204), c.minor);
    EXPECT_EQ(Get32(kData + 0x208), 0xAu);
  }
}

TEST_F(EngineSamplesTest, RecordReaderReturnsZeroWhenTheHeaderIsShort) {
  FileStream();
  // One word of the header only, so the record must stay untouched and the follow-up call must not
  // happen.
  fileSize = 4;
  Replace<0x8015FE10>();
  Put32(kData + 0x100, 0x5555);
  Call3(func_80160808, kData + 0x100, kStream, 0);
  EXPECT_EQ(ctx.gpr[3], 0u);
  EXPECT_TRUE(CallsTo(0x8015FE10).empty());
  EXPECT_EQ(Get32(kData + 0x100), 0x5555u);
  EXPECT_EQ(ctx.gpr[1], kStack);
}

}  // namespace
