// Replacements of SDK functions that talk to hardware the host does not
// emulate: the ROM font, the serial interface, the memory-protection unit,
// the processor's special registers, the expansion (EXI) bus, the reset
// code. Each answers with a fixed, plausible result (and a diagnostic line,
// limited per process as noted) so the game's start-up runs through. One is
// more than a stub: PPCMtdec, the decrementer write, is a pump point that
// fires due alarms. A second group serves titles of the framework that bind
// them (this game binds none): Wii font, TV format, Bluetooth, state
// manager and power callback stubs.
//
// Every replacement takes the caller's register file (null: the persistent
// one), reads its arguments from r3 upwards and writes its result to r3; "r3
// unchanged" ones write nothing. Guest-memory faults reach the caller, but
// for EXIImm's zero fill. Main thread only.
#pragma once

#include <atomic>
#include <cstdint>

struct CpuContext;

namespace OsHleInternal {
// The ROM font encoding the game is told: 0 ANSI (at start), 1 SJIS.
extern std::atomic<uint32_t> g_fontEncoding;
// The Wii title's Bluetooth state byte that BTM_IsDeviceUp_HLE sets; a title
// binding that stub has its own.
constexpr uint32_t kBluetoothStateByte = 0x80557866;
}  // namespace OsHleInternal

// Bound by this game.
void OSGetFontEncode_HLE(CpuContext* ctx);    // r3 = the font encoding
void OSLoadFont_HLE(CpuContext* ctx);         // r3 = 0: no ROM font
void OSGetFontTexel_HLE(CpuContext* ctx);     // r3 string, r7 width out: r3 = the next character
void SIInit(CpuContext* ctx);                 // r3 unchanged
void HLE_SISetSamplingRate(CpuContext* ctx);  // r3 milliseconds; r3 unchanged
void OS____InitMemoryProtection(CpuContext* ctx);  // r3 = 0
void OS__GetConsoleType(CpuContext* ctx);  // r3 = 0x00000012 with 64 MiB of MEM2, else 0x10000012
void OSGetResetCode(CpuContext* ctx);      // r3 = 0: a cold boot
void OS____PSInit(CpuContext* ctx);        // r3 unchanged
void __init_hardware(CpuContext* ctx);     // r3 unchanged
void PPCMfhid0(CpuContext* ctx);           // r3 unchanged
void PPCMthid0(CpuContext* ctx);           // r3 unchanged
// Fires up to 32 due alarms on the current register file (the persistent one
// when none), its r13 made the small-data base first.
void PPCMtdec(CpuContext* ctx);
void PPCSync(CpuContext* ctx);
void PPCMtmmcr0(CpuContext* ctx);
void PPCMtmmcr1(CpuContext* ctx);
void PPCMtpmc1(CpuContext* ctx);
void PPCMtpmc2(CpuContext* ctx);
void PPCMtpmc3(CpuContext* ctx);
void PPCMtpmc4(CpuContext* ctx);
void PPCMthid2(CpuContext* ctx);  // HID2 = r3
void PPCMtwpar(CpuContext* ctx);
void PPCDisableSpeculation(CpuContext* ctx);
void EXIInit(CpuContext* ctx);      // r3 = 0
void EXISelect(CpuContext* ctx);    // r3 channel, r4 device, r5 frequency: r3 = 1
void EXIDeselect(CpuContext* ctx);  // r3 channel: r3 = 1
void SetExiInterruptMask(CpuContext* ctx);
// r3 channel, r4 buffer, r5 length, r6 type: r3 = 1; a read (type 0 or 2)
// zero-fills the buffer, stopping with a line at the first unmapped byte.
void EXIImm(CpuContext* ctx);
void EXIDma(CpuContext* ctx);     // r3 channel, r5 length: r3 = 1, memory untouched
void EXISync(CpuContext* ctx);    // r3 channel: r3 = 1
void EXIUnlock(CpuContext* ctx);  // r3 channel: r3 = 1

// Bound by no binding of this game.
void OSSetFontEncode_HLE(CpuContext* ctx);  // r3 new encoding (kept only when 0 or 1): r3 = the old one
void OSInitFont_HLE(CpuContext* ctx);       // r3 = 0: no ROM font
void HLE_VIGetTvFormat(CpuContext* ctx);    // r3 = 1 (PAL)
void PPCMfwpar(CpuContext* ctx);
void PPCMthid4(CpuContext* ctx);
// Sleeps the host thread min(r3, 10) ms, or 1 ms for r3 = 0 or no register file.
void GKI_delay_HLE(CpuContext* ctx);
void BTM_IsDeviceUp_HLE(CpuContext* ctx);  // r3 = 1; the state byte = 5
void __OSInitSTM_HLE(CpuContext* ctx);     // the state-manager words below r13; r3 = 1
// r3 new callback (0: the default handler): r3 = the old one, 0 when it was the default.
void OSSetPowerCallback(CpuContext* ctx);

// Host slots at the guest addresses this game binds the stubs to.
extern "C" {
void func_80105B7C(CpuContext* ctx);
void func_80001358(CpuContext* ctx);
void func_8000135C(CpuContext* ctx);
void func_801096FC(CpuContext* ctx);
void func_8010A4E8(CpuContext* ctx);
void func_80106618(CpuContext* ctx);
void func_801035E4(CpuContext* ctx);
void func_80106D68(CpuContext* ctx);
void func_80103EF4(CpuContext* ctx);
void func_8000137C(CpuContext* ctx);
void func_800F8BF0(CpuContext* ctx);
void func_800F8BF8(CpuContext* ctx);
void func_800F8C10(CpuContext* ctx);
void func_800F8C18(CpuContext* ctx);
void func_8000138C(CpuContext* ctx);
void func_80001390(CpuContext* ctx);
void func_80001394(CpuContext* ctx);
void func_80001398(CpuContext* ctx);
void func_800F8C3C(CpuContext* ctx);
void func_8000139C(CpuContext* ctx);
void func_800013A0(CpuContext* ctx);
void func_800F8C50(CpuContext* ctx);
void func_800F8C58(CpuContext* ctx);
void func_800FAB58(CpuContext* ctx);
void func_800FA56C(CpuContext* ctx);
void func_800FA698(CpuContext* ctx);
void func_800F9924(CpuContext* ctx);
void func_800F9A18(CpuContext* ctx);
void func_800F9D14(CpuContext* ctx);
void func_800F9E00(CpuContext* ctx);
void func_800FAD60(CpuContext* ctx);
}
