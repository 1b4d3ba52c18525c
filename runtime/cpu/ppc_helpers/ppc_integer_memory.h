// PowerPC helpers that touch guest memory: string moves, the load-and-reserve
// pair, byte-reversed accesses and cache-block zeroing. They route every access
// exactly as inline code of the same width does (fast tables, then the slow
// paths), so memory faults propagate out of them unchanged.
#pragma once

#include <cstdint>

// One reservation for the whole process: guest code runs on one host thread at
// a time, and only a store-conditional ends it.
extern uint32_t g_reservationAddr;
extern bool g_hasReservation;

// lswi / lswx: bytes go into rD, rD+1, ... left-justified, wrapping from r31 to
// r0. nb = 0 means 32; lswx takes the count from XER and loads nothing for 0.
void PPC_Lswi(uint32_t rD, uint32_t address, uint32_t nb);
void PPC_Lswx(uint32_t rD, uint32_t address);
// stswi / stswx and their common body.
void PPC_Stswi(uint32_t rS, uint32_t address, uint32_t nb);
void PPC_Stswx(uint32_t rS, uint32_t address);
void StoreString(uint32_t rS, uint32_t address, uint32_t count);

// lwarx / stwcx.: PPC_Stwcx stores only when the reservation is held for this
// address, always drops it, sets CR0 (EQ on success, SO from XER) and returns
// 1 when it stored.
uint32_t PPC_Lwarx(uint32_t address);
uint32_t PPC_Stwcx(uint32_t address, uint32_t value);

// lwbrx / stwbrx / lhbrx / sthbrx.
uint32_t PPC_LoadWordByteReverse(uint32_t address);
void PPC_StoreWordByteReverse(uint32_t address, uint32_t value);
uint32_t PPC_LoadHalfwordByteReverse(uint32_t address);
void PPC_StoreHalfwordByteReverse(uint32_t address, uint32_t value);

// dcbz: zeroes the 32-byte block that holds address.
uint32_t memset_zero_32(uint32_t address);
