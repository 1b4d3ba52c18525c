// Replies of a Discord client, as any local process could write them: any
// header, length or payload must end in a payload or a clean failure, never a
// crash, a hang or a read beyond what the header announced.
//
// The first byte picks whether the replying end stays open (the reader must
// then give up on the clock) or closes after the rest has been written.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/local_socket.h"
#include "runtime/app/discord_ipc.h"

namespace {
// A fake clock that only sleeps move: a silent peer costs no real time.
std::chrono::steady_clock::time_point g_now{};
std::chrono::steady_clock::time_point Now() { return g_now; }
void Sleep(std::chrono::nanoseconds duration) { g_now += duration; }

// Well under a socket buffer, so writing it never blocks.
constexpr size_t kMaxReply = 64 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool keepOpen = (data[0] & 1) != 0;
  ++data;
  --size;
  if (size > kMaxReply) size = kMaxReply;

  platform::LocalSocket reader;
  platform::LocalSocket writer;
  if (!platform::LocalSocket::Pair(reader, writer).ok()) std::abort();
  size_t done = 0;
  while (done < size) {
    size_t written = 0;
    if (!writer.Write(data + done, size - done, written).ok() || written == 0) std::abort();
    done += written;
  }
  if (!keepOpen) writer.Close();

  const discord_ipc::Clock clock{&Now, &Sleep};
  const auto start = clock.Now();
  const std::optional<std::string> payload = discord_ipc::ReadFrame(reader, clock);
  if (payload) {
    if (payload->size() > discord_ipc::kMaxPayload || payload->size() + discord_ipc::kHeaderSize > size) std::abort();
    (void)discord_ipc::IsReadyEvent(*payload);
  }
  // Header and payload each get one second, and not a poll more.
  if (clock.Now() - start > 2 * (discord_ipc::kReadLimit + discord_ipc::kPollInterval)) std::abort();
  return 0;
}
