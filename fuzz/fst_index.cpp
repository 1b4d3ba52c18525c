// Any bytes as a disc's "fst.bin": the reader gives the files it names or
// nothing, never reads outside the bytes, and every file it gives has a path
// of the canonical form within the length limit, in ascending offset order.
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/disc/dvd_fst_contract.h"
#include "runtime/disc/runtime_fst.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<FstFileEntry> files = ParseFstFiles(std::span<const uint8_t>(data, size));
  for (size_t i = 0; i < files.size(); ++i) {
    const FstFileEntry& file = files[i];
    if (file.discPath.empty() || file.discPath[0] != '/' || file.discPath.size() > kMaxFstPathBytes) {
      __builtin_trap();
    }
    if (file.end != static_cast<uint32_t>(file.offset + file.size)) __builtin_trap();
    if (i > 0 && files[i - 1].offset > file.offset) __builtin_trap();
  }
  return 0;
}
