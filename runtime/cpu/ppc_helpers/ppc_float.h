// Scalar floating-point and FPSCR instruction helpers.
//
// Register values travel as doubles; where a result is an integer image
// (mffs, fctiw) the word sits in the low 32 bits of the double's pattern.
// The FPSCR helpers work on the thread's current register file and treat a
// missing one as fatal; the arithmetic helpers use no register file.
#pragma once

#include <cstdint>

#include "runtime/cpu/ppc_helpers/ppc_float_math.h"

// FPSCR fields used below (host bit values).
constexpr uint32_t kFpscrFx = 0x80000000u;
constexpr uint32_t kFpscrFex = 0x40000000u;
constexpr uint32_t kFpscrVx = 0x20000000u;
constexpr uint32_t kFpscrOx = 0x10000000u;
constexpr uint32_t kFpscrRn = 0x00000003u;

// Move-to-FPSCR forms; each reapplies the host floating-point mode when it
// changed anything, so NI takes effect at once.
void PPC_Mtfsf(uint8_t fm, double frB);
void PPC_Mtfsb0(uint32_t crbD);
void PPC_Mtfsb1(uint32_t crbD);
void PPC_Mtfsfi(uint32_t crfD, uint32_t imm);
double PPC_Mffs();

// Float to signed word by FPSCR[RN], saturating; NaN gives 0x80000000.
double PPC_Fctiw(double x);
// Stores the low word of frS's pattern big-endian through the 32-bit store path.
void PPC_Stfiwx(uint32_t address, double frS);

double PPC_Fsqrt(double x);
double PPC_Fmadd(double a, double b, double c);
double PPC_Fmsub(double a, double b, double c);
double PPC_Fnmadd(double a, double b, double c);
double PPC_Fnmsub(double a, double b, double c);

double PPC_Fadds(double a, double b);
double PPC_Fsubs(double a, double b);
double PPC_Fdivs(double a, double b);
double PPC_Fmuls(double a, double c);
// Reciprocal estimate: the reciprocal under the single-precision rule (no
// estimate table is kept, so it is exact rather than approximate).
double PPC_Fres(double x);

// Sets CR field crfD (LT, GT, EQ or unordered); nothing without a register file.
void PPC_Fcmp(uint32_t crfD, double a, double b);
