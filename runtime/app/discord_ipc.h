// Frames of the Discord client's local IPC, both ways: a 32-bit operation
// code and a 32-bit payload length, little-endian, then the JSON payload
// (UTF-8, no terminating zero).
//
// The client's replies are outside input: any header, length or payload ends
// in a clean failure, and no read waits longer than one second of the clock
// or takes more than the announced length, itself at most 1 MiB.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/local_socket.h"

namespace discord_ipc {

constexpr uint32_t kHandshake = 0;  // once per connection, from us
constexpr uint32_t kFrame = 1;      // everything else, both ways
constexpr uint32_t kMaxPayload = 1024 * 1024;
constexpr size_t kHeaderSize = 8;
// A whole read must finish within this time; while nothing is waiting the
// reader sleeps kPollInterval and asks again.
constexpr std::chrono::seconds kReadLimit{1};
constexpr std::chrono::milliseconds kPollInterval{10};

// The time and the waits of the reader. Null members use the steady clock
// and a real sleep; tests and the fuzz target pass their own.
struct Clock {
  std::chrono::steady_clock::time_point (*now)() = nullptr;
  void (*sleepFor)(std::chrono::nanoseconds duration) = nullptr;

  std::chrono::steady_clock::time_point Now() const;
  void Sleep(std::chrono::nanoseconds duration) const;
};

std::string EncodeFrame(uint32_t operation, std::string_view payload);

// Writes the whole frame, header first, repeating partial writes; a failed
// write or one of zero bytes fails it.
bool WriteFrame(platform::LocalSocket& socket, uint32_t operation, std::string_view payload);

// Reads exactly `count` bytes within kReadLimit of the start, taking only
// what is waiting (so a silent peer costs a time-out, never a hang).
bool ReadAll(platform::LocalSocket& socket, void* buffer, size_t count, const Clock& clock);

// The payload of one reply: operation kFrame and at most kMaxPayload bytes,
// each part read with ReadAll. No value on any failure; an oversized length
// fails before a byte of its payload is read.
std::optional<std::string> ReadFrame(platform::LocalSocket& socket, const Clock& clock);

// Whether a reply payload is the client's ready event.
bool IsReadyEvent(std::string_view payload);

}  // namespace discord_ipc
