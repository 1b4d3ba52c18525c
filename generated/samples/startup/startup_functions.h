// Hand-written, not generated: the translated functions of the start-up and
// runtime-library stretch and the first game functions, for callers elsewhere.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "runtime/cpu/cpu_context.h"

extern "C" {

void func_80003100(CpuContext* ctx);  // TRK_memset
void func_80003130(CpuContext* ctx);  // TRK_memcpy
void func_80005088(CpuContext* ctx);  // __TRK_reset
void func_8000518C(CpuContext* ctx);  // memset
void func_800051BC(CpuContext* ctx);  // __fill_mem
void func_80005274(CpuContext* ctx);  // memcpy
void func_800052C4(CpuContext* ctx);  // __check_pad3
void func_80005304(CpuContext* ctx);  // start routine
void func_8000543C(CpuContext* ctx);  // register set-up
void func_80005458(CpuContext* ctx);  // __init_data
void func_80005518(CpuContext* ctx);  // hardware set-up
void func_80005538(CpuContext* ctx);  // __flush_cache

void func_80005600(CpuContext* ctx);  // volume-object message handler
void func_80005B08(CpuContext* ctx);
void func_80005B1C(CpuContext* ctx);  // AnimatedModelExplodable__GetWorldMatrix_
void func_80005B28(CpuContext* ctx);
void func_80005B78(CpuContext* ctx);
void func_80005C54(CpuContext* ctx);  // cPlayer__PostPhysicsUpdate_void_
void func_80005C74(CpuContext* ctx);

void func_80021658(CpuContext* ctx);
uint64_t func_80021658_statefree(uint32_t r1, uint32_t lr);
void func_8002175C(CpuContext* ctx);
void func_8002191C(CpuContext* ctx);
void func_80021C2C(CpuContext* ctx);
uint64_t func_80021C2C_statefree(uint32_t r1, uint32_t lr);
void func_80021C4C(CpuContext* ctx);
void func_80021C54(CpuContext* ctx);
void func_80021C58(CpuContext* ctx);
void func_80021C5C(CpuContext* ctx);
void func_80021C60(CpuContext* ctx);
void func_80021CC4(CpuContext* ctx);
void func_80021CD8(CpuContext* ctx);
void func_80021D9C(CpuContext* ctx);  // ___blank_char
void func_80021ED8(CpuContext* ctx);
void func_80021F58(CpuContext* ctx);
void func_80021FA0(CpuContext* ctx);
// (r0, r1): r0 in the low 8 bytes, r1 in the high 8 bytes.
__m128i func_80021FA0_statefree(uint32_t r1, uint32_t r3, uint32_t r13);
uint64_t func_80021FA0_statefree_v0(uint32_t r1, uint32_t r3, uint32_t r13);
void func_80021FB8(CpuContext* ctx);
void func_80021FD8(CpuContext* ctx);
void func_80026058(CpuContext* ctx);
void func_8002608C(CpuContext* ctx);

}  // extern "C"
