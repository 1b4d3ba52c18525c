/*
 * Checks quantized loads and stores, which convert between singles and 8-bit or 16-bit integers,
 * or move floats, as directed by the type and scale in a GQR value. Several helper forms do the
 * same conversion, some taking the GQR value as an argument and some reading it from the register
 * file, so two shared routines run all those that must agree at data and stack addresses, with the
 * fast-path tables present and then emptied. Other tests pin where the forms differ, and how they
 * fail on bad addresses, reserved types or a missing register file. Guest memory must be
 * initialised first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/ppc_helpers/ppc_float.h"
#include "runtime/cpu/ppc_helpers/ppc_float_inline.h"
#include "runtime/cpu/ppc_helpers/ppc_quantized.h"
#include "tests/cpu/ppc_fp_test_support.h"

namespace {

using ppc_test::Bits32;
using ppc_test::FromBits;
using ppc_test::GuestFpFixture;
using ppc_test::RunTime;

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kData = 0x80100000;   // ordinary data
constexpr uint32_t kStack = 0x81000000;     // r1-relative data
constexpr uint32_t kUnmapped = 0x40000000;  // in no region

// Pairs reach the conversions at run time, as they do from translated code.
uint64_t Pair(float ps0, float ps1) { return RunTime(PpcMakePair(ps0, ps1)); }
uint64_t PairBits(uint32_t ps0, uint32_t ps1) { return RunTime(PpcMakePairBits(ps0, ps1)); }
// Fills only the load half of a GQR. The scale is the raw six-bit field, so negative scales are
// written as 32 to 63.
uint32_t LoadGqr(uint32_t type, uint32_t scaleField) { return (scaleField << 24) | (type << 16); }
uint32_t StoreGqr(uint32_t type, uint32_t scaleField) { return (scaleField << 8) | type; }

// Empties every fast-path table entry of the 1 MiB page of an address, so
// each route falls back to its slow path, and puts them back afterwards.
class HiddenFastTables {
 public:
  // The tables are indexed by page number, the address shifted right by the page size, so all
  // addresses in that page are affected while the object lives.
  explicit HiddenFastTables(uint32_t address) : page_(address >> MemoryInline::kPageShift) {
    // The order is full, readable, writable; the destructor relies on it when it puts the values
    // back.
    saved_ = {MemoryInline::g_fullPageBias[page_], MemoryInline::g_fullReadablePageBias[page_],
              MemoryInline::g_fullWritablePageBias[page_]};
    savedEntry_ = MemoryInline::g_pageTable[page_];
    MemoryInline::g_fullPageBias[page_] = 0;
    MemoryInline::g_fullReadablePageBias[page_] = 0;
    MemoryInline::g_fullWritablePageBias[page_] = 0;
    MemoryInline::g_pageTable[page_] = {};
  }
  // Restoring here means the tables also come back when a check leaves the scope early. They are
  // global, so a page left empty would send later tests down the slow path unnoticed.
  ~HiddenFastTables() {
    MemoryInline::g_fullPageBias[page_] = saved_[0];
    MemoryInline::g_fullReadablePageBias[page_] = saved_[1];
    MemoryInline::g_fullWritablePageBias[page_] = saved_[2];
    MemoryInline::g_pageTable[page_] = savedEntry_;
  }
  // A copy would restore the same page a second time, possibly over entries changed since.
  HiddenFastTables(const HiddenFastTables&) = delete;
  HiddenFastTables& operator=(const HiddenFastTables&) = delete;

 private:
  uint32_t page_;
  std::vector<uint64_t> saved_;
  MemoryInline::PageTableEntry savedEntry_;
};

class PpcQuantizedTest : public GuestFpFixture {
 protected:
  // Runs once per suite, before its first test, so bytes written by one test are still in memory
  // for the next. Tests therefore write what they read.
  static void SetUpTestSuite() { Memory::Init(Memory::Config::WiiDefaults()); }

  // Writes straight to host memory, so the input bytes do not depend on the load and store helpers
  // being tested.
  static void Poke(uint32_t address, const Bytes& bytes) {
    std::memcpy(Memory::GetPointer(address, bytes.size()), bytes.data(), bytes.size());
  }
  static Bytes Peek(uint32_t address, size_t count) {
    const uint8_t* p = Memory::GetPointer(address, count);
    return Bytes(p, p + count);
  }

  struct Route {
    std::string name;
    uint32_t address;
  };

  // Loads through every form that must agree for this GQR value (the value
  // is also put in GQR0 so forms that read the register file see it).
  template <uint32_t W>
  void ExpectLoadEverywhere(uint32_t gqr, const Bytes& bytes, uint64_t expected) {
    // W is 0 for a pair and 1 for a single value, as in the instruction field.
    context().gqr[0] = gqr;
    for (const uint32_t address : {kData + 0x40, kStack + 0x40}) {
      Poke(address, bytes);
      for (const bool hidden : {false, true}) {
        SCOPED_TRACE(testing::Message() << "gqr 0x" << std::hex << gqr << " address 0x" << address
                                        << (hidden ? " slow path" : " fast path"));
        // Held by pointer so that the tables are emptied only on the second pass, and are restored
        // when that iteration ends.
        std::unique_ptr<HiddenFastTables> hide;
        if (hidden) {
          hide = std::make_unique<HiddenFastTables>(address);
        }
        EXPECT_EQ((PPC_PsqLGeneric<W, 0>(gqr, address)), expected) << "generic";
        // This form takes no GQR value, only the index 0, which is why the register file was
        // filled above.
        EXPECT_EQ(PPC_PsqL(address, W, 0), expected) << "PPC_PsqL";
        EXPECT_EQ((PPC_PsqLStateFallback<W, false>(gqr, address)), expected) << "state";
        EXPECT_EQ((PPC_PsqLStateFallback<W, true>(gqr, address)), expected) << "state stack";
        EXPECT_EQ(PPC_PsqLResolvedStateFallback<W>(gqr, nullptr, 0, address), expected) << "resolved null";
        if constexpr (W == 0) {
          EXPECT_EQ(PpcPsqLoadPairInline<0>(gqr, address), expected) << "inline";
        } else {
          EXPECT_EQ(PpcPsqLoadSingleInline<0>(gqr, address), expected) << "inline";
        }
      }
      uint8_t* host = Memory::GetPointer(address, 8);
      // The base pointer is set 16 bytes low and the offset of 16 makes up for it, so a form that
      // ignored its offset would read the wrong bytes.
      EXPECT_EQ(PPC_PsqLResolvedStateFallback<W>(gqr, host - 16, 16, address), expected) << "resolved base";
    }
  }

  // Stores through every form that must agree and compares the bytes written
  // (and that the byte after them is untouched).
  template <uint32_t W>
  void ExpectStoreEverywhere(uint32_t gqr, uint64_t value, const Bytes& expected) {
    context().gqr[0] = gqr;
    // One byte longer than the expected output: the extra 0xAA must still be there afterwards,
    // which catches a store that is too wide.
    const Bytes fill(expected.size() + 1, 0xAA);
    Bytes wanted = expected;
    wanted.push_back(0xAA);
    using StoreFn = void (*)(uint32_t gqr, uint32_t address, uint64_t value);
    // The forms differ in their parameters, so lambdas without captures bring them to one function
    // pointer type. Those that ignore the GQR argument use GQR0 instead.
    const std::vector<std::pair<const char*, StoreFn>> forms = {
        {"generic", [](uint32_t g, uint32_t a, uint64_t v) { PPC_PsqStGeneric<W, 0>(g, a, v); }},
        {"stack generic", [](uint32_t g, uint32_t a, uint64_t v) { PPC_PsqStStackGeneric<W, 0>(g, a, v); }},
        {"PPC_PsqSt", [](uint32_t, uint32_t a, uint64_t v) { PPC_PsqSt(a, v, W, 0); }},
        {"state", [](uint32_t g, uint32_t a, uint64_t v) { PPC_PsqStStateFallback<W, false>(g, a, v); }},
        {"state stack", [](uint32_t g, uint32_t a, uint64_t v) { PPC_PsqStStateFallback<W, true>(g, a, v); }},
        {"resolved null", [](uint32_t g, uint32_t a, uint64_t v) { PPC_PsqStResolvedStateFallback<W>(g, nullptr, 0, a, v); }},
        {"resolved base",
         [](uint32_t g, uint32_t a, uint64_t v) { PPC_PsqStResolvedStateFallback<W>(g, Memory::GetPointer(a, 8), 0, a, v); }},
        {"inline",
         [](uint32_t g, uint32_t a, uint64_t v) {
           if constexpr (W == 0) {
             PpcPsqStorePairInline<0>(g, a, v);
           } else {
             PpcPsqStoreSingleInline<0>(g, a, v);
           }
         }},
        {"inline stack",
         [](uint32_t g, uint32_t a, uint64_t v) {
           if constexpr (W == 0) {
             PpcPsqStorePairStackInline<0>(g, a, v);
           } else {
             PpcPsqStoreSingleInline<0>(g, a, v);
           }
         }},
    };
    for (const uint32_t address : {kData + 0x80, kStack + 0x80}) {
      for (const bool hidden : {false, true}) {
        for (const auto& [name, store] : forms) {
          SCOPED_TRACE(testing::Message() << name << " gqr 0x" << std::hex << gqr << " address 0x" << address
                                          << (hidden ? " slow path" : " fast path"));
          // The fill is renewed for each form; otherwise a form that stored nothing would pass on
          // the bytes of the one before it.
          Poke(address, fill);
          {
            // The inner block ends right after the store, so the tables are back before the bytes
            // are read and only the store runs without them.
            std::unique_ptr<HiddenFastTables> hide;
            if (hidden) {
              hide = std::make_unique<HiddenFastTables>(address);
            }
            store(gqr, address, value);
          }
          EXPECT_EQ(Peek(address, wanted.size()), wanted);
        }
      }
    }
  }
};

// Splits one value into its four fields and checks the scale's sign: the six bits are two's
// complement, so 61 stands for 61 - 64 = -3.
TEST_F(PpcQuantizedTest, GqrFieldsAndScales) {
  const uint32_t gqr = 0x3F050D04u;  // load: scale 63, type 5; store: scale 13, type 4
  EXPECT_EQ(PpcGqrLoadType(gqr), 5u);
  EXPECT_EQ(PpcGqrLoadScale(gqr), 63u);
  EXPECT_EQ(PpcGqrStoreType(gqr), 4u);
  EXPECT_EQ(PpcGqrStoreScale(gqr), 13u);
  EXPECT_EQ(PpcQuantizeScaleValue(31), 31);
  EXPECT_EQ(PpcQuantizeScaleValue(32), -32);
  EXPECT_EQ(PpcQuantizeScaleValue(61), -3);
  EXPECT_EQ(PpcPowerOfTwoSingle(-32), std::ldexp(1.0f, -32));
  EXPECT_EQ(PpcPowerOfTwoSingle(32), std::ldexp(1.0f, 32));
}

// A load multiplies the integer by 2 to the power of minus the scale. Types 4 to 7 are unsigned
// byte, unsigned halfword, signed byte and signed halfword, with halfwords stored high byte first.
TEST_F(PpcQuantizedTest, PairLoads) {
  ExpectLoadEverywhere<0>(LoadGqr(4, 0), {0x00, 0xFF}, Pair(0.0f, 255.0f));
  // 255 / 2^8 is 0.99609375.
  ExpectLoadEverywhere<0>(LoadGqr(4, 8), {0x00, 0xFF}, Pair(0.0f, 0.99609375f));
  // Scale 63 means -1, so the load doubles: 255 becomes 510.
  ExpectLoadEverywhere<0>(LoadGqr(4, 63), {0x00, 0xFF}, Pair(0.0f, 510.0f));
  ExpectLoadEverywhere<0>(LoadGqr(7, 0), {0xFF, 0xFE, 0x00, 0x02}, Pair(-2.0f, 2.0f));
  ExpectLoadEverywhere<0>(LoadGqr(5, 1), {0x80, 0x00, 0x00, 0x01}, Pair(16384.0f, 0.5f));
  // As signed bytes 0x80 and 0x7F are -128 and 127; divided by 4 they give -32 and 31.75.
  ExpectLoadEverywhere<0>(LoadGqr(6, 2), {0x80, 0x7F}, Pair(-32.0f, 31.75f));
  ExpectLoadEverywhere<0>(LoadGqr(6, 0), {0x80, 0x7F}, Pair(-128.0f, 127.0f));
  ExpectLoadEverywhere<0>(LoadGqr(7, 32), {0x00, 0x01, 0xFF, 0xFF}, Pair(std::ldexp(1.0f, 32), -std::ldexp(1.0f, 32)));
  // Float pairs: NaN lanes made quiet, denormals and infinities unchanged.
  ExpectLoadEverywhere<0>(0, {0x7F, 0x80, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01}, PairBits(0x7FC00001u, 0x00000001u));
  ExpectLoadEverywhere<0>(0, {0xFF, 0x80, 0x00, 0x01, 0xFF, 0x80, 0x00, 0x00}, PairBits(0xFFC00001u, 0xFF800000u));
  // Stray bits outside the fields leave the inline keys but convert the same.
  ExpectLoadEverywhere<0>(0x40000000u | LoadGqr(4, 0), {0x01, 0x02}, Pair(1.0f, 2.0f));
}

// A single load reads one element into ps0 and sets ps1 to 1.0.
TEST_F(PpcQuantizedTest, SingleLoads) {
  ExpectLoadEverywhere<1>(LoadGqr(6, 0), {0x80}, Pair(-128.0f, 1.0f));
  ExpectLoadEverywhere<1>(LoadGqr(4, 1), {0xFF}, Pair(127.5f, 1.0f));
  ExpectLoadEverywhere<1>(LoadGqr(5, 4), {0x00, 0x10}, Pair(1.0f, 1.0f));
  ExpectLoadEverywhere<1>(LoadGqr(7, 0), {0xFF, 0xFF}, Pair(-1.0f, 1.0f));
  // A single float keeps its pattern, signalling NaN included.
  ExpectLoadEverywhere<1>(0, {0x7F, 0x80, 0x00, 0x01}, PairBits(0x7F800001u, 0x3F800000u));
  // The float type ignores the scale: with a scale of 5 the smallest denormal still arrives
  // unchanged.
  ExpectLoadEverywhere<1>(LoadGqr(0, 5), {0x00, 0x00, 0x00, 0x01}, PairBits(0x00000001u, 0x3F800000u));
}

// A store multiplies by 2 to the power of the scale, clamps to the range of the type and cuts the
// fraction off toward zero. NaN is stored as 0.
TEST_F(PpcQuantizedTest, PairStores) {
  // -3.5 lies below the unsigned range and becomes 0; 300 lies above it and becomes 255.
  ExpectStoreEverywhere<0>(StoreGqr(4, 0), Pair(-3.5f, 300.0f), {0x00, 0xFF});
  ExpectStoreEverywhere<0>(StoreGqr(4, 0), Pair(2.9f, std::numeric_limits<float>::quiet_NaN()), {0x02, 0x00});
  ExpectStoreEverywhere<0>(StoreGqr(6, 0), Pair(-200.0f, -1.9f), {0x80, 0xFF});
  // Scale 61 means -3, a division by 8: 100 / 8 = 12.5 is cut to 12, and 2047 / 8 = 255.875 to
  // 255.
  ExpectStoreEverywhere<0>(StoreGqr(4, 61), Pair(100.0f, 2047.0f), {0x0C, 0xFF});
  ExpectStoreEverywhere<0>(StoreGqr(4, 61), Pair(std::numeric_limits<float>::quiet_NaN(), -5.0f), {0x00, 0x00});
  ExpectStoreEverywhere<0>(StoreGqr(4, 8), Pair(0.5f, 0.99f), {0x80, 0xFD});
  ExpectStoreEverywhere<0>(StoreGqr(5, 1), Pair(1.5f, 40000.0f), {0x00, 0x03, 0xFF, 0xFF});
  // -1.25 * 4 = -5 is 0xFFFB, and 10000 * 4 = 40000 is clamped to 32767.
  ExpectStoreEverywhere<0>(StoreGqr(7, 2), Pair(-1.25f, 10000.0f), {0xFF, 0xFB, 0x7F, 0xFF});
  ExpectStoreEverywhere<0>(StoreGqr(7, 0), Pair(-40000.0f, -0.5f), {0x80, 0x00, 0x00, 0x00});
  ExpectStoreEverywhere<0>(StoreGqr(6, 63), Pair(255.0f, -7.0f), {0x7F, 0xFD});
  // Float pairs: zeros and denormals become signed zeros, NaNs quiet.
  ExpectStoreEverywhere<0>(0, PairBits(0x00000001u, 0x80000002u), {0, 0, 0, 0, 0x80, 0, 0, 0});
  ExpectStoreEverywhere<0>(0, PairBits(0x7F800001u, 0x3FC00000u), {0x7F, 0xC0, 0, 0x01, 0x3F, 0xC0, 0, 0});
  ExpectStoreEverywhere<0>(0, PairBits(0xFFC00000u, 0xFF800000u), {0xFF, 0xC0, 0, 0, 0xFF, 0x80, 0, 0});
}

// Only ps0 is stored, so the 0x12345678 in ps1 must not appear. Unlike a single float load, a
// float store quiets a signalling NaN and turns a denormal into a zero of its sign.
TEST_F(PpcQuantizedTest, SingleStores) {
  ExpectStoreEverywhere<1>(0, PairBits(0x80000001u, 0x12345678u), {0x80, 0, 0, 0});
  ExpectStoreEverywhere<1>(0, PairBits(0x7F800001u, 0), {0x7F, 0xC0, 0, 0x01});
  ExpectStoreEverywhere<1>(0, Pair(1.5f, 2.0f), {0x3F, 0xC0, 0, 0});
  ExpectStoreEverywhere<1>(StoreGqr(4, 0), Pair(255.9f, 0.0f), {0xFF});
  ExpectStoreEverywhere<1>(StoreGqr(6, 1), Pair(-64.7f, 0.0f), {0x80});
  // -3.25 * 2 = -6.5 is cut toward zero to -6, or 0xFA; rounding down would give 0xF9.
  ExpectStoreEverywhere<1>(StoreGqr(6, 1), Pair(-3.25f, 0.0f), {0xFA});
  ExpectStoreEverywhere<1>(StoreGqr(5, 0), Pair(65535.5f, 0.0f), {0xFF, 0xFF});
  ExpectStoreEverywhere<1>(StoreGqr(7, 60), Pair(-100.0f, 0.0f), {0xFF, 0xFA});
  ExpectStoreEverywhere<1>(StoreGqr(7, 0), Pair(std::numeric_limits<float>::quiet_NaN(), 0.0f), {0x00, 0x00});
}

// Holds the routine dedicated to unsigned bytes with scale 61 to the same bytes as the state form
// and the bare conversion. The expected values are not written out, so the three are compared with
// each other.
TEST_F(PpcQuantizedTest, U8Scale61FallbackMatchesTheGeneralPath) {
  const uint64_t cases[] = {Pair(100.0f, 2047.0f), Pair(-1.0f, 7.99f), Pair(2040.0f, 2041.0f),
                            Pair(std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity())};
  for (const uint64_t value : cases) {
    PpcStorePairPsqU8Scale61Fallback(kData, value);
    const Bytes dedicated = Peek(kData, 2);
    PPC_PsqStStateFallback<0, false>(StoreGqr(4, 61), kData, value);
    EXPECT_EQ(Peek(kData, 2), dedicated);
    const uint16_t general = PpcQuantizePair<uint8_t>(value, 61);
    // The converted pair comes back as one 16-bit value with the byte of ps0 on top, so the high
    // half is the first byte in memory.
    EXPECT_EQ(dedicated, (Bytes{static_cast<uint8_t>(general >> 8), static_cast<uint8_t>(general)}));
  }
}

TEST_F(PpcQuantizedTest, GenericFormsWithAScaleReadTheRegisterFile) {
  // 0x105 is not a bare key: the generic store hands over to PPC_PsqSt, which
  // takes GQR0 from the register file (here scale 2, so a factor of 4).
  context().gqr[0] = StoreGqr(5, 2);
  PPC_PsqStGeneric<0, 0>(StoreGqr(5, 1), kData, Pair(3.0f, 4.0f));
  // The factor of 4 from GQR0 gives 12 and 16; the scale of 1 in the argument would have given 6
  // and 8.
  EXPECT_EQ(Peek(kData, 4), (Bytes{0x00, 0x0C, 0x00, 0x10}));
  context().gqr[0] = StoreGqr(5, 1);
  PPC_PsqStGeneric<0, 0>(StoreGqr(5, 1), kData, Pair(3.0f, 4.0f));
  EXPECT_EQ(Peek(kData, 4), (Bytes{0x00, 0x06, 0x00, 0x08}));
  // The GQR index of the template picks the register.
  context().gqr[6] = LoadGqr(4, 1);
  Poke(kData, {0x04, 0x08});
  // The bytes 4 and 8 are halved by the scale of 1.
  EXPECT_EQ((PPC_PsqLGeneric<0, 6>(LoadGqr(4, 1), kData)), Pair(2.0f, 4.0f));
  EXPECT_EQ((PPC_PsqLGeneric<1, 7>(LoadGqr(4, 1), kData)), Pair(2.0f, 1.0f));
}

TEST_F(PpcQuantizedTest, InlineFormsOnlyLeaveForNonFloatKeys) {
  Poke(kData, {0x7F, 0x80, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01});
  EXPECT_EQ(PpcPsqLoadPairInline<0>(0, kData), PairBits(0x7FC00001u, 0x00000001u));
  EXPECT_EQ(PpcPsqLoadSingleInline<0>(0, kData), PairBits(0x7F800001u, 0x3F800000u));
  // A load scale with a float type stays inline for single values.
  context().gqr[0] = LoadGqr(4, 0);  // what the generic path would read
  // GQR0 asks for an unsigned byte, which would make 0x7F into 127.0. Getting the float pattern
  // back shows that the register file was not consulted.
  EXPECT_EQ(PpcPsqLoadSingleInline<0>(LoadGqr(0, 3), kData), PairBits(0x7F800001u, 0x3F800000u));
  // A store scale with a float type leaves the inline pair path (the register
  // file's GQR0 then decides) but not the single one.
  context().gqr[0] = StoreGqr(4, 0);
  // Two bytes, 3 and 5, are written because GQR0 names unsigned bytes with scale 0, although the
  // argument names floats.
  PpcPsqStorePairInline<0>(StoreGqr(0, 1), kData, Pair(3.0f, 5.0f));
  EXPECT_EQ(Peek(kData, 2), (Bytes{0x03, 0x05}));
  // Here the argument decides: 3.0 goes out as the four bytes of 0x40400000.
  PpcPsqStoreSingleInline<0>(StoreGqr(0, 1), kData, Pair(3.0f, 5.0f));
  EXPECT_EQ(Peek(kData, 4), (Bytes{0x40, 0x40, 0x00, 0x00}));
  // A register loaded as a double and stored as a pair writes the single twice.
  PpcPsqStorePairInline<0>(0, kData, PpcPairFromDouble(RunTime(1.5)));
  EXPECT_EQ(Peek(kData, 8), (Bytes{0x3F, 0xC0, 0, 0, 0x3F, 0xC0, 0, 0}));
}

TEST_F(PpcQuantizedTest, FloatPairStoresNearTheEdgesUseTheAccessor) {
  // The accessor reports these; a window store would not.
  EXPECT_THROW(PpcPsqStorePairInline<0>(0, 0xFFFFFFFCu, Pair(1.0f, 2.0f)), Memory::AccessViolation);
  // A float pair is eight bytes long and this address is four short of 0xCC000000, so the store
  // would cross that boundary. The case at 0xFFFFFFFC runs past the end of the 32-bit address
  // space in the same way.
  EXPECT_THROW(PpcPsqStorePairInline<0>(0, 0xCBFFFFFCu, Pair(1.0f, 2.0f)), Memory::AccessViolation);
  EXPECT_THROW(PpcStorePairPsqFloatFastInline(0xFFFFFFFCu, Pair(1.0f, 2.0f)), Memory::AccessViolation);
  // Stack forms with no table entry take Memory::Write64 as well.
  EXPECT_THROW(PpcPsqStorePairStackInline<0>(0, kUnmapped, Pair(1.0f, 2.0f)), Memory::AccessViolation);
  EXPECT_THROW((PPC_PsqStStackGeneric<0, 0>(0, kUnmapped, Pair(1.0f, 2.0f))), Memory::AccessViolation);
  // Integer forms fail through the slow path of their width.
  EXPECT_THROW((PPC_PsqStGeneric<0, 0>(StoreGqr(5, 0), kUnmapped, Pair(1.0f, 2.0f))), Memory::AccessViolation);
  EXPECT_THROW((PPC_PsqLGeneric<1, 0>(LoadGqr(7, 0), kUnmapped)), Memory::AccessViolation);
}

// Stores the low 32 bits of the register's bit pattern, high byte first, with no numeric
// conversion. The upper word 0xDEADBEEF must not appear.
TEST_F(PpcQuantizedTest, StoreIntegerWordFromFloatRegister) {
  PPC_Stfiwx(kData, RunTime(FromBits(0xDEADBEEF12345678ull)));
  EXPECT_EQ(Peek(kData, 4), (Bytes{0x12, 0x34, 0x56, 0x78}));
  // Stays in force to the end of the test, so the second store takes the path without tables.
  HiddenFastTables hide(kData);
  PPC_Stfiwx(kData + 4, RunTime(FromBits(0x00000000CAFEF00Dull)));
  EXPECT_EQ(Peek(kData + 4, 4), (Bytes{0xCA, 0xFE, 0xF0, 0x0D}));
}

using PpcQuantizedDeathTest = PpcQuantizedTest;

TEST_F(PpcQuantizedDeathTest, ReservedTypesEndTheProcess) {
  // In this style the child process runs the test binary again instead of continuing from a bare
  // fork, which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The generic forms hand reserved types to the register-file forms.
  context().gqr[0] = LoadGqr(2, 0);
  // EXPECT_DEATH matches its text against what the dying child writes to stderr, so the test also
  // checks that the reported type number is right. GQR0 holds the same value as the argument
  // because the form that reports the error reads the register file.
  EXPECT_DEATH((PPC_PsqLGeneric<1, 0>(LoadGqr(2, 0), kData)), "reserved GQR type 2");
  context().gqr[0] = LoadGqr(1, 0);
  EXPECT_DEATH((PPC_PsqLGeneric<0, 0>(LoadGqr(1, 0), kData)), "quantized load with reserved GQR type 1");
  context().gqr[0] = StoreGqr(3, 0);
  EXPECT_DEATH((PPC_PsqStGeneric<0, 0>(StoreGqr(3, 0), kData, 0)), "quantized store with reserved GQR type 3");
  EXPECT_DEATH((PPC_PsqStStackGeneric<0, 0>(StoreGqr(3, 0), kStack, 0)), "reserved GQR type 3");
  context().gqr[0] = StoreGqr(2, 0);
  EXPECT_DEATH((PPC_PsqStGeneric<1, 0>(StoreGqr(2, 0), kData, 0)), "reserved GQR type 2");
  // GQR0 still holds the store type 2 from above, yet the message names type 3, so this form takes
  // the type from its argument.
  EXPECT_DEATH(PPC_PsqLResolvedStateFallback<0>(LoadGqr(3, 0), Memory::GetPointer(kData, 8), 0, kData),
               "reserved GQR type 3");
}

// These forms receive just a GQR index, so without a register file they cannot learn the type or
// scale and end the process. The plain TEST macro is used because the fixture supplies a context.
TEST(PpcQuantizedNoContextDeathTest, RegisterFileFormsNeedAContext) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(PPC_PsqL(kData, 0, 0), "CurrentCpuContext is NULL");
  EXPECT_DEATH(PPC_PsqSt(kData, 0, 1, 0), "CurrentCpuContext is NULL");
}

}  // namespace
