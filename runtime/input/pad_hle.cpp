/*
 * Serves the game's PAD calls from the host PAD library and adds the steps that library lacks. A
 * read fills four host records, lets each step edit them in place, then encodes them into guest
 * memory. The order of those steps sets their priority, with scripted buttons last. Shared state
 * is small: the rumble switch and two read counters, one pacing the button icons and one limiting
 * the log. The func_ entries at the end only move arguments and results between guest registers
 * and these functions.
 */
#include "runtime/input/pad_hle.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <vector>

#include "easel/easel.h"
#include "easel/window/sdl.h"
#include "runtime/cpu/abi.h"
#include "runtime/cpu/guest_profiler.h"
#include "runtime/cpu/memory.h"
#include "runtime/input/controller_names.h"
#include "runtime/input/input_bindings.h"
#include "runtime/input/wii_remote_input.h"

namespace {

// Atomic, so the settings can flip it without a lock; PAD__ControlMotor_HLE loads it once per
// rumble command.
std::atomic<bool> g_rumbleEnabled{true};
// Every read; sets the cadence of the button-icon update.
uint32_t g_readCount = 0;
// Reads that carried scripted buttons; limits their log line.
uint32_t g_scriptedReadCount = 0;

constexpr uint32_t kScriptedLogLines = 5;

// Raises a trigger to 255 when a gamepad button mapped to L or R is down. It never lowers one, so
// an analog value stays if no such button is pressed.
void ForceFromMappings(const PADButtonMapping* mappings, uint32_t count, SDL_GameController* gamepad,
                       PADStatus& status) {
  if (mappings == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    const PADButtonMapping& mapping = mappings[i];
    if (mapping.padButton != PAD_TRIGGER_L && mapping.padButton != PAD_TRIGGER_R) continue;
    // Larger values do not name a gamepad button and must not reach the button query.
    if (mapping.native > ControllerNames::kLastGamepadButton) continue;
    if (!easel::sdl::GetGamepadButton(gamepad, static_cast<int>(mapping.native))) continue;
    (mapping.padButton == PAD_TRIGGER_L ? status.triggerL : status.triggerR) = 255;
  }
}

}  // namespace

namespace PadHle {

int32_t ButtonIconStyleForType(int32_t type) {
  static constexpr std::array<int32_t, 11> kStyles = {-1, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2};
  if (type < 0) return -1;
  // A type newer than the table still gets icons: 5 gives 1 from the table, 11 and above give 0.
  if (type >= static_cast<int32_t>(kStyles.size())) return 0;
  return kStyles[static_cast<size_t>(type)];
}

int32_t CurrentButtonIconStyle() {
  // SDL's first gamepad, not the one on port 0.
  const std::vector<SDL_JoystickID> gamepads = easel::sdl::GetGamepads();
  if (gamepads.empty()) return -1;
  return ButtonIconStyleForType(easel::sdl::GetGamepadTypeForID(gamepads.front()));
}

void EncodeGuestRecord(const PADStatus& status, uint8_t* out) {
  // High byte first whatever the host's byte order: 0x1100 becomes 0x11, 0x00. The signed sticks
  // keep their bits, so -1 becomes 0xFF.
  out[0] = static_cast<uint8_t>(status.button >> 8);
  out[1] = static_cast<uint8_t>(status.button);
  out[2] = static_cast<uint8_t>(status.stickX);
  out[3] = static_cast<uint8_t>(status.stickY);
  out[4] = static_cast<uint8_t>(status.substickX);
  out[5] = static_cast<uint8_t>(status.substickY);
  out[6] = status.triggerL;
  out[7] = status.triggerR;
  out[8] = status.analogA;
  out[9] = status.analogB;
  out[10] = static_cast<uint8_t>(status.err);
  out[11] = 0;
}

void ForceMappedTriggers(PADStatus* statuses) {
  for (uint32_t port = 0; port < PAD_CHANMAX; ++port) {
    PADStatus& status = statuses[port];
    if (status.err != PAD_ERR_NONE) continue;
    // A connected port need not have a gamepad behind it; without an index there are no buttons to
    // query.
    const int32_t index = PADGetIndexForPort(port);
    if (index < 0) continue;
    SDL_GameController* gamepad = PADGetSDLGamepadForIndex(static_cast<uint32_t>(index));
    if (gamepad == nullptr) continue;
    // The count is filled by the call: read it only after.
    uint32_t count = 0;
    const PADButtonMapping* primary = PADGetButtonMappings(port, &count);
    ForceFromMappings(primary, count, gamepad, status);
    const PADButtonMapping* alternate = PADGetAltButtonMappings(port, &count);
    ForceFromMappings(alternate, count, gamepad, status);
  }
}

// A script that holds no buttons still connects port 0. Only the button bits are merged, so sticks
// and triggers keep the player's values.
void MergeScriptedButtons(PADStatus* statuses, bool scripted, uint16_t buttons) {
  if (!scripted) return;
  statuses[0].err = PAD_ERR_NONE;
  statuses[0].button = static_cast<uint16_t>(statuses[0].button | buttons);
  if (buttons == 0) return;
  // Compares before counting, so counts 0 to 4 print and later reads stay silent.
  if (g_scriptedReadCount++ < kScriptedLogLines) {
    std::fprintf(stderr, "[os] [pad] PADRead scripted buttons 0x%04X\n", buttons);
  }
}

void ResetReadCounters() {
  g_readCount = 0;
  g_scriptedReadCount = 0;
}

}  // namespace PadHle

uint32_t PAD__Init_HLE() { return PADInit() != 0 ? 1 : 0; }

uint32_t PAD__Read_HLE(uint32_t records) {
  if (records == 0) return 0;
  std::array<PADStatus, PAD_CHANMAX> statuses{};
  WiiRemoteInput::Poll();
  const uint32_t motorMask = PADRead(statuses.data());
  WiiRemoteInput::HideRemotesFromPad(statuses.data(), PAD_CHANMAX);

  // Counting after the test makes the very first read set the icons, then reads 31, 61 and so on.
  if (g_readCount++ % PadHle::kIconStyleCadence == 0) {
    easel_set_button_icon_style(PadHle::CurrentButtonIconStyle());
  }
  // Skipped while input is blocked, otherwise a held L or R would put full travel back into the
  // record.
  if (!InputBindings::InputBlocked()) PadHle::ForceMappedTriggers(statuses.data());
  // Also while blocked: it marks the bound controls inactive.
  InputBindings::Apply(statuses.data());

  uint16_t scripted = 0;
  const bool hasScript = WiiRemoteInput::ScriptedPadButtons(scripted);
  PadHle::MergeScriptedButtons(statuses.data(), hasScript, scripted);

  for (uint32_t port = 0; port < PAD_CHANMAX; ++port) {
    // Computed in 64 bits so the sum cannot wrap round to low addresses. With records at
    // 0xFFFFFFF0, port 0 ends at 0xFFFFFFFC and is written; port 1 would end at 0x100000008, so
    // the read returns 0.
    const uint64_t address = uint64_t{records} + uint64_t{port} * PadHle::kGuestRecordSize;
    // Past the top of the guest space there is nothing to write to.
    if (address + PadHle::kGuestRecordSize > 0x100000000ull) return 0;
    try {
      // The pointer is fetched for each record separately, so an unmapped address fails only from
      // the first record it touches.
      PadHle::EncodeGuestRecord(statuses[port],
                                Memory::GetPointer(static_cast<uint32_t>(address), PadHle::kGuestRecordSize));
    } catch (const Memory::AccessViolation&) {
      // The ports already written stay written; the game sees no motors.
      return 0;
    }
  }
  return motorMask;
}

uint32_t PAD__Reset_HLE(uint32_t /*mask*/) { return PADReset() != 0 ? 1 : 0; }

uint32_t PAD__Recalibrate_HLE(uint32_t /*mask*/) { return PADRecalibrate() != 0 ? 1 : 0; }

void PAD__ControlMotor_HLE(int32_t channel, uint32_t command) {
  // Other commands pass unchanged, so a stop still reaches the motor while rumble is off.
  if (command == PAD_MOTOR_RUMBLE) command = g_rumbleEnabled.load() ? 1 : 0;
  PADControlMotor(channel, command);
}

uint32_t OSGetResetButtonState_Gc() {
  GuestProfiler::OnFramePresented();
  return 0;
}

void PAD_HLE_SetRumbleEnabled(bool enabled) { g_rumbleEnabled.store(enabled); }

extern "C" {
// The hexadecimal part of each name is the guest address it stands for and must agree with the
// matching constant in the header.
void func_800012CC(CpuContext* ctx) { AbiRawCpuThunk<PAD__Init_HLE>::Invoke(ctx); }
void func_8010CEE0(CpuContext* ctx) { AbiRawCpuThunk<PAD__Read_HLE>::Invoke(ctx); }
void func_8010CACC(CpuContext* ctx) { AbiRawCpuThunk<PAD__Reset_HLE>::Invoke(ctx); }
void func_8010CBCC(CpuContext* ctx) { AbiRawCpuThunk<PAD__Recalibrate_HLE>::Invoke(ctx); }
void func_8010D28C(CpuContext* ctx) { AbiRawCpuThunk<PAD__ControlMotor_HLE>::Invoke(ctx); }
void func_80106E8C(CpuContext* ctx) { AbiRawCpuThunk<OSGetResetButtonState_Gc>::Invoke(ctx); }
}
