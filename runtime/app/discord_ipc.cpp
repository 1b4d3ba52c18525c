/*
 * Turns payloads into length-prefixed frames on a local socket and back. Writing builds the frame
 * in one string and pushes it until nothing is left; reading polls for waiting bytes, checks the
 * header and only then makes room for the payload. No state is kept between calls, so after a
 * failure the stream may stand mid-frame and the connection has to be closed.
 */
#include "runtime/app/discord_ipc.h"

#include <algorithm>
#include <thread>

namespace discord_ipc {
namespace {
void PutLittleEndian32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would reach
// the sign bit.
uint32_t GetLittleEndian32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
}  // namespace

std::chrono::steady_clock::time_point Clock::Now() const {
  return now != nullptr ? now() : std::chrono::steady_clock::now();
}

void Clock::Sleep(std::chrono::nanoseconds duration) const {
  if (sleepFor != nullptr) {
    sleepFor(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

std::string EncodeFrame(uint32_t operation, std::string_view payload) {
  std::string frame;
  frame.reserve(kHeaderSize + payload.size());
  PutLittleEndian32(frame, operation);
  PutLittleEndian32(frame, static_cast<uint32_t>(payload.size()));
  frame += payload;
  return frame;
}

bool WriteFrame(platform::LocalSocket& socket, uint32_t operation, std::string_view payload) {
  // EncodeFrame narrows the length to 32 bits without a check, so the limit must hold before it is
  // called.
  if (payload.size() > UINT32_MAX) return false;
  const std::string frame = EncodeFrame(operation, payload);
  size_t done = 0;
  while (done < frame.size()) {
    size_t written = 0;
    if (!socket.Write(frame.data() + done, frame.size() - done, written).ok() || written == 0) return false;
    done += written;
  }
  return true;
}

bool ReadAll(platform::LocalSocket& socket, void* buffer, size_t count, const Clock& clock) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  const auto start = clock.Now();
  size_t done = 0;
  while (done < count) {
    // The limit spans one call, so ReadFrame may use it twice, for header and payload.
    if (clock.Now() - start >= kReadLimit) return false;
    size_t waiting = 0;
    if (!socket.BytesWaiting(waiting).ok()) return false;
    if (waiting == 0) {
      clock.Sleep(kPollInterval);
      continue;
    }
    size_t read = 0;
    // The bound leaves a following frame's bytes in the socket: with 3 still needed and 20
    // waiting, 3 are read.
    if (!socket.Read(bytes + done, std::min(waiting, count - done), read).ok() || read == 0) return false;
    done += read;
  }
  return true;
}

std::optional<std::string> ReadFrame(platform::LocalSocket& socket, const Clock& clock) {
  unsigned char header[kHeaderSize];
  if (!ReadAll(socket, header, sizeof header, clock)) return std::nullopt;
  const uint32_t operation = GetLittleEndian32(header);
  const uint32_t length = GetLittleEndian32(header + 4);
  if (operation != kFrame || length > kMaxPayload) return std::nullopt;
  std::string payload(length, '\0');
  if (!ReadAll(socket, payload.data(), payload.size(), clock)) return std::nullopt;
  return payload;
}

bool IsReadyEvent(std::string_view payload) { return payload.find(R"("evt":"READY")") != std::string_view::npos; }

}  // namespace discord_ipc
