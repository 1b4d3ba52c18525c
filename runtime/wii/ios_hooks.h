// What the IOS device interface (runtime/wii/ios_device.h) asks of code it
// does not own: the Discord rich presence of the process (runtime/app, above
// this library), and the Wii services that other parts of this library add
// beside it: the face-library seeding and the system-save guard of the NAND
// opens, and the IOS network devices with their deferred requests. See
// runtime/cpu/hooks.h for how such tables are filled; each member says what
// happens while it is null.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/cpu/hooks.h"

// The rich-presence status "/dev/dolphin" builds from a title's request. An
// empty text, a time of 0 and a party number of 0 mean "not set".
struct IosDiscordActivity {
  std::string details;
  std::string state;
  std::string largeImageKey;
  std::string largeImageText;
  std::string smallImageKey;
  std::string smallImageText;
  int64_t startTimestamp = 0;
  int64_t endTimestamp = 0;
  uint32_t partySize = 0;
  uint32_t partyMax = 0;
};

// How the network layer took a synchronous request it was offered.
struct IosNetworkStart {
  enum Disposition : uint8_t {
    kRunNow = 0,    // not deferrable: run it through the plain ioctl now
    kDeferred = 1,  // the result comes later under `token`
    kFinished = 2,  // answered at once with `result`
  };
  uint8_t disposition = kRunNow;
  int32_t result = 0;
  uint64_t token = 0;
};

struct IosHooks {
  // ---- Rich presence. Null: the request is accepted and nothing is shown.
  void (*discordSetClient)(std::string_view clientId) = nullptr;
  void (*discordSetActivity)(const IosDiscordActivity& activity) = nullptr;
  void (*discordReset)() = nullptr;

  // ---- NAND opens.
  // Whether the title's path text is the face library's resource file.
  // Null: no path is, and nothing is seeded.
  bool (*isFaceLibResourcePath)(std::string_view guestPath) = nullptr;
  // Extracts the resource from the disc into `hostPath`; true when written.
  // Null: nothing is seeded (the open then finds no file).
  bool (*seedFaceLibResource)(const std::filesystem::path& hostPath) = nullptr;
  // The system-save guard before an open: nothing lets the open go ahead,
  // a code answers it. With `iosCodes` the codes are the IOS ones (-106,
  // -114). Null: every open goes ahead.
  std::optional<int32_t> (*checkSystemSaveRead)(const char* tag, const std::filesystem::path& hostPath, uint32_t mode,
                                                bool iosCodes) = nullptr;

  // ---- IOS network devices. Null members: no network device exists (no
  // descriptor is a network one, no path opens one, nothing is deferred).
  bool (*networkIsFd)(int32_t fd) = nullptr;
  // The descriptor for a device path, 0 when it is not a network device.
  int32_t (*networkOpenDevice)(const char* path) = nullptr;
  int32_t (*networkClose)(int32_t fd) = nullptr;
  int32_t (*networkIoctl)(int32_t fd, uint32_t command, uint32_t input, uint32_t inputLength, uint32_t output,
                          uint32_t outputLength) = nullptr;
  int32_t (*networkIoctlv)(int32_t fd, uint32_t command, uint32_t inputCount, uint32_t outputCount,
                           uint32_t vectors) = nullptr;
  // Offers a blocking request; `waitQueue` is the guest thread queue the
  // caller sleeps on when the answer is kDeferred (0 when it has none).
  IosNetworkStart (*networkStartIoctlSync)(int32_t fd, uint32_t command, uint32_t input, uint32_t inputLength,
                                           uint32_t output, uint32_t outputLength, uint32_t waitQueue) = nullptr;
  IosNetworkStart (*networkStartIoctlvSync)(int32_t fd, uint32_t command, uint32_t inputCount, uint32_t outputCount,
                                            uint32_t vectors, uint32_t waitQueue) = nullptr;
  // The stored result of a deferred request, taken once.
  bool (*networkTakeSyncResult)(uint64_t token, int32_t* result) = nullptr;
};

extern constinit IosHooks g_iosHooks;
