// Hand-written translation, in the generated form, of the SDK's matrix
// routines. Paired-single loads and stores test GQR0 at run time: the float
// case stays inline, anything else goes to the generic quantized routines.
#include <bit>
#include <cstdint>

#include "generated/samples/matrix_os/matrix_os.h"
#include "generated/translated.h"

namespace {

using MatrixOs::kConstMinusOneOffset;
using MatrixOs::kConstOneOffset;
using MatrixOs::kConstTwoOffset;
using MatrixOs::kConstZeroOffset;

inline double Bits2Double(uint64_t bits) { return std::bit_cast<double>(bits); }
inline uint64_t Double2Bits(double value) { return std::bit_cast<uint64_t>(value); }

}  // namespace

// PSMTXIdentity: r3 = 3x4 matrix.
// guest-function: name=PSMTXIdentity
extern "C" void func_8010344C(CpuContext* ctx) {
  const uint32_t r2 = ctx->gpr[2];
  const uint32_t r3 = ctx->gpr[3];
  const uint32_t gqr0 = ctx->gqr[0];

  const double f0 = Xlat::LoadFloat32(r2 + static_cast<uint32_t>(kConstZeroOffset));  // lfs f0
  const double f1d = Xlat::LoadFloat32(r2 + static_cast<uint32_t>(kConstOneOffset));  // lfs f1
  // Both lfs results are used as pairs {s, s}.
  const uint64_t zeroPair = PpcPairFromDouble(f0);
  const uint64_t onePair = PpcPairFromDouble(f1d);
  PpcPsqStorePairInline<0>(gqr0, r3 + 8, zeroPair);
  const uint64_t f2 = PPC_PsMerge01(zeroPair, onePair);  // {0, 1}
  PpcPsqStorePairInline<0>(gqr0, r3 + 24, zeroPair);
  const uint64_t f1 = PPC_PsMerge10(onePair, zeroPair);  // {1, 0}
  PpcPsqStorePairInline<0>(gqr0, r3 + 32, zeroPair);
  PpcPsqStorePairInline<0>(gqr0, r3 + 16, f2);
  PpcPsqStorePairInline<0>(gqr0, r3 + 0, f1);
  PpcPsqStorePairInline<0>(gqr0, r3 + 40, f1);

  ctx->fpr[0] = Double2Bits(f0);
  ctx->fpr[1] = f1;
  ctx->fpr[2] = f2;
}

// PSMTXConcat: r5 = r3 x r4 (3x4 matrices, implicit last row 0 0 0 1).
// The frame saves of f14, f15 and f31 are forwarded: no call happens while the
// frame exists, so only its back-chain word is written.
// guest-function: name=PSMTXConcat
extern "C" void func_80103478(CpuContext* ctx) {
  const uint32_t r1 = ctx->gpr[1];
  const uint32_t a = ctx->gpr[3];
  const uint32_t b = ctx->gpr[4];
  const uint32_t ab = ctx->gpr[5];
  const uint32_t gqr0 = ctx->gqr[0];

  Xlat::Store32(r1 - 64, r1);  // stwu r1,-64(r1)
  const uint32_t r6 = MatrixOs::kUnit01;

  // One test of GQR0's load half decides every load of the routine.
  const bool floatLoads = gqr0 <= 0xFFFFu;
  auto load = [&](uint32_t ea) {
    return floatLoads ? PpcLoadPairPsqFloatWindowInline(ea) : PPC_PsqLGeneric<0, 0>(gqr0, ea);
  };

  const uint64_t b0_01 = load(b + 0);
  const uint64_t b0_23 = load(b + 8);
  const uint64_t b1_01 = load(b + 16);
  const uint64_t b1_23 = load(b + 24);
  const uint64_t b2_01 = load(b + 32);
  const uint64_t b2_23 = load(b + 40);
  const uint64_t unit01 = load(r6);

  uint64_t rowLow = 0;
  uint64_t rowHigh = 0;
  uint64_t aLow = 0;
  uint64_t aHigh = 0;
  for (uint32_t row = 0; row < 3; ++row) {
    aLow = load(a + 16 * row);       // {a_r0, a_r1}
    aHigh = load(a + 16 * row + 8);  // {a_r2, a_r3}
    rowLow = PPC_PsMuls0(b0_01, aLow);
    rowLow = PPC_PsMadds1(b1_01, aLow, rowLow);
    rowLow = PPC_PsMadds0(b2_01, aHigh, rowLow);
    rowHigh = PPC_PsMuls0(b0_23, aLow);
    rowHigh = PPC_PsMadds1(b1_23, aLow, rowHigh);
    rowHigh = PPC_PsMadds0(b2_23, aHigh, rowHigh);
    rowHigh = PPC_PsMadds1(unit01, aHigh, rowHigh);
    PpcPsqStorePairInline<0>(gqr0, ab + 16 * row, rowLow);
    PpcPsqStorePairInline<0>(gqr0, ab + 16 * row + 8, rowHigh);
  }

  ctx->gpr[6] = r6;
  ctx->fpr[0] = aLow;
  ctx->fpr[1] = aHigh;
  ctx->fpr[2] = rowLow;
  ctx->fpr[3] = rowHigh;
  ctx->fpr[6] = b0_01;
  ctx->fpr[7] = b0_23;
  ctx->fpr[8] = b1_01;
  ctx->fpr[9] = b1_23;
  ctx->fpr[10] = b2_01;
  ctx->fpr[11] = b2_23;
  ctx->fpr[12] = unit01;
}

// C_MTXOrtho: r3 = 4x4 matrix; f1 top, f2 bottom, f3 left, f4 right, f5 near,
// f6 far.
// guest-function: name=C_MTXOrtho
extern "C" void func_80103544(CpuContext* ctx) {
  const uint32_t r2 = ctx->gpr[2];
  const uint32_t r3 = ctx->gpr[3];
  const double t = Bits2Double(ctx->fpr[1]);
  const double b = Bits2Double(ctx->fpr[2]);
  const double l = Bits2Double(ctx->fpr[3]);
  const double r = Bits2Double(ctx->fpr[4]);
  const double n = Bits2Double(ctx->fpr[5]);
  const double f = Bits2Double(ctx->fpr[6]);

  const double one = Xlat::LoadFloat32(r2 + static_cast<uint32_t>(kConstOneOffset));
  const double two = Xlat::LoadFloat32(r2 + static_cast<uint32_t>(kConstTwoOffset));
  const double zero = Xlat::LoadFloat32(r2 + static_cast<uint32_t>(kConstZeroOffset));
  const double minusOne = Xlat::LoadFloat32(r2 + static_cast<uint32_t>(kConstMinusOneOffset));

  const double widthInv = PpcFdivsInline(one, PpcFsubsInline(r, l));
  const double heightInv = PpcFdivsInline(one, PpcFsubsInline(t, b));
  const double depthInv = PpcFdivsInline(one, PpcFsubsInline(f, n));
  const double m00 = PpcFmulsInline(two, widthInv);
  const double m03 = PpcFmulsInline(PpcFnegInline(PpcFaddsInline(r, l)), widthInv);
  const double m11 = PpcFmulsInline(two, heightInv);
  const double m13 = PpcFmulsInline(PpcFnegInline(PpcFaddsInline(t, b)), heightInv);
  const double m22 = PpcFmulsInline(minusOne, depthInv);
  const double m23 = PpcFmulsInline(PpcFnegInline(f), depthInv);

  const Xlat::AccessGroup m = Xlat::AccessGroup::ForStores(r3, 64);
  m.StoreFloat32(0, m00);
  m.StoreFloat32(4, zero);
  m.StoreFloat32(8, zero);
  m.StoreFloat32(12, m03);
  m.StoreFloat32(16, zero);
  m.StoreFloat32(20, m11);
  m.StoreFloat32(24, zero);
  m.StoreFloat32(28, m13);
  m.StoreFloat32(32, zero);
  m.StoreFloat32(36, zero);
  m.StoreFloat32(40, m22);
  m.StoreFloat32(44, m23);
  m.StoreFloat32(48, zero);
  m.StoreFloat32(52, zero);
  m.StoreFloat32(56, zero);
  m.StoreFloat32(60, one);

  ctx->fpr[0] = Double2Bits(zero);
  ctx->fpr[7] = Double2Bits(one);
  ctx->fpr[8] = Double2Bits(widthInv);
  ctx->fpr[9] = Double2Bits(heightInv);
  ctx->fpr[10] = Double2Bits(depthInv);
  ctx->fpr[11] = Double2Bits(two);
  ctx->fpr[12] = Double2Bits(minusOne);
}

// Returns 0.
// guest-function: unnamed
extern "C" void func_801035DC(CpuContext* ctx) { ctx->gpr[3] = 0; }

