#include "runtime/cpu/ppc_helpers/ppc_integer_memory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "runtime/cpu/gx_pipe.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/ppc_helpers/ppc_integer.h"
#include "tests/cpu/ppc_int_fixture.h"

namespace {

// Well inside MEM1, and a second address for reservation tests.
constexpr uint32_t kData = 0x80100000u;
constexpr uint32_t kOther = 0x80100100u;
// No region, mirror or hardware register lives here.
constexpr uint32_t kUnmapped = 0x40000000u;

class PpcIntegerMemoryTest : public PpcIntFixture {
 protected:
  // The default layout, like every other guest-memory test of this process.
  static void SetUpTestSuite() { Memory::Init(Memory::Config::WiiDefaults()); }

  void SetUp() override {
    PpcIntFixture::SetUp();
    std::memset(Memory::GetPointer(kData, 0x1000), 0, 0x1000);
    g_hasReservation = false;
    g_reservationAddr = 0;
  }

  // Writes the bytes 0x01, 0x02, ... at kData.
  static void FillCountingBytes(uint32_t count) {
    uint8_t* host = Memory::GetPointer(kData, count);
    for (uint32_t i = 0; i < count; ++i) host[i] = static_cast<uint8_t>(i + 1);
  }

  static std::array<uint8_t, 8> BytesAt(uint32_t address) {
    std::array<uint8_t, 8> bytes{};
    std::memcpy(bytes.data(), Memory::GetPointer(address, bytes.size()), bytes.size());
    return bytes;
  }
};

TEST_F(PpcIntegerMemoryTest, StringLoadsFillRegistersLeftJustifiedAndWrap) {
  FillCountingBytes(32);

  // nb = 0 stands for 32 bytes: eight whole registers.
  PPC_Lswi(8, kData, 0);
  for (uint32_t r = 0; r < 8; ++r) {
    const uint32_t b = 4 * r + 1;
    EXPECT_EQ(ctx.gpr[8 + r], (b << 24) | ((b + 1) << 16) | ((b + 2) << 8) | (b + 3)) << r;
  }
  EXPECT_EQ(ctx.gpr[16], 0u);

  // r30, r31 and then r0.
  PPC_Lswi(30, kData, 12);
  EXPECT_EQ(ctx.gpr[30], 0x01020304u);
  EXPECT_EQ(ctx.gpr[31], 0x05060708u);
  EXPECT_EQ(ctx.gpr[0], 0x090A0B0Cu);
  EXPECT_EQ(ctx.gpr[1], 0u);

  // A partial last register keeps its bytes at the top and zeros below.
  ctx.gpr[4] = ctx.gpr[5] = 0xFFFFFFFF;
  PPC_Lswi(4, kData, 5);
  EXPECT_EQ(ctx.gpr[4], 0x01020304u);
  EXPECT_EQ(ctx.gpr[5], 0x05000000u);

  // lswx takes the count from XER; 0 loads nothing at all.
  ctx.gpr[20] = 0xAAAAAAAA;
  ctx.xer = 0xE0000000u;
  PPC_Lswx(20, kData);
  EXPECT_EQ(ctx.gpr[20], 0xAAAAAAAAu);
  ctx.xer = 0x80000000u | 7;
  PPC_Lswx(31, kData + 1);
  EXPECT_EQ(ctx.gpr[31], 0x02030405u);
  EXPECT_EQ(ctx.gpr[0], 0x06070800u);
}

TEST_F(PpcIntegerMemoryTest, StringStoresTakeBytesMostSignificantFirstAndWrap) {
  ctx.gpr[5] = 0x11223344;
  ctx.gpr[6] = 0x55667788;
  PPC_Stswi(5, kData, 6);
  EXPECT_EQ(BytesAt(kData), (std::array<uint8_t, 8>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0}));

  // From r31 on to r0.
  ctx.gpr[31] = 0xA1A2A3A4;
  ctx.gpr[0] = 0xB1B2B3B4;
  ctx.xer = 7;
  PPC_Stswx(31, kOther);
  EXPECT_EQ(BytesAt(kOther), (std::array<uint8_t, 8>{0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2, 0xB3, 0}));

  // A round trip through lswi gives the registers back.
  for (uint32_t r = 0; r < 8; ++r) ctx.gpr[24 + r] = 0x01010101u * (r + 1);
  PPC_Stswi(24, kData + 0x40, 0);
  PPC_Lswi(2, kData + 0x40, 0);
  for (uint32_t r = 0; r < 8; ++r) EXPECT_EQ(ctx.gpr[2 + r], ctx.gpr[24 + r]);

  // XER count 0, or no register file, stores nothing (and loads nothing).
  ctx.gpr[5] = 0x11223344;
  ctx.xer = 0;
  PPC_Stswx(5, kData + 0x80);
  WithoutContext([] {
    PPC_Stswi(5, kData + 0x80, 4);
    PPC_Lswi(5, kOther, 4);
  });
  EXPECT_EQ(BytesAt(kData + 0x80), (std::array<uint8_t, 8>{}));
  EXPECT_EQ(ctx.gpr[5], 0x11223344u);
}

TEST_F(PpcIntegerMemoryTest, ReservationSequenceSetsCr0) {
  Memory::Write32(kData, 0x1000);
  ctx.cr = 0x0ABCDEF0;  // CR1..CR7 must survive every step

  // Reserve, store conditionally: stored, CR0 = EQ.
  EXPECT_EQ(PPC_Lwarx(kData), 0x1000u);
  EXPECT_EQ(PPC_Stwcx(kData, 0x1001), 1u);
  EXPECT_EQ(Memory::Read32(kData), 0x1001u);
  EXPECT_EQ(ctx.cr, 0x2ABCDEF0u);

  // The reservation is gone: no store, CR0 = SO copied from XER.
  ctx.xer = 0x80000000u;
  EXPECT_EQ(PPC_Stwcx(kData, 0x2000), 0u);
  EXPECT_EQ(Memory::Read32(kData), 0x1001u);
  EXPECT_EQ(ctx.cr, 0x1ABCDEF0u);

  // Success with SO set gives EQ | SO.
  PPC_Lwarx(kData);
  EXPECT_EQ(PPC_Stwcx(kData, 0x1002), 1u);
  EXPECT_EQ(ctx.cr, 0x3ABCDEF0u);

  // A store-conditional elsewhere fails and still drops the reservation.
  ctx.xer = 0;
  PPC_Lwarx(kData);
  EXPECT_EQ(PPC_Stwcx(kOther, 0x3000), 0u);
  EXPECT_EQ(Memory::Read32(kOther), 0u);
  EXPECT_EQ(ctx.cr, 0x0ABCDEF0u);
  EXPECT_EQ(PPC_Stwcx(kData, 0x3000), 0u);
  EXPECT_EQ(Memory::Read32(kData), 0x1002u);

  // Plain stores leave the reservation alone; a second lwarx replaces it.
  PPC_Lwarx(kOther);
  PPC_Lwarx(kData);
  Memory::Write32(kData, 0x4000);
  EXPECT_EQ(PPC_Stwcx(kData, 0x4001), 1u);
  EXPECT_EQ(Memory::Read32(kData), 0x4001u);

  // Without a register file the store still happens but CR is not touched.
  PPC_Lwarx(kData);
  WithoutContext([] { EXPECT_EQ(PPC_Stwcx(kData, 0x5000), 1u); });
  EXPECT_EQ(Memory::Read32(kData), 0x5000u);
  EXPECT_EQ(ctx.cr, 0x2ABCDEF0u);
}

TEST_F(PpcIntegerMemoryTest, ByteReversedAccessesStoreLittleEndian) {
  PPC_StoreWordByteReverse(kData, 0x11223344);
  EXPECT_EQ(BytesAt(kData)[0], 0x44);
  EXPECT_EQ(BytesAt(kData)[3], 0x11);
  EXPECT_EQ(Memory::Read32(kData), 0x44332211u);
  EXPECT_EQ(PPC_LoadWordByteReverse(kData), 0x11223344u);

  PPC_StoreHalfwordByteReverse(kData + 5, 0xFFFFABCD);  // only the low half is stored
  EXPECT_EQ(BytesAt(kData), (std::array<uint8_t, 8>{0x44, 0x33, 0x22, 0x11, 0, 0xCD, 0xAB, 0}));
  EXPECT_EQ(PPC_LoadHalfwordByteReverse(kData + 5), 0xABCDu);
  EXPECT_EQ(PPC_LoadHalfwordByteReverse(kData + 2), 0x1122u);  // zero-extended
}

TEST_F(PpcIntegerMemoryTest, BlockZeroClearsTheWholeBlockHoldingTheAddress) {
  uint8_t* host = Memory::GetPointer(kData, 0x80);
  for (uint32_t offset : {0x20u, 0x24u, 0x3Fu}) {
    SCOPED_TRACE(offset);
    std::memset(host, 0xEE, 0x80);
    EXPECT_EQ(memset_zero_32(kData + offset), 0u);
    for (uint32_t i = 0; i < 0x80; ++i) {
      const bool cleared = i >= 0x20 && i < 0x40;
      ASSERT_EQ(host[i], cleared ? 0 : 0xEE) << i;
    }
  }
}

TEST_F(PpcIntegerMemoryTest, BlockZeroWithoutHostMemoryFallsBackToWordStores) {
  // The write-gather pipe has no host bytes behind it: the block reaches it as
  // eight zero words, in address order.
  constexpr uint32_t kGatherPipe = 0xCC008000u;
  GxPipe::RecordingSink pipe;
  GxPipe::SetSink(&pipe);
  testing::internal::CaptureStderr();  // the failed lookup writes its miss dump
  EXPECT_EQ(memset_zero_32(kGatherPipe + 8), 0u);
  testing::internal::GetCapturedStderr();
  GxPipe::SetSink(nullptr);
  const auto entries = pipe.Entries();
  ASSERT_EQ(entries.size(), 8u);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.value, 0u);
    EXPECT_EQ(entry.size, 4u);
  }
}

TEST_F(PpcIntegerMemoryTest, MemoryFaultsPropagate) {
  EXPECT_THROW(PPC_LoadWordByteReverse(kUnmapped), Memory::AccessViolation);
  EXPECT_THROW(PPC_StoreHalfwordByteReverse(kUnmapped, 1), Memory::AccessViolation);
  EXPECT_THROW(PPC_Lswi(3, kUnmapped, 4), Memory::AccessViolation);
  // The reservation is taken before the load faults.
  EXPECT_THROW(PPC_Lwarx(kUnmapped), Memory::AccessViolation);
  EXPECT_TRUE(g_hasReservation);
  EXPECT_THROW(PPC_Stwcx(kUnmapped, 1), Memory::AccessViolation);
  EXPECT_FALSE(g_hasReservation);
  // Block zeroing falls back to word stores, which fault on the first one.
  EXPECT_THROW(memset_zero_32(kUnmapped), Memory::AccessViolation);
}

}  // namespace
