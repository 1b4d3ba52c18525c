// Hand-written translations, in the generated form, of the game engine's
// byte-order and stream routines (guest 0x8015FECC to 0x801642A4), none of
// which the guest symbol map names. Declared here for direct callers and the
// tests.
#pragma once

#include "runtime/cpu/cpu_context.h"

extern "C" {

void func_8016018C(CpuContext* ctx);  // swap 32-bit words in place (r3 array, r4 count)
void func_80160288(CpuContext* ctx);  // the same code again
void func_801601FC(CpuContext* ctx);  // swap 16-bit words in place
void func_801602F8(CpuContext* ctx);  // the same code again
void func_80160384(CpuContext* ctx);  // walk a word array, registers only
void func_80160968(CpuContext* ctx);  // variadic routine with an empty body
void func_80160908(CpuContext* ctx);  // copy an error record into the free error slot
void func_80164108(CpuContext* ctx);  // read n bytes from a stream
void func_801642A4(CpuContext* ctx);  // write n bytes to a stream
void func_8015FECC(CpuContext* ctx);  // read a 12-byte header
void func_80160608(CpuContext* ctx);  // read little-endian words
void func_80160724(CpuContext* ctx);  // the same routine, a variant
void func_801603C0(CpuContext* ctx);  // write words little-endian
void func_80160500(CpuContext* ctx);  // the same routine, a variant
void func_80160000(CpuContext* ctx);  // header writer, entered past its frame set-up
void func_80160808(CpuContext* ctx);  // read a header into a record

}  // extern "C"
