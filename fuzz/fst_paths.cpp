// Any bytes as a list of disc paths (one per line, lines with a NUL skipped;
// the first byte of a line picks its size): canonical forms are fixed points, and a built table either
// is refused with a message or reads back, with the disc's own rules, as one
// file per distinct key at the offset it was given.
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/disc/dvd_fst_contract.h"
#include "runtime/disc/runtime_fst.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<DvdFstContract::RegisteredFile> files;
  std::map<std::string, uint32_t> offsets;  // key -> byte offset of the last file with it
  size_t start = 0;
  uint32_t next = 8;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Host file names and XML text cannot hold a NUL; the name table ends names with it.
    if (line.find('\0') != std::string_view::npos) continue;
    const std::string canonical = DvdFstContract::CanonicalizePath(line);
    if (DvdFstContract::CanonicalizePath(canonical) != canonical || canonical[0] != '/') __builtin_trap();
    const uint32_t fileSize = line.empty() ? 0 : static_cast<uint8_t>(line[0]);
    files.push_back({"/host", std::string(line), fileSize, next});
    offsets[DvdFstContract::LowerAscii(canonical)] = next * 4;
    next += 8;
  }
  DvdFstContract::Image image;
  try {
    image = DvdFstContract::BuildImage(files);
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (image.bytes.size() < 13 || image.entries.empty() || image.pathToIndex.size() != image.entries.size()) {
    __builtin_trap();
  }
  size_t fileEntries = 0;
  for (const DvdFstContract::IndexedEntry& entry : image.entries) fileEntries += entry.isDirectory ? 0 : 1;
  if (fileEntries != offsets.size()) __builtin_trap();
  const std::vector<FstFileEntry> parsed = ParseFstFiles(image.bytes);
  if (parsed.size() != offsets.size()) {
    // Only a path past the reader's length limit may make it give up.
    bool tooLong = false;
    for (const auto& [key, offset] : offsets) tooLong = tooLong || key.size() > kMaxFstPathBytes;
    if (!parsed.empty() || !tooLong) __builtin_trap();
  }
  for (const FstFileEntry& file : parsed) {
    const auto found = offsets.find(DvdFstContract::LowerAscii(file.discPath));
    if (found == offsets.end() || found->second != file.offset) __builtin_trap();
  }
  return 0;
}
