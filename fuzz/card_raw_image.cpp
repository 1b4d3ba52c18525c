// A raw memory-card image as it may come from anywhere: whatever its bytes,
// probing, opening, healing and every file operation answer with a result
// code and stay inside the image.
#include "easel/card/CardRawFile.h"
#include "fuzz/scratch_folder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace easel::card;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path image = fuzz_scratch::ScratchFolder("ferrowick-fuzz-raw-") / "MemoryCardA.USA.raw";
  {
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  {
    CardRawFile store;
    store.InitCard("Z9XQ", "3J");
    store.probeCardFile(image);
    store.open(image);
    store.getError();
    int32_t bytesFree = 0;
    int32_t filesFree = 0;
    store.getFreeBlocks(bytesFree, filesFree);

    // Every listed file: status, a read across its first block boundary and
    // one from its end.
    std::vector<uint8_t> buffer(3 * kBlockSize);
    for (uint32_t index = store.firstFile(); index != kNoFile;) {
      FileHandle handle;
      if (store.openFile(index, handle) == ECardResult::Ready) {
        CardStat status;
        store.getStatus(handle, status);
        store.seek(handle, static_cast<int32_t>(kBlockSize) - 16, SeekOrigin::Begin);
        store.fileRead(handle, buffer.data(), 64);
        store.seek(handle, 100, SeekOrigin::End);
        store.fileRead(handle, buffer.data(), 200);
        store.getFilename(handle);
      }
      index = store.nextFile(FileHandle{index, 0});
    }

    // Changes on whatever the image holds, written back by close.
    FileHandle created;
    if (store.createFile("fuzz", 2 * kBlockSize, created) == ECardResult::Ready) {
      store.fileWrite(created, buffer.data(), 2 * kBlockSize);
      store.renameFile("fuzz", "fuzzed");
    }
    store.deleteFile(0u);
  }
  CardRawFile reopened;
  reopened.InitCard("Z9XQ", "3J");
  if (reopened.open(image)) {
    reopened.getError();
    FileHandle handle;
    reopened.openFile("fuzzed", handle);
  }
  return 0;
}
