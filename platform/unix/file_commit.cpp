#include "platform/file_commit.h"

#include <cerrno>

#include <stdio.h>
#include <unistd.h>

namespace platform {
std::error_code CommitStreamToDisk(std::FILE* stream) {
  if (stream == nullptr) return std::make_error_code(std::errc::bad_file_descriptor);
  const int fd = ::fileno(stream);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  if (::fsync(fd) != 0) return std::error_code(errno, std::generic_category());
  return {};
}
}  // namespace platform
