#include "platform/process_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unix/unix.h"

namespace platform {
namespace {
using unix_detail::ErrnoStatus;

// The lowest number a pipe end may take: 0, 1 and 2 belong to the standard
// streams even while one of them is closed.
constexpr int kFirstFreeDescriptor = 3;

// Moves a descriptor that landed on a standard stream's number above them.
bool MoveAboveStandardStreams(int& descriptor) {
  if (descriptor >= kFirstFreeDescriptor) return true;
  const int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
  const int error = errno;
  close(descriptor);
  descriptor = moved;
  errno = error;
  return moved >= 0;
}
}  // namespace

Status CreatePipe(PipeEnds& ends, size_t bufferBytes) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return ErrnoStatus("pipe2", errno);
  // Both ends first land on the lowest free numbers; with a standard stream
  // closed, one of them would be that stream.
  if (!MoveAboveStandardStreams(fds[0]) || !MoveAboveStandardStreams(fds[1])) {
    const int error = errno;
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
    return ErrnoStatus("fcntl(F_DUPFD_CLOEXEC) of a pipe end", error);
  }
  // A size the system refuses leaves its default, which is larger.
  (void)fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(bufferBytes));
  ends.readEnd = fds[0];
  ends.writeEnd = fds[1];
  return Status::Ok();
}

int DuplicateDescriptor(int descriptor) {
  if (descriptor < 0) return -1;
  return fcntl(descriptor, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
}

Status ReplaceDescriptor(int source, int target) {
  while (dup2(source, target) < 0) {
    if (errno != EINTR) return ErrnoStatus("dup2", errno);
  }
  return Status::Ok();
}

int CreateFileForWriting(const std::filesystem::path& path) {
  int descriptor;
  do {
    descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return -1;
  // With a standard stream closed, the file would otherwise take its number
  // and receive that stream's output.
  if (!MoveAboveStandardStreams(descriptor)) return -1;
  return descriptor;
}

void CloseDescriptor(int& descriptor) {
  if (descriptor < 0) return;
  // Not retried on EINTR: on Linux the descriptor is already released then,
  // and its number may belong to another thread's new file.
  close(descriptor);
  descriptor = -1;
}

long ReadDescriptor(int descriptor, void* buffer, size_t size) {
  for (;;) {
    const ssize_t got = read(descriptor, buffer, size);
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

long WriteDescriptor(int descriptor, const void* data, size_t size) {
  for (;;) {
    const ssize_t written = write(descriptor, data, size);
    if (written >= 0 || errno != EINTR) return static_cast<long>(written);
  }
}

void IgnoreBrokenPipeSignal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace platform
