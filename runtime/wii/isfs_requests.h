// The ISFS requests of the file-system device "/dev/fs": statistics, create,
// delete, rename, attributes, usage and the directory listing READDIR,
// answered on the host tree below the NAND root. Request records, paths and
// buffers come from the title: every one is checked, a bad one is answered
// -101, and nothing is read or written outside guest memory or the buffer
// the title named.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

inline constexpr uint32_t kIsfsReadDir = 4;
// Longest name READDIR lists; each listed name takes 13 bytes of room.
inline constexpr size_t kIsfsMaxName = 12;
// A path field of a request record, its NUL included.
inline constexpr uint32_t kIsfsPathField = 64;

// Scalar requests on "/dev/fs": 0, -101 invalid, -105 exists (create file),
// -106 not found, -114 host failure.
int32_t HandleIsfsIoctl(uint32_t command, uint32_t input, uint32_t inputLength, uint32_t output, uint32_t outputLength);
// READDIR: one input and one output (count only) or two of each (list).
int32_t HandleIsfsReadDir(uint32_t inputCount, uint32_t outputCount, uint32_t vectors);
// The names READDIR gives for a host folder: the entries directly inside it
// whose names are 1 to 12 bytes, in ascending byte order; none when it
// cannot be read.
std::vector<std::string> IsfsDirectoryNames(const std::filesystem::path& folder);
