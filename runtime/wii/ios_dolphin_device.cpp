// "/dev/dolphin": the requests a title makes of the Dolphin emulator's own
// device (elapsed time, version, speed, CPU clock, product code, the clock)
// and its Discord rich presence, which goes to the process's presence.
#include <chrono>
#include <cstring>
#include <string>

#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/ios_device.h"
#include "runtime/wii/ios_guest_memory.h"
#include "runtime/wii/ios_hooks.h"
#include "runtime/wii/nand_file_system.h"

namespace {

const std::chrono::steady_clock::time_point g_dolphinElapsedStart = std::chrono::steady_clock::now();

enum DolphinCommand : uint32_t {
  kGetElapsedTime = 1,
  kGetVersion = 2,
  kGetSpeedLimit = 3,
  kSetSpeedLimit = 4,
  kGetCpuSpeed = 5,
  kGetRealProductCode = 6,
  kDiscordSetClient = 7,
  kDiscordSetPresence = 8,
  kDiscordReset = 9,
  kGetSystemTime = 10,
};

constexpr uint32_t kGameCodeAddress = 0x80000000;
constexpr uint32_t kActivityInputs = 10;

// An input's bytes as text, ending at its length or its first NUL; the
// caller has checked the input lies in guest memory.
std::string InputText(RuntimeHle::IoVector input) {
  if (input.length == 0) return {};
  const char* bytes = reinterpret_cast<const char*>(Memory::GetPointer(input.address, input.length));
  const void* nul = std::memchr(bytes, '\0', input.length);
  return std::string(bytes, nul != nullptr ? static_cast<const char*>(nul) : bytes + input.length);
}

bool PresenceEnabled() { return RuntimeConfigFile::DiscordPresenceEnabled(true); }

int32_t WriteOneOutput(uint32_t command, RuntimeHle::IoVector out) {
  static constexpr char kVersion[] = "Ferrowick-DolphinDevice";
  switch (command) {
    case kGetElapsedTime: {
      if (!IosVectorHolds(out, 4)) return kIosInvalid;
      const auto elapsed = std::chrono::steady_clock::now() - g_dolphinElapsedStart;
      Memory::Write32(out.address,
                      static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
      return kIosOk;
    }
    case kGetVersion:
      return WriteGuestBytes(out.address, out.length, kVersion, sizeof(kVersion)) ? kIosOk : kIosInvalid;
    case kGetSpeedLimit:
      return WriteGuestWord(out.length >= 4 ? out.address : 0, 100) ? kIosOk : kIosInvalid;
    case kGetCpuSpeed:
      return WriteGuestWord(out.length >= 4 ? out.address : 0, 729000000) ? kIosOk : kIosInvalid;
    case kGetRealProductCode: {
      if (!IosVectorHolds(out, 8)) return kIosInvalid;
      uint8_t code[8] = {'V', 'Z', 'X', 'E', '0', '1', 0, 0};
      if (Memory::Contains(kGameCodeAddress, 4)) std::memcpy(code, Memory::GetPointer(kGameCodeAddress, 4), 4);
      WriteGuestBytes(out.address, out.length, code, sizeof(code));
      return kIosOk;
    }
    case kGetSystemTime: {
      if (!IosVectorHolds(out, 8)) return kIosInvalid;
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      const auto milliseconds =
          static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
      Memory::Write32(out.address, static_cast<uint32_t>(milliseconds >> 32));
      Memory::Write32(out.address + 4, static_cast<uint32_t>(milliseconds));
      return kIosOk;
    }
    default:
      return kIosInvalid;
  }
}

int32_t SetPresence(uint32_t vectors) {
  RuntimeHle::IoVector inputs[kActivityInputs];
  for (uint32_t i = 0; i < kActivityInputs; ++i) {
    inputs[i] = ReadIosVector(vectors, i);
    if (!IosBufferInMemory(inputs[i].address, inputs[i].length)) return kIosInvalid;
  }
  IosDiscordActivity activity;
  std::string* texts[] = {&activity.details,        &activity.state,         &activity.largeImageKey,
                          &activity.largeImageText, &activity.smallImageKey, &activity.smallImageText};
  for (uint32_t i = 0; i < 6; ++i) *texts[i] = InputText(inputs[i]);
  const auto word64 = [](RuntimeHle::IoVector input) -> int64_t {
    if (input.length < 8) return 0;
    return static_cast<int64_t>((uint64_t{Memory::Read32(input.address)} << 32) | Memory::Read32(input.address + 4));
  };
  const auto word32 = [](RuntimeHle::IoVector input) -> uint32_t {
    return input.length < 4 ? 0 : Memory::Read32(input.address);
  };
  activity.startTimestamp = word64(inputs[6]);
  activity.endTimestamp = word64(inputs[7]);
  activity.partySize = word32(inputs[8]);
  activity.partyMax = word32(inputs[9]);
  if (PresenceEnabled() && g_iosHooks.discordSetActivity != nullptr) g_iosHooks.discordSetActivity(activity);
  return kIosOk;
}

}  // namespace

int32_t HandleDolphinIoctlv(uint32_t command, uint32_t inputCount, uint32_t outputCount, uint32_t vectors) {
  const uint64_t count = uint64_t{inputCount} + outputCount;
  if (vectors != 0 && !IosVectorArrayInMemory(vectors, count)) return kIosInvalid;
  if (command < kGetElapsedTime || command > kGetSystemTime) {
    LogNandWarning("IOS_Ioctlv", "/dev/dolphin unsupported cmd=%u", command);
    return kIosInvalid;
  }
  // Vectors need an array to be read from.
  if (count != 0 && vectors == 0) return command == kSetSpeedLimit ? kIosOk : kIosInvalid;
  switch (command) {
    case kSetSpeedLimit:
      return kIosOk;
    case kDiscordSetClient: {
      if (inputCount != 1 || outputCount != 0) return kIosInvalid;
      const RuntimeHle::IoVector input = ReadIosVector(vectors, 0);
      if (!IosBufferInMemory(input.address, input.length)) return kIosInvalid;
      const std::string clientId = InputText(input);
      if (PresenceEnabled() && g_iosHooks.discordSetClient != nullptr) g_iosHooks.discordSetClient(clientId);
      return kIosOk;
    }
    case kDiscordSetPresence:
      if (inputCount != kActivityInputs || outputCount != 0) return kIosInvalid;
      return SetPresence(vectors);
    case kDiscordReset:
      if (inputCount != 0 || outputCount != 0) return kIosInvalid;
      if (PresenceEnabled() && g_iosHooks.discordReset != nullptr) g_iosHooks.discordReset();
      return kIosOk;
    default:
      // The rest answer in one output vector, the one after the inputs.
      if (outputCount != 1 || vectors == 0) return kIosInvalid;
      return WriteOneOutput(command, ReadIosVector(vectors, inputCount));
  }
}
