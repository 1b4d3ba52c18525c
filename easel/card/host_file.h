// C stdio files for the card stores: one owner that closes, and transfers that
// repeat until everything moved or the stream gives nothing more.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace easel::card {

struct HostFileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using HostFile = std::unique_ptr<std::FILE, HostFileCloser>;

// std::fopen with a C mode text; null on failure (errno tells why).
HostFile openHostFile(const std::filesystem::path& path, const char* mode);
// Positions the stream at `offset` from the start.
bool seekHostFile(std::FILE* file, uint64_t offset);
// Reads until `length` bytes arrived or a read gives nothing; the count read.
uint64_t readHostFile(std::FILE* file, void* destination, uint64_t length);
// Writes until `length` bytes are out; false when a write takes nothing.
bool writeHostFile(std::FILE* file, const void* source, uint64_t length);
// Flushes and closes; false when either fails (data may not have reached
// the file). The owner is empty afterwards either way.
bool closeHostFile(HostFile& file);

}  // namespace easel::card
