// The process's standard output and error as descriptors, and the pipes the
// process transcript puts in their place. Reads and writes here are retried
// when a signal interrupts them, so a caller sees only data, the end of the
// stream or a real error.
#pragma once

#include <cstddef>
#include <filesystem>

#include "platform/status.h"

namespace platform {

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

struct PipeEnds {
  int readEnd = -1;
  int writeEnd = -1;
};

// An anonymous pipe whose ends are closed in programs this process starts and
// never take the numbers of the standard streams (so putting one end in a
// standard stream's place cannot close the other). The buffer size is a
// request; the system may round it up.
Status CreatePipe(PipeEnds& ends, size_t bufferBytes);

// A second descriptor for the same open file, closed in started programs;
// -1 when `descriptor` is not open or none is free.
int DuplicateDescriptor(int descriptor);

// Makes `target` refer to what `source` refers to (closing what `target` held).
Status ReplaceDescriptor(int source, int target);

// Creates or truncates a file for writing and returns its descriptor (closed
// in started programs, never a standard stream's number); -1 on failure.
int CreateFileForWriting(const std::filesystem::path& path);

// Closes the descriptor unless it is -1, then sets it to -1.
void CloseDescriptor(int& descriptor);

// Up to `size` bytes; 0 at the end of the stream, -1 on an error.
long ReadDescriptor(int descriptor, void* buffer, size_t size);
// Some of the bytes; the count written, or -1 on an error (a pipe nobody
// reads any more included, once broken-pipe signals are ignored).
long WriteDescriptor(int descriptor, const void* data, size_t size);

// Writing to a pipe nobody reads then fails with an error instead of ending
// the process. Process-wide and permanent.
void IgnoreBrokenPipeSignal();

}  // namespace platform
