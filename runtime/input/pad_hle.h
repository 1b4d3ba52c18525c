// Host replacements of the game's PAD functions and of the reset-button
// query. A guest call reaches them through their guest-ABI entries
// (AbiRawCpuThunk<F>::Invoke: arguments from r3 and r4, the result into r3),
// registered as native replacements at this game's addresses below.
//
// PAD__Read_HLE is the one road by which controller input reaches the game:
// the Wii-remote layer's poll, the host PADRead over SDL gamepads, keyboard
// and mouse, remotes hidden, the button-icon style, mapped L and R buttons at
// full travel, the binding expressions, scripted buttons, and then the four
// records written into guest memory as the console's 12-byte big-endian
// records. Main thread only.
#pragma once

#include <cstdint>

#include "easel/input/pad.h"
#include "runtime/cpu/cpu_context.h"

inline constexpr uint32_t kPADInitGuestAddress = 0x800012CC;
inline constexpr uint32_t kPADReadGuestAddress = 0x8010CEE0;
inline constexpr uint32_t kPADResetGuestAddress = 0x8010CACC;
inline constexpr uint32_t kPADRecalibrateGuestAddress = 0x8010CBCC;
inline constexpr uint32_t kPADControlMotorGuestAddress = 0x8010D28C;
inline constexpr uint32_t kOSGetResetButtonStateGuestAddress = 0x80106E8C;

// 1 when the host PADInit succeeds.
uint32_t PAD__Init_HLE();
// Reads the four ports into the records at `records` (48 bytes); returns the
// host PADRead's motor mask. A null address returns 0 and does nothing; an
// unmapped one returns 0 after the ports that fit were written.
uint32_t PAD__Read_HLE(uint32_t records);
// The channel masks are read and ignored; 1 when the host call succeeds.
uint32_t PAD__Reset_HLE(uint32_t mask);
uint32_t PAD__Recalibrate_HLE(uint32_t mask);
// A rumble command (1) becomes a stop (0) while rumble is switched off.
void PAD__ControlMotor_HLE(int32_t channel, uint32_t command);
// The reset button is never pressed. Also the guest profiler's frame mark.
uint32_t OSGetResetButtonState_Gc();

// The settings' vibration switch; on at start.
void PAD_HLE_SetRumbleEnabled(bool enabled);

// Host slots named like the translated functions at the replaced addresses;
// each does exactly what its replacement's guest-ABI entry does.
extern "C" {
void func_800012CC(CpuContext* ctx);
void func_8010CEE0(CpuContext* ctx);
void func_8010CACC(CpuContext* ctx);
void func_8010CBCC(CpuContext* ctx);
void func_8010D28C(CpuContext* ctx);
void func_80106E8C(CpuContext* ctx);
}

// The steps of a read, apart for their tests.
namespace PadHle {

inline constexpr uint32_t kGuestRecordSize = 12;
// Reads between two button-icon updates.
inline constexpr uint32_t kIconStyleCadence = 30;

// The button-icon style of an SDL3 gamepad type: -1 none (unknown), 0 Xbox
// (standard and Xbox types), 1 PlayStation, 2 Nintendo; 0 past the table.
int32_t ButtonIconStyleForType(int32_t type);
// The style of the first gamepad SDL lists, -1 when it lists none.
int32_t CurrentButtonIconStyle();

// The console's record of one port: 12 bytes, buttons big-endian, byte 11
// reserved as 0; the host record's extended buttons stay behind.
void EncodeGuestRecord(const PADStatus& status, uint8_t* out);

// Mapped L and R on pressed gamepad buttons at full analog travel, for
// every connected port; axis pseudo-buttons take no part.
void ForceMappedTriggers(PADStatus* statuses);

// Scripted buttons connect port 0 and are ORed into it; a line on standard
// error for the first five reads that carry any.
void MergeScriptedButtons(PADStatus* statuses, bool scripted, uint16_t buttons);

// Both read counters back to 0, as at process start.
void ResetReadCounters();

}  // namespace PadHle
