// What the input layer asks of the layers above it (see runtime/cpu/hooks.h
// for how such tables are filled): LAN play's frame input and session flag,
// the LAN menu's input filter, the start-up screen of the settings overlay
// and the Wii services' NAND callback queue. Only the Wii-remote layer and
// the KPAD and WPAD replacements use them.
#pragma once

#include <cstdint>

#include "runtime/cpu/hooks.h"
#include "runtime/input/wii_remote_input.h"

struct InputHooks {
  // True while LAN-play frame input replaces local input. Null: never.
  bool (*frameInputActive)() = nullptr;
  // The latched remote of the channel for this frame: true with its kind
  // (2 Nunchuk, 3 Classic Controller, else a remote alone) and sample when
  // one is present. Null: none is.
  bool (*frameInputRemote)(uint32_t channel, uint8_t& kind, WiiRemoteInput::KpadSample& sample) = nullptr;
  // True while a LAN session runs. Null: never.
  bool (*netplaySessionActive)() = nullptr;
  // Lets the LAN menu take or mask remote input before a title sees it.
  // Null: the sample passes unchanged.
  void (*filterGameInput)(uint32_t channel, WiiRemoteInput::KpadSample& sample) = nullptr;
  // True while the overlay's start-up screen shows. Null: never.
  bool (*startupScreenVisible)() = nullptr;
  // Tells the start-up screen a confirming button was pressed. Null: nobody
  // listens.
  void (*notifyStrapInputAccepted)() = nullptr;
  // Queues a guest callback (r3, r4) on the NAND unit's IOS callback queue.
  // Null: the callback is dropped.
  void (*nandQueueIosCallback)(uint32_t callback, int32_t r3, uint32_t r4) = nullptr;
};

extern constinit InputHooks g_inputHooks;

namespace InputHooksCall {
// The calls through the table, with each member's behaviour while null.
inline bool FrameInputActive() { return g_inputHooks.frameInputActive != nullptr && g_inputHooks.frameInputActive(); }
inline bool FrameInputRemote(uint32_t channel, uint8_t& kind, WiiRemoteInput::KpadSample& sample) {
  return g_inputHooks.frameInputRemote != nullptr && g_inputHooks.frameInputRemote(channel, kind, sample);
}
inline bool NetplaySessionActive() {
  return g_inputHooks.netplaySessionActive != nullptr && g_inputHooks.netplaySessionActive();
}
inline void FilterGameInput(uint32_t channel, WiiRemoteInput::KpadSample& sample) {
  if (g_inputHooks.filterGameInput != nullptr) g_inputHooks.filterGameInput(channel, sample);
}
inline bool StartupScreenVisible() {
  return g_inputHooks.startupScreenVisible != nullptr && g_inputHooks.startupScreenVisible();
}
inline void NotifyStrapInputAccepted() {
  if (g_inputHooks.notifyStrapInputAccepted != nullptr) g_inputHooks.notifyStrapInputAccepted();
}
inline void NandQueueIosCallback(uint32_t callback, int32_t r3, uint32_t r4) {
  if (g_inputHooks.nandQueueIosCallback != nullptr) g_inputHooks.nandQueueIosCallback(callback, r3, r4);
}
}  // namespace InputHooksCall
