// Hand-written translations of the guest compiler's runtime routines, in the
// generated form. Callers reach them by ordinary direct calls; none reads LR,
// so callers store no return address for them.
#pragma once

#include "runtime/cpu/cpu_context.h"

extern "C" {

// Register save and restore families. Entering at register n saves or
// restores registers n..31 at r11 - 8 * (32 - n) (FPRs) or r11 - 4 * (32 - n)
// (GPRs). Only the entries the guest symbol map lists exist.
void func_800E5838(CpuContext* ctx);  // __save_fpr, f14
void func_800E5864(CpuContext* ctx);  // f25
void func_800E586C(CpuContext* ctx);  // f27
void func_800E5874(CpuContext* ctx);  // f29
void func_800E5884(CpuContext* ctx);  // __restore_fpr, f14
void func_800E58B0(CpuContext* ctx);  // f25
void func_800E58B8(CpuContext* ctx);  // f27
void func_800E58C0(CpuContext* ctx);  // f29
void func_800E58D0(CpuContext* ctx);  // __save_gpr, r14
void func_800E58D4(CpuContext* ctx);
void func_800E58D8(CpuContext* ctx);
void func_800E58DC(CpuContext* ctx);
void func_800E58E0(CpuContext* ctx);
void func_800E58E4(CpuContext* ctx);
void func_800E58E8(CpuContext* ctx);
void func_800E58EC(CpuContext* ctx);
void func_800E58F0(CpuContext* ctx);
void func_800E58F4(CpuContext* ctx);
void func_800E58F8(CpuContext* ctx);
void func_800E58FC(CpuContext* ctx);
void func_800E5900(CpuContext* ctx);
void func_800E5904(CpuContext* ctx);  // r27
void func_800E591C(CpuContext* ctx);  // __restore_gpr, r14
void func_800E5920(CpuContext* ctx);
void func_800E5924(CpuContext* ctx);
void func_800E5928(CpuContext* ctx);
void func_800E592C(CpuContext* ctx);
void func_800E5930(CpuContext* ctx);
void func_800E5934(CpuContext* ctx);
void func_800E5938(CpuContext* ctx);
void func_800E593C(CpuContext* ctx);
void func_800E5940(CpuContext* ctx);
void func_800E5944(CpuContext* ctx);
void func_800E5948(CpuContext* ctx);
void func_800E594C(CpuContext* ctx);
void func_800E5950(CpuContext* ctx);  // r27

// 64-bit integers travel as register pairs, high word first: operand r3:r4,
// divisor r5:r6, shift count r5, result r3:r4; doubles in f1.
void func_800E5968(CpuContext* ctx);  // __div2u
void func_800E5A54(CpuContext* ctx);  // __div2i
void func_800E5B8C(CpuContext* ctx);  // __mod2u
void func_800E5C70(CpuContext* ctx);  // __mod2i
void func_800E5D7C(CpuContext* ctx);  // __shl2i
void func_800E5DA0(CpuContext* ctx);  // __shr2u
void func_800E5DC4(CpuContext* ctx);  // __shr2i
void func_800E5DEC(CpuContext* ctx);  // __cvt_sll_flt
void func_800E5EA0(CpuContext* ctx);  // __cvt_dbl_usll
void func_800E57DC(CpuContext* ctx);  // __cvt_fp2unsigned

}  // extern "C"
