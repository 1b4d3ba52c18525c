// Local stream connections between processes of one machine, named by a short
// text ("discord-ipc-0"); the Discord client's IPC uses them.
//
// On Linux an endpoint is a Unix-domain stream socket file of that name in
// the per-user runtime folder (LocalEndpointFolder). On Windows the same name
// would be the local named pipe "\\.\pipe\" + name. Writes never raise a
// signal when the peer has gone: they fail like a write to a broken pipe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "platform/status.h"

namespace platform {

// The first of $XDG_RUNTIME_DIR, $TMPDIR, $TMP and $TEMP that is set and not
// empty, else /tmp. Read again on every call.
std::filesystem::path LocalEndpointFolder();

// One end of a connected local stream; closed when destroyed. Not shared
// between threads without a lock of the caller's.
class LocalSocket {
 public:
  LocalSocket() = default;
  ~LocalSocket();
  LocalSocket(LocalSocket&& other) noexcept;
  LocalSocket& operator=(LocalSocket&& other) noexcept;
  LocalSocket(const LocalSocket&) = delete;
  LocalSocket& operator=(const LocalSocket&) = delete;

  // Connects to the endpoint `name` in LocalEndpointFolder, closing whatever
  // this object held first. Fails when nothing listens there.
  [[nodiscard]] Status Connect(std::string_view name);
  // Two ends connected to each other, for tests and fuzzing.
  [[nodiscard]] static Status Pair(LocalSocket& first, LocalSocket& second);

  bool IsOpen() const { return handle_ >= 0; }
  void Close();

  // One write of at most `size` bytes; `written` says how many went out.
  [[nodiscard]] Status Write(const void* data, size_t size, size_t& written);
  // How many bytes a read can take now without waiting. When the peer has
  // closed and nothing is left to read, the query fails (a broken pipe), so
  // callers that poll notice the end without waiting for a time-out.
  [[nodiscard]] Status BytesWaiting(size_t& count);
  // One read of at most `size` bytes; waits when nothing is waiting. `read`
  // is 0 when the peer has closed.
  [[nodiscard]] Status Read(void* data, size_t size, size_t& read);

 private:
  int handle_ = -1;
};

}  // namespace platform
