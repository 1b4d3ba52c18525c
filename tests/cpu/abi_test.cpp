/*
 * Checks how a plain C++ function is called with the register state of a translated PowerPC
 * program. The thunk reads the arguments from a CpuContext and guest memory, calls the function
 * and puts an integer result in r3. The replacement functions below record what they received in
 * shared globals, which the fixture clears before each test together with guest memory. The
 * registers start with values that name their own number, so a wrong source shows in the failed
 * comparison. The last test goes through the function registry and the dispatcher instead of
 * calling the thunk directly.
 */
#include "runtime/cpu/abi.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/fatal.h"
#include "runtime/cpu/memory.h"
#include "tests/cpu/dispatch_test_support.h"

namespace {

// Must lie in mapped guest memory, because the ninth and later integer arguments are read just
// above it.
constexpr uint32_t kStackPointer = 0x81000000;

// What the last replacement received, in parameter order.
std::array<uint32_t, 10> g_ints;
std::array<float, 14> g_floats;
// Lets a test tell an argument error raised before the call from one raised after the function had
// already run.
int g_calls;

// One parameter more than the eight integer registers r3 to r10, so the last has to come from the
// stack.
void NineInts(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g, uint32_t h,
              uint32_t i) {
  g_ints = {a, b, c, d, e, f, g, h, i, 0};
  ++g_calls;
}
void TenInts(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g, uint32_t h,
             int32_t i, uint32_t j) {
  g_ints = {a, b, c, d, e, f, g, h, static_cast<uint32_t>(i), j};
  ++g_calls;
}
void Interleaved(uint32_t a, uint32_t b, uint32_t c, float x, float y, float z, uint32_t d, uint32_t e, uint32_t f) {
  g_ints = {a, b, c, d, e, f, 0, 0, 0, 0};
  g_floats = {x, y, z};
  ++g_calls;
}
void IntThenFloats(uint32_t a, float w, float x, float y, float z, uint32_t b) {
  g_ints = {a, b};
  g_floats = {w, x, y, z};
  ++g_calls;
}
// Returns the bits as an integer, so the exact single-precision argument can be read from r3.
uint32_t FloatToBits(float value) {
  ++g_calls;
  return std::bit_cast<uint32_t>(value);
}
int32_t MinusOne(uint32_t) { return -1; }
uint32_t HighBit(uint32_t) { return 0x80000000u; }
int32_t Difference(int32_t a, int32_t b) { return a - b; }
void NothingBack(uint32_t a) {
  g_ints = {a};
  ++g_calls;
}
void FourteenFloats(float, float, float, float, float, float, float, float, float, float, float, float, float, float) {
  ++g_calls;
}
void TakesContext(CpuContext* ctx) {
  ctx->gpr[3] = 0x12345678;
  ctx->gpr[4] = 0x9ABCDEF0;
  ++g_calls;
}

uint64_t DoubleBits(double value) { return std::bit_cast<uint64_t>(value); }

class AbiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Memory::Init(Memory::Config::WiiDefaults());  // zeroed guest memory for every test
    g_ints = {};
    g_floats = {};
    g_calls = 0;
    // Register n holds 0x100 + n, so 0x103 can only have come from r3. The floating-point
    // registers hold the bits of 100.0 + n in the same way.
    for (int n = 0; n < 32; ++n) ctx.gpr[n] = 0x100u + static_cast<uint32_t>(n);
    for (int n = 0; n < 32; ++n) ctx.fpr[n] = DoubleBits(100.0 + n);
    ctx.gpr[1] = kStackPointer;
    ctx.lr = 0x80001234;
    ctx.ctr = 0x80005678;
    ctx.cr = 0x24000000;
  }
  // Memory::Init hooks guest memory into crash reports; later tests in this
  // process that never set up guest memory expect reports without it.
  void TearDown() override {
    SetGuestMemorySnapshotWriter(nullptr);
    SetGuestFaultSummaryLogger(nullptr);
  }

  CpuContext ctx{};
};

TEST_F(AbiTest, IntegerArgumentsComeFromR3ToR10ThenTheGuestStack) {
  // Stack arguments start at r1 + 8, since the PowerPC convention keeps the first two words of a
  // frame for the back chain and the saved link register. The tenth argument follows at r1 + 12.
  Memory::Write32(kStackPointer + 8, 0xCAFEF00D);
  Memory::Write32(kStackPointer + 12, 0x0BADBEEF);
  AbiRawCpuThunk<NineInts>::Invoke(&ctx);
  EXPECT_EQ(g_ints, (std::array<uint32_t, 10>{0x103, 0x104, 0x105, 0x106, 0x107, 0x108, 0x109, 0x10A, 0xCAFEF00D, 0}));

  ctx.gpr[3] = 0xFFFFFFFF;  // the same 32 bits reach a signed parameter
  Memory::Write32(kStackPointer + 8, 0xFFFFFFFE);
  AbiRawCpuThunk<TenInts>::Invoke(&ctx);
  EXPECT_EQ(g_ints[0], 0xFFFFFFFFu);
  EXPECT_EQ(g_ints[8], 0xFFFFFFFEu);
  EXPECT_EQ(g_ints[9], 0x0BADBEEFu);
}

TEST_F(AbiTest, IntegerAndFloatArgumentsCountSeparately) {
  ctx.fpr[1] = DoubleBits(1.5);
  ctx.fpr[2] = DoubleBits(-2.25);
  ctx.fpr[3] = DoubleBits(3.0);
  ctx.fpr[4] = DoubleBits(4.0);
  // The fourth integer must come from r6 (0x106) although three floats stand before it: floats use
  // up no integer registers, and integers no floating-point ones.
  AbiRawCpuThunk<Interleaved>::Invoke(&ctx);
  EXPECT_EQ(g_ints, (std::array<uint32_t, 10>{0x103, 0x104, 0x105, 0x106, 0x107, 0x108}));
  EXPECT_EQ(g_floats[0], 1.5f);
  EXPECT_EQ(g_floats[1], -2.25f);
  EXPECT_EQ(g_floats[2], 3.0f);

  AbiRawCpuThunk<IntThenFloats>::Invoke(&ctx);
  EXPECT_EQ(g_ints[0], 0x103u);
  EXPECT_EQ(g_ints[1], 0x104u);
  EXPECT_EQ(g_floats[3], 4.0f);
}

TEST_F(AbiTest, FloatArgumentIsTheDoubleRoundedToSingle) {
  // 1.1 has no exact binary form, so the double and the single differ. Rounding to the nearest
  // single gives 0x3F8CCCCD, while cutting off the extra bits would give 0x3F8CCCCC.
  ctx.fpr[1] = DoubleBits(1.1);
  AbiRawCpuThunk<FloatToBits>::Invoke(&ctx);
  EXPECT_EQ(std::bit_cast<float>(ctx.gpr[3]), 1.10000002384185791015625f);
  EXPECT_EQ(ctx.gpr[3], 0x3F8CCCCDu);
}

struct ResultCase {
  const char* label;
  CpuEntryFn entry;
  uint32_t r3;
  uint32_t r4;
  uint32_t expected;
};

TEST_F(AbiTest, ResultsFillTheWholeR3AndTouchNothingElse) {
  // The third row passes -2 and 3 as register bits; -2 - 3 is -5, which is 0xFFFFFFFB in r3.
  const ResultCase cases[] = {
      {"i32 -1", AbiRawCpuThunk<MinusOne>::Invoke, 0, 0, 0xFFFFFFFFu},
      {"u32 high bit", AbiRawCpuThunk<HighBit>::Invoke, 0, 0, 0x80000000u},
      {"signed arguments", AbiRawCpuThunk<Difference>::Invoke, 0xFFFFFFFEu, 3, 0xFFFFFFFBu},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.label);
    ctx.gpr[3] = c.r3;
    ctx.gpr[4] = c.r4;
    // Copied after the arguments are set and changed only in r3, so comparing the whole context
    // catches a write to any other register.
    CpuContext expected = ctx;
    expected.gpr[3] = c.expected;
    c.entry(&ctx);
    EXPECT_EQ(std::memcmp(&ctx, &expected, sizeof(CpuContext)), 0);
  }
}

TEST_F(AbiTest, FunctionWithoutResultLeavesEveryRegisterAlone) {
  const CpuContext before = ctx;
  AbiRawCpuThunk<NothingBack>::Invoke(&ctx);
  EXPECT_EQ(g_ints[0], 0x103u);
  // r3 still holds the argument 0x103, so a void function must not have a result stored for it.
  EXPECT_EQ(std::memcmp(&ctx, &before, sizeof(CpuContext)), 0);
}

// The PowerPC convention passes floats in f1 to f13 only, so a fourteenth has no register to come
// from.
TEST_F(AbiTest, FourteenthFloatArgumentIsRefusedBeforeTheCall) {
  try {
    AbiRawCpuThunk<FourteenFloats>::Invoke(&ctx);
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& error) {
    EXPECT_EQ(std::string(error.what()), "FPR argument overflow");
  }
  EXPECT_EQ(g_calls, 0);
}

TEST_F(AbiTest, UnreadableStackArgumentThrowsBeforeTheCall) {
  constexpr uint32_t kUnmapped = 0x70000000;
  // The test relies on this address being unmapped, so that is asserted first; the ninth argument
  // would be read at r1 + 8.
  ASSERT_FALSE(Memory::Contains(kUnmapped + 8, 4));
  ctx.gpr[1] = kUnmapped;
  EXPECT_THROW(AbiRawCpuThunk<NineInts>::Invoke(&ctx), Memory::AccessViolation);
  EXPECT_EQ(g_calls, 0);
}

TEST_F(AbiTest, ContextTakingReplacementIsCalledAsItIs) {
  // A function that takes the context does its own register work, so the thunk must neither load
  // arguments nor overwrite r3 afterwards.
  AbiRawCpuThunk<TakesContext>::Invoke(&ctx);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(ctx.gpr[3], 0x12345678u);
  EXPECT_EQ(ctx.gpr[4], 0x9ABCDEF0u);
}

TEST_F(AbiTest, BuildArgsLoadsInParameterOrder) {
  ctx.fpr[1] = DoubleBits(0.5);
  auto args = AbiTrampoline<void(uint32_t, float, int32_t)>::BuildArgs(&ctx);
  EXPECT_EQ(std::get<0>(args), 0x103u);
  EXPECT_EQ(std::get<1>(args), 0.5f);
  // The float between the two integers took f1, so the second integer comes from r4.
  EXPECT_EQ(std::get<2>(args), 0x104);
}

using AbiDispatchTest = dispatch_test::RegistryScenario;

// A replacement registered the way the services register theirs, reached
// through the dispatcher: arguments in, result out, r14..r31 guarded.
TEST_F(AbiDispatchTest, RegisteredThunkServesAGuestCall) {
  TranslatedFunctionInfo info = dispatch_test::Info(0x80105BD4, "Difference", TranslatedFunctionKind::kNative,
                                                    AbiRawCpuThunk<Difference>::Invoke);
  // The host address is that of the C++ function itself and not of its thunk, which is what lets
  // the lookup below find the guest address from the function pointer.
  info.hostFunction = reinterpret_cast<const void*>(Difference);
  TranslatedFunctionRegistry::Register(info);
  TranslatedFunctionRegistry::Finalize();
  CpuContext ctx{};
  ctx.gpr[3] = 10;
  ctx.gpr[4] = 12;
  InvokeIndirectCpu(0x80105BD4, &ctx);
  // 10 - 12 is -2, or 0xFFFFFFFE as an unsigned register value.
  EXPECT_EQ(ctx.gpr[3], 0xFFFFFFFEu);
  auto byHost = TranslatedFunctionRegistry::FindByHostAddress(reinterpret_cast<uint64_t>(Difference));
  ASSERT_TRUE(byHost.has_value());
  EXPECT_EQ(byHost->guestAddress, 0x80105BD4u);
}

}  // namespace
