// Hand-written translation, in the generated form, of the OS library's tick
// reading and calendar conversion. Divisions by constants are the guest
// compiler's multiply-high sequences; 64-bit divisions and remainders go to
// the translated __div2i and __mod2i.
#include <cstdint>

#include "generated/runtime_library/runtime_library.h"
#include "generated/samples/os_threads_time/os_threads_time.h"
#include "generated/translated.h"

using Xlat::CompareSigned;
using Xlat::WithCrField;

namespace {

// Cumulative days before each month, common and leap years (12 words each).
constexpr uint32_t kYearDays = 0x801DE0A8u;
constexpr uint32_t kLeapYearDays = 0x801DE0D8u;
// Day number of 1 January 2000 counted from 1 January of year 0, the origin
// of the console's time base.
constexpr uint32_t kDaysTo2000 = 730485;

// mulhw r,n,M; [add r,r,n]; srawi r,r,s; srwi r0,r,31; add r,r,r0
inline uint32_t DivideByConstant(uint32_t n, uint32_t magic, uint32_t shift, bool addDividend, uint32_t& xer) {
  uint32_t q = Xlat::Mulhw(n, magic);
  if (addDividend) q += n;
  q = Xlat::Srawi(q, shift, xer);
  return q + (q >> 31);
}

// srawi r,n,2; addze r,r: n / 4 rounded toward zero.
inline uint32_t DivideBy4(uint32_t n, uint32_t& xer) {
  const uint32_t q = Xlat::Srawi(n, 2, xer);
  return Xlat::AddZeroExtended(q, xer);
}

inline bool IsLeapYear(uint32_t year, uint32_t& xer) {
  if (year - (DivideBy4(year, xer) << 2) != 0) return false;
  if (year - DivideByConstant(year, 0x51EB851Fu, 5, false, xer) * 100u != 0) return true;
  return year - DivideByConstant(year, 0x51EB851Fu, 7, false, xer) * 400u == 0;
}

// Leap days in the years before `year` (year 0 counts as leap).
inline uint32_t LeapDaysBefore(uint32_t year, uint32_t& xer) {
  if (static_cast<int32_t>(year) < 1) return 0;
  const uint32_t before = year - 1;
  return DivideBy4(year + 3, xer) - DivideByConstant(before, 0x51EB851Fu, 5, false, xer) +
         DivideByConstant(before, 0x51EB851Fu, 7, false, xer);
}

}  // namespace

// guest-function: name=OSGetTick
extern "C" void func_80108910(CpuContext* ctx) { ctx->gpr[3] = PpcMftbInline(); }

// guest-function: name=GetDates
extern "C" void func_801089D4(CpuContext* ctx) {
  uint32_t days = ctx->gpr[3];
  const uint32_t td = ctx->gpr[4];
  uint32_t xer = ctx->xer;
  uint32_t cr = ctx->cr;
  // Weekday: (days + 6) mod 7.
  const uint32_t shifted = days + 6;
  const uint32_t weeks = DivideByConstant(shifted, 0x92492493u, 2, true, xer);
  Xlat::StoreTested32(td + 24, shifted - weeks * 7u);
  // The year: from days / 365 downwards until its first day is not after days.
  uint32_t year = DivideByConstant(days, 0xB38CF9B1u, 8, true, xer);
  uint32_t first;
  for (;;) {
    first = year * 365u + LeapDaysBefore(year, xer);
    cr = WithCrField(cr, 0, CompareSigned(days, first, xer));
    if (static_cast<int32_t>(days) >= static_cast<int32_t>(first)) break;
    --year;
  }
  days -= first;
  Xlat::StoreTested32(td + 20, year);
  Xlat::StoreTested32(td + 28, days);
  // The month: from December back to the first whose start is not after days.
  const uint32_t table = IsLeapYear(year, xer) ? kLeapYearDays : kYearDays;
  uint32_t month = 11;
  uint32_t start;
  for (;;) {
    start = Xlat::Load32(table + (month << 2));
    cr = WithCrField(cr, 0, CompareSigned(days, start, xer));
    if (static_cast<int32_t>(days) >= static_cast<int32_t>(start)) break;
    --month;
  }
  Xlat::StoreTested32(td + 16, month);
  Xlat::StoreTested32(td + 12, days - start + 1u);
  ctx->gpr[0] = start;
  ctx->gpr[3] = days;
  ctx->gpr[5] = year;
  ctx->gpr[6] = month;
  ctx->gpr[7] = table;
  ctx->gpr[8] = first;
  ctx->gpr[9] = weeks;
  ctx->gpr[10] = 0x51EB851Fu;  // the last magic multiplier the sequences used
  ctx->xer = xer;
  ctx->cr = cr;
}

namespace {

// A 64-bit call of the runtime library: r3:r4 op r5:r6 -> r3:r4.
inline uint64_t Call64(CpuContext* ctx, void (*routine)(CpuContext*), uint64_t a, uint32_t b) {
  ctx->gpr[3] = static_cast<uint32_t>(a >> 32);
  ctx->gpr[4] = static_cast<uint32_t>(a);
  ctx->gpr[5] = 0;
  ctx->gpr[6] = b;
  routine(ctx);
  return (static_cast<uint64_t>(ctx->gpr[3]) << 32) | ctx->gpr[4];
}

}  // namespace

// guest-function: name=OSTicksToCalendarTime
extern "C" void func_80108B70(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  // stwu r1,-48(r1); mflr r0; stw r0,52(r1); stmw r25,20(r1)
  const uint32_t lr = ctx->lr;
  Xlat::Store32(r1 - 48, r1);
  r1 -= 48;
  Xlat::Store32(r1 + 52, lr);
  {
    const Xlat::AccessGroup saves = Xlat::AccessGroup::ForStores(r1 + 20, 28);
    saves.Store32(0, ctx->gpr[25]);
    saves.StoreWordPair(4, ctx->gpr[26], ctx->gpr[27]);
    saves.StoreWordPair(12, ctx->gpr[28], ctx->gpr[29]);
    saves.StoreWordPair(20, ctx->gpr[30], ctx->gpr[31]);
  }
  const uint32_t r31 = ctx->gpr[5];                     // the calendar record
  uint32_t r29 = ctx->gpr[3];                           // ticks, high word
  uint32_t r30 = ctx->gpr[4];                           // ticks, low word
  const uint32_t r28 = Xlat::Load32(0x800000F8u) >> 2;  // timer clock
  ctx->gpr[0] = lr;
  ctx->gpr[1] = r1;

  // d = ticks % one second, made non-negative.
  uint64_t d = Call64(ctx, func_800E5C70, (static_cast<uint64_t>(r29) << 32) | r30, r28);  // __mod2i
  uint32_t r27 = static_cast<uint32_t>(d >> 32);
  uint32_t r26 = static_cast<uint32_t>(d);
  uint32_t xer = ctx->xer;
  ctx->cr = WithCrField(ctx->cr, 0, CompareSigned(r27, 0, xer));
  if (static_cast<int32_t>(r27) < 0) {
    r26 = Xlat::AddCarrying(r26, r28, xer);  // addc
    r27 = Xlat::AddZeroExtended(r27, xer);   // addze
  }
  ctx->xer = xer;
  d = (static_cast<uint64_t>(r27) << 32) | r26;

  // Microseconds: d * 8 / (clock / 125000), modulo 1000.
  const uint64_t d8 = (static_cast<uint64_t>((r27 << 3) | (r26 >> 29)) << 32) | (r26 << 3);
  uint64_t part = Call64(ctx, func_800E5A54, d8, r28 / 125000u);  // __div2i
  part = Call64(ctx, func_800E5C70, part, 1000);                  // __mod2i
  Xlat::StoreTested32(r31 + 36, static_cast<uint32_t>(part));
  // Milliseconds: d / (clock / 1000), modulo 1000.
  part = Call64(ctx, func_800E5A54, d, r28 / 1000u);
  part = Call64(ctx, func_800E5C70, part, 1000);
  Xlat::StoreTested32(r31 + 32, static_cast<uint32_t>(part));

  // Whole seconds: (ticks - d) / clock, borrowing across the words.
  xer = ctx->xer;
  r30 = Xlat::SubtractFromCarrying(r26, r30, xer);  // subfc
  r29 = Xlat::SubtractFromExtended(r27, r29, xer);  // subfe
  ctx->xer = xer;
  const uint64_t seconds = Call64(ctx, func_800E5A54, (static_cast<uint64_t>(r29) << 32) | r30, r28);
  uint32_t days = static_cast<uint32_t>(Call64(ctx, func_800E5A54, seconds, 86400));
  uint32_t secs = static_cast<uint32_t>(Call64(ctx, func_800E5C70, seconds, 86400));
  ctx->cr = WithCrField(ctx->cr, 0, CompareSigned(secs, 0, ctx->xer));
  if (static_cast<int32_t>(secs) < 0) {
    days -= 1;
    secs += 86400;
  }
  ctx->gpr[3] = days + kDaysTo2000;
  ctx->gpr[4] = r31;
  func_801089D4(ctx);  // GetDates

  xer = ctx->xer;
  const uint32_t hours = DivideByConstant(secs, 0x91A2B3C5u, 11, true, xer);
  const uint32_t minutes = DivideByConstant(secs, 0x88888889u, 5, true, xer);
  const uint32_t minuteOfHour = minutes - DivideByConstant(minutes, 0x88888889u, 5, true, xer) * 60u;
  const uint32_t second = secs - minutes * 60u;
  Xlat::StoreTested32(r31 + 8, hours);
  Xlat::StoreTested32(r31 + 4, minuteOfHour);
  Xlat::StoreTested32(r31 + 0, second);
  ctx->gpr[0] = second;
  ctx->gpr[3] = hours;
  ctx->gpr[4] = minuteOfHour;
  ctx->xer = xer;

  // lmw r25,20(r1): checked only for wrapping; lwz r0,52(r1); addi r1,r1,48
  {
    const Xlat::AccessGroup restores = Xlat::AccessGroup::ForLoads(r1 + 20, 28);
    ctx->gpr[25] = restores.Load32(0);
    for (uint32_t n = 0; n < 3; ++n) {
      const uint64_t pair = restores.LoadWordPair(4 + 8 * n);
      ctx->gpr[26 + 2 * n] = static_cast<uint32_t>(pair >> 32);
      ctx->gpr[27 + 2 * n] = static_cast<uint32_t>(pair);
    }
  }
  const uint32_t r0 = Xlat::Load32(r1 + 52);
  ctx->gpr[0] = r0;
  ctx->gpr[1] = r1 + 48;
  ctx->lr = r0;
}
