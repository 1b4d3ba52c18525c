// FileIO: host files opened afresh for every transfer.
#include "easel/card/card.h"
#include "easel/card/host_file.h"

#include <cstdio>
#include <system_error>
#include <utility>

namespace easel::card {

// The file is opened once here just to test the path: "w+b" creates or empties it, while "r+b"
// demands an existing file and keeps its bytes. A failed open leaves valid_ false but keeps the
// path.
FileIO::FileIO(const std::filesystem::path& path, bool truncate) : path_(path.string()) {
  if (path_.empty()) {
    return;
  }
  HostFile file = openHostFile(path_, truncate ? "w+b" : "r+b");
  valid_ = file != nullptr;
  if (file != nullptr) {
    closeHostFile(file);
  }
}

// The source ends with an empty path and valid_ false, so only one object goes on naming the file.
FileIO::FileIO(FileIO&& other) noexcept
    : path_(std::exchange(other.path_, std::string())), valid_(std::exchange(other.valid_, false)) {}

FileIO& FileIO::operator=(FileIO&& other) noexcept {
  if (this != &other) {
    path_ = std::exchange(other.path_, std::string());
    valid_ = std::exchange(other.valid_, false);
  }
  return *this;
}

bool FileIO::fileRead(void* destination, uint64_t length, uint64_t offset) const {
  if (!*this) {
    return false;
  }
  HostFile file = openHostFile(path_, "rb");
  if (file == nullptr || !seekHostFile(file.get(), offset)) {
    return false;
  }
  // A short read, such as 10 bytes left of 16 asked for, returns false although those 10 are
  // already in the destination.
  return readHostFile(file.get(), destination, length) == length;
}

bool FileIO::fileWrite(const void* source, uint64_t length, uint64_t offset) const {
  if (!*this) {
    return false;
  }
  // "r+b" comes first because it keeps the bytes outside the written range; "w+b" would empty the
  // file.
  HostFile file = openHostFile(path_, "r+b");
  if (file == nullptr) {
    file = openHostFile(path_, "w+b");
  }
  if (file == nullptr) {
    return false;
  }
  if (!seekHostFile(file.get(), offset) || !writeHostFile(file.get(), source, length)) {
    closeHostFile(file);
    return false;
  }
  // A full disk often shows only when the buffered bytes are flushed.
  return closeHostFile(file);
}

uint64_t FileIO::fileSize() const {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path_, error);
  // An empty file and a failed query both give 0.
  return error ? 0 : static_cast<uint64_t>(size);
}

bool FileIO::deleteFile() {
  if (path_.empty() || std::remove(path_.c_str()) != 0) {
    return false;
  }
  valid_ = false;
  path_.clear();
  return true;
}

}  // namespace easel::card
