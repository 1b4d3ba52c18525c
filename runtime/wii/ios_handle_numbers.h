// One number space for the IOS handle tables: NAND files (from 100), network
// devices (from 2000) and "/dev/sha" contexts (from 0x10001). Each table
// counts up from its own first number, and grows into the others' ranges in
// a long run; a number another table holds at that moment is passed over, so
// every number names one open object and a close or request reaches the
// table that gave it out, whichever table is asked first.
#pragma once

#include <cstdint>

namespace IosHandleNumbers {

// The first number at or after `next` that no table holds and that is not a
// fixed device handle ("/dev/fs", "/dev/es", "/dev/dolphin") or below 1; it
// is held from now on and `next` moves past it. -1, `next` unchanged, when
// none is left below INT32_MAX: the numbers never wrap, so a number a title
// closed long ago never comes back from the same table. The caller holds its
// own table's lock (that lock is always taken first).
int32_t Claim(int32_t& next);
// The number's object is gone; another table may give the number out.
void Release(int32_t number);
// Whether any table holds the number.
bool Held(int32_t number);

}  // namespace IosHandleNumbers
