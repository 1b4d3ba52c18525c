/*
 * Wraps C stdio streams in an owning pointer and repeats partial transfers until they are complete
 * or stall. Reads report a count, while seeks, writes and closes report success as a bool.
 */
#include "easel/card/host_file.h"

#include <climits>

namespace easel::card {

HostFile openHostFile(const std::filesystem::path& path, const char* mode) {
  return HostFile(std::fopen(path.c_str(), mode));
}

bool seekHostFile(std::FILE* file, uint64_t offset) {
  // fseek takes a long, so a larger offset is refused before the cast could change its value.
  if (offset > static_cast<uint64_t>(LONG_MAX)) {
    return false;
  }
  return std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
}

uint64_t readHostFile(std::FILE* file, void* destination, uint64_t length) {
  auto* bytes = static_cast<unsigned char*>(destination);
  uint64_t done = 0;
  while (done < length) {
    const size_t got = std::fread(bytes + done, 1, length - done, file);
    if (got == 0) {
      break;
    }
    done += got;
  }
  return done;
}

bool writeHostFile(std::FILE* file, const void* source, uint64_t length) {
  const auto* bytes = static_cast<const unsigned char*>(source);
  uint64_t done = 0;
  while (done < length) {
    const size_t put = std::fwrite(bytes + done, 1, length - done, file);
    if (put == 0) {
      return false;
    }
    done += put;
  }
  return true;
}

bool closeHostFile(HostFile& file) {
  // Releasing first keeps the owner's deleter from closing the stream a second time.
  std::FILE* raw = file.release();
  if (raw == nullptr) {
    return false;
  }
  // The close runs even when the flush failed, so the stream is not leaked.
  const bool flushed = std::fflush(raw) == 0;
  const bool closed = std::fclose(raw) == 0;
  return flushed && closed;
}

}  // namespace easel::card
