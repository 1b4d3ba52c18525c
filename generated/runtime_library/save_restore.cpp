// Hand-written translation, in the generated form, of the guest compiler
// runtime's register save and restore families (__save_fpr, __restore_fpr,
// __save_gpr, __restore_gpr).
//
// Each entry is a function of its own that performs the whole rest of its
// family, its slots up to register 31 and the return; the shared tail of the
// guest routine is duplicated into every entry (the bodies below are one
// template per family, expanded per entry, never a call of another entry).
// A save reads r11 and its registers and writes only memory; a restore writes
// back exactly the registers it loads. Neither touches LR, CR, XER or r11.
//
// An entry with eight or more accesses is one access group over its block
// from the lowest slot up to r11; neighbouring GPR words then move as one
// 8-byte access. Shorter entries use single accesses: tested stores and plain
// loads.
#include <bit>
#include <cstdint>

#include "generated/runtime_library/runtime_library.h"
#include "generated/translated.h"

namespace {

constexpr uint32_t kGroupThreshold = 8;

template <uint32_t First>
inline void SaveGprs(CpuContext* ctx) {
  constexpr uint32_t kCount = 32 - First;
  const uint32_t r11 = ctx->gpr[11];
  if constexpr (kCount >= kGroupThreshold) {
    const Xlat::AccessGroup block = Xlat::AccessGroup::ForStores(r11 - 4 * kCount, 4 * kCount);
    uint32_t n = First;
    if constexpr (kCount % 2 != 0) {
      block.Store32(0, ctx->gpr[n]);
      ++n;
    }
    for (; n < 32; n += 2) block.StoreWordPair(4 * (n - First), ctx->gpr[n], ctx->gpr[n + 1]);
  } else {
    for (uint32_t n = First; n < 32; ++n) Xlat::StoreTested32(r11 - 4 * (32 - n), ctx->gpr[n]);
  }
}

template <uint32_t First>
inline void RestoreGprs(CpuContext* ctx) {
  constexpr uint32_t kCount = 32 - First;
  const uint32_t r11 = ctx->gpr[11];
  uint32_t loaded[kCount];
  if constexpr (kCount >= kGroupThreshold) {
    const Xlat::AccessGroup block = Xlat::AccessGroup::ForLoads(r11 - 4 * kCount, 4 * kCount);
    uint32_t n = First;
    if constexpr (kCount % 2 != 0) {
      loaded[0] = block.Load32(0);
      ++n;
    }
    for (; n < 32; n += 2) {
      const uint64_t pair = block.LoadWordPair(4 * (n - First));
      loaded[n - First] = static_cast<uint32_t>(pair >> 32);
      loaded[n - First + 1] = static_cast<uint32_t>(pair);
    }
  } else {
    for (uint32_t n = First; n < 32; ++n) loaded[n - First] = Xlat::Load32(r11 - 4 * (32 - n));
  }
  // Write-back at the return: a load that faults leaves the slots untouched.
  for (uint32_t n = First; n < 32; ++n) ctx->gpr[n] = loaded[n - First];
}

template <uint32_t First>
inline void SaveFprs(CpuContext* ctx) {
  constexpr uint32_t kCount = 32 - First;
  const uint32_t r11 = ctx->gpr[11];
  if constexpr (kCount >= kGroupThreshold) {
    const Xlat::AccessGroup block = Xlat::AccessGroup::ForStores(r11 - 8 * kCount, 8 * kCount);
    for (uint32_t n = First; n < 32; ++n) block.StoreDouble(8 * (n - First), std::bit_cast<double>(ctx->fpr[n]));
  } else {
    for (uint32_t n = First; n < 32; ++n) {
      Xlat::StoreTestedDouble(r11 - 8 * (32 - n), std::bit_cast<double>(ctx->fpr[n]));
    }
  }
}

template <uint32_t First>
inline void RestoreFprs(CpuContext* ctx) {
  constexpr uint32_t kCount = 32 - First;
  const uint32_t r11 = ctx->gpr[11];
  uint64_t loaded[kCount];
  if constexpr (kCount >= kGroupThreshold) {
    const Xlat::AccessGroup block = Xlat::AccessGroup::ForLoads(r11 - 8 * kCount, 8 * kCount);
    for (uint32_t n = First; n < 32; ++n) loaded[n - First] = std::bit_cast<uint64_t>(block.LoadDouble(8 * (n - First)));
  } else {
    for (uint32_t n = First; n < 32; ++n) loaded[n - First] = Xlat::Load64(r11 - 8 * (32 - n));
  }
  for (uint32_t n = First; n < 32; ++n) ctx->fpr[n] = loaded[n - First];
}

}  // namespace

extern "C" {

// __save_fpr at 0x800E5838; the entry for fn is at 0x800E5838 + 4 * (n - 14).
// guest-function: name=__save_fpr
void func_800E5838(CpuContext* ctx) { SaveFprs<14>(ctx); }
void func_800E5864(CpuContext* ctx) { SaveFprs<25>(ctx); }
void func_800E586C(CpuContext* ctx) { SaveFprs<27>(ctx); }
void func_800E5874(CpuContext* ctx) { SaveFprs<29>(ctx); }

// __restore_fpr at 0x800E5884. Loading f14..f31 for the caller is the whole
// point of these entries, so they are registered without an FPR mask: a mask
// would make every dispatch of them put the caller's old values back.
// guest-function: name=__restore_fpr
void func_800E5884(CpuContext* ctx) { RestoreFprs<14>(ctx); }
void func_800E58B0(CpuContext* ctx) { RestoreFprs<25>(ctx); }
void func_800E58B8(CpuContext* ctx) { RestoreFprs<27>(ctx); }
void func_800E58C0(CpuContext* ctx) { RestoreFprs<29>(ctx); }

// __save_gpr at 0x800E58D0; the entry for rn is at 0x800E58D0 + 4 * (n - 14).
// guest-function: name=__save_gpr
void func_800E58D0(CpuContext* ctx) { SaveGprs<14>(ctx); }
void func_800E58D4(CpuContext* ctx) { SaveGprs<15>(ctx); }
void func_800E58D8(CpuContext* ctx) { SaveGprs<16>(ctx); }
void func_800E58DC(CpuContext* ctx) { SaveGprs<17>(ctx); }
void func_800E58E0(CpuContext* ctx) { SaveGprs<18>(ctx); }
void func_800E58E4(CpuContext* ctx) { SaveGprs<19>(ctx); }
void func_800E58E8(CpuContext* ctx) { SaveGprs<20>(ctx); }
void func_800E58EC(CpuContext* ctx) { SaveGprs<21>(ctx); }
void func_800E58F0(CpuContext* ctx) { SaveGprs<22>(ctx); }
void func_800E58F4(CpuContext* ctx) { SaveGprs<23>(ctx); }
void func_800E58F8(CpuContext* ctx) { SaveGprs<24>(ctx); }
void func_800E58FC(CpuContext* ctx) { SaveGprs<25>(ctx); }
void func_800E5900(CpuContext* ctx) { SaveGprs<26>(ctx); }
void func_800E5904(CpuContext* ctx) { SaveGprs<27>(ctx); }

// __restore_gpr at 0x800E591C.
// guest-function: name=__restore_gpr
void func_800E591C(CpuContext* ctx) { RestoreGprs<14>(ctx); }
void func_800E5920(CpuContext* ctx) { RestoreGprs<15>(ctx); }
void func_800E5924(CpuContext* ctx) { RestoreGprs<16>(ctx); }
void func_800E5928(CpuContext* ctx) { RestoreGprs<17>(ctx); }
void func_800E592C(CpuContext* ctx) { RestoreGprs<18>(ctx); }
void func_800E5930(CpuContext* ctx) { RestoreGprs<19>(ctx); }
void func_800E5934(CpuContext* ctx) { RestoreGprs<20>(ctx); }
void func_800E5938(CpuContext* ctx) { RestoreGprs<21>(ctx); }
void func_800E593C(CpuContext* ctx) { RestoreGprs<22>(ctx); }
void func_800E5940(CpuContext* ctx) { RestoreGprs<23>(ctx); }
void func_800E5944(CpuContext* ctx) { RestoreGprs<24>(ctx); }
void func_800E5948(CpuContext* ctx) { RestoreGprs<25>(ctx); }
void func_800E594C(CpuContext* ctx) { RestoreGprs<26>(ctx); }
void func_800E5950(CpuContext* ctx) { RestoreGprs<27>(ctx); }

}  // extern "C"
