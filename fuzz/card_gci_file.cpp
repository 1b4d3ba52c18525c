// A ".gci" file as a user may drop it into a card folder: whatever its bytes,
// the folder store lists it or skips it, and every read of it stays inside
// the file.
#include "easel/card/CardGciFolder.h"
#include "easel/config.h"
#include "fuzz/scratch_folder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace easel::card;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The store's warnings about bad files are expected here.
  easel::g_config.logLevel = EASEL_LOG_FATAL;
  const fs::path file = fuzz_scratch::ScratchFolder("ferrowick-fuzz-gci-") / "fuzz.gci";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  CardGciFolder store;
  store.InitCard("Z9XQ", "3J");
  if (!store.open(file.parent_path()) || store.files().empty()) {
    return 0;
  }
  const File& entry = store.files()[0].entry;
  const std::string name(entry.fileName, std::find(entry.fileName, entry.fileName + kFileNameLength, '\0'));
  // The folder holds every game's saves: a save of other codes is not this
  // game's to open.
  FileHandle handle;
  const bool own = std::memcmp(entry.gameCode, "Z9XQ", 4) == 0 && std::memcmp(entry.makerCode, "3J", 2) == 0;
  if ((store.openFile(name.c_str(), handle) == ECardResult::Ready) != own) {
    std::abort();
  }
  if (!own) {
    // As its own game sees it, when its codes are ones a game can have.
    const std::string game(entry.gameCode, 4);
    const std::string maker(entry.makerCode, 2);
    store.InitCard(game.c_str(), maker.c_str());
    if (store.openFile(name.c_str(), handle) != ECardResult::Ready) {
      return 0;
    }
  }
  CardStat status;
  store.getStatus(handle, status);
  // The whole data, then a read that runs past the end, then one before it.
  std::vector<uint8_t> buffer(64 * 1024);
  store.fileRead(handle, buffer.data(), std::min<size_t>(buffer.size(), size > 64 ? size - 64 : 0));
  store.seek(handle, 16, SeekOrigin::End);
  store.fileRead(handle, buffer.data(), 32);
  store.seek(handle, -128, SeekOrigin::Begin);
  store.fileRead(handle, buffer.data(), 1);
  store.setStatus(handle, status);
  store.commit();
  store.closeFile(handle);
  store.deleteFile(name.c_str());
  return 0;
}
