/*
 * Wraps a Unix domain stream socket whose descriptor has one owner at a time; -1 marks a closed
 * one. Connect reaches an endpoint by name inside a folder taken from the environment, while Pair
 * yields two sockets already joined to each other. Transfers resume after signals and report how
 * many bytes moved, which can be fewer than asked. On a closed socket they return EBADF.
 */
#include "platform/local_socket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/unix/unix.h"

namespace platform {
namespace fs = std::filesystem;
using unix_detail::ErrnoStatus;

// The first variable that is set and not empty wins, so both sides of a connection must see the
// same values to arrive at the same path.
fs::path LocalEndpointFolder() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return fs::path(value);
  }
  return fs::path("/tmp");
}

LocalSocket::~LocalSocket() { Close(); }

// Leaving -1 behind keeps the source's destructor from closing the descriptor that moved here.
LocalSocket::LocalSocket(LocalSocket&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept {
  // Without this test, moving a socket onto itself would close its own connection.
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

void LocalSocket::Close() {
  if (handle_ >= 0) {
    // Not retried on EINTR: Linux has released the descriptor either way.
    ::close(handle_);
    handle_ = -1;
  }
}

// The old connection is closed first, so a failed call leaves the socket closed rather than on its
// former peer.
Status LocalSocket::Connect(std::string_view name) {
  Close();
  const std::string path = (LocalEndpointFolder() / std::string(name)).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The comparison is >= because the terminating zero needs a place too: with a 108-byte sun_path,
  // 107 characters is the longest path accepted.
  if (path.size() >= sizeof address.sun_path) {
    return Status::Error(ENAMETOOLONG, "The local endpoint path (" + path + ") is too long for a socket address.");
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int handle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) return ErrnoStatus("socket(AF_UNIX)", errno);
  if (::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close may overwrite errno, so the reason is saved before it.
    const int error = errno;
    ::close(handle);
    return ErrnoStatus("connect(" + path + ")", error);
  }
  handle_ = handle;
  return Status::Ok();
}

Status LocalSocket::Pair(LocalSocket& first, LocalSocket& second) {
  int handles[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, handles) != 0) return ErrnoStatus("socketpair", errno);
  // The old descriptors go only once the new pair exists; on failure both sockets stay as they
  // were.
  first.Close();
  second.Close();
  first.handle_ = handles[0];
  second.handle_ = handles[1];
  return Status::Ok();
}

Status LocalSocket::Write(const void* data, size_t size, size_t& written) {
  written = 0;
  if (handle_ < 0) return Status::Error(EBADF, "The local socket is not open.");
  ssize_t result;
  do {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that could end
    // the process. One send may take only part of the data, so the caller must continue from
    // written.
    result = ::send(handle_, data, size, MSG_NOSIGNAL);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return ErrnoStatus("send", errno);
  written = static_cast<size_t>(result);
  return Status::Ok();
}

Status LocalSocket::BytesWaiting(size_t& count) {
  count = 0;
  if (handle_ < 0) return Status::Error(EBADF, "The local socket is not open.");
  int waiting = 0;
  if (::ioctl(handle_, FIONREAD, &waiting) != 0) return ErrnoStatus("ioctl(FIONREAD)", errno);
  if (waiting > 0) {
    count = static_cast<size_t>(waiting);
    return Status::Ok();
  }
  // FIONREAD says 0 both when nothing came yet and when the peer has gone; a
  // peek tells them apart.
  char byte;
  ssize_t peeked;
  do {
    // MSG_PEEK leaves the byte for the next Read, and MSG_DONTWAIT keeps this query from blocking
    // when nothing has come.
    peeked = ::recv(handle_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (peeked < 0 && errno == EINTR);
  if (peeked == 0) return Status::Error(EPIPE, "The local socket's peer has closed the connection.");
  if (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return ErrnoStatus("recv(MSG_PEEK)", errno);
  if (peeked > 0) count = 1;  // arrived between the two calls
  return Status::Ok();
}

// Waits until some data is there on a blocking socket. Ok with read at 0, for a nonzero size,
// means that the peer has closed its side.
Status LocalSocket::Read(void* data, size_t size, size_t& read) {
  read = 0;
  if (handle_ < 0) return Status::Error(EBADF, "The local socket is not open.");
  ssize_t result;
  do {
    result = ::recv(handle_, data, size, 0);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return ErrnoStatus("recv", errno);
  read = static_cast<size_t>(result);
  return Status::Ok();
}

}  // namespace platform
