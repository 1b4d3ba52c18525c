// A card store that answers every operation with results the test chooses,
// for callers of the card interface that must see codes the real stores
// rarely give (-6 broken, -13 encoding). Put on a channel with
// easel::card::setChannelCardForTesting after CARDInit.
#pragma once

#include "easel/card/card.h"

#include <cstdint>
#include <filesystem>

namespace card_test {

class FakeCard final : public easel::card::ICard {
 public:
  using ECardResult = easel::card::ECardResult;
  using FileHandle = easel::card::FileHandle;
  using CardStat = easel::card::CardStat;

  // What the operations answer; everything succeeds by default.
  ECardResult error = ECardResult::Ready;  // getError
  ECardResult fileResult = ECardResult::Ready;  // open, create, close, delete, rename
  ECardResult transferResult = ECardResult::Ready;  // fileRead, fileWrite
  ECardResult statusResult = ECardResult::Ready;  // getStatus, setStatus
  ECardResult probeResult = ECardResult::Ready;  // probeCardFile
  uint32_t openedIndex = 3;  // the handle of an opened or created file

  // What the operations saw.
  int commits = 0;
  int32_t lastSeek = 0;

  void InitCard(const char*, const char*) override {}
  ECardResult openFile(const char*, FileHandle& handleOut) override { return opened(handleOut); }
  ECardResult openFile(uint32_t, FileHandle& handleOut) override { return opened(handleOut); }
  ECardResult createFile(const char*, uint64_t, FileHandle& handleOut) override { return opened(handleOut); }
  ECardResult closeFile(FileHandle&) override { return fileResult; }
  void deleteFile(const FileHandle&) override {}
  ECardResult deleteFile(const char*) override { return fileResult; }
  ECardResult deleteFile(uint32_t) override { return fileResult; }
  ECardResult renameFile(const char*, const char*) override { return fileResult; }
  ECardResult fileWrite(FileHandle&, const void*, uint64_t) override { return transferResult; }
  ECardResult fileRead(FileHandle&, void*, uint64_t) override { return transferResult; }
  void seek(FileHandle& handle, int32_t offset, easel::card::SeekOrigin) override {
    handle.offset = offset;
    lastSeek = offset;
  }
  ECardResult getStatus(const FileHandle&, CardStat&) override { return statusResult; }
  ECardResult getStatus(uint32_t, CardStat&) override { return statusResult; }
  ECardResult setStatus(const FileHandle&, const CardStat&) override { return statusResult; }
  ECardResult setStatus(uint32_t, const CardStat&) override { return statusResult; }
  void setCurrentGame(const char*) override {}
  const char* getCurrentGame() const override { return nullptr; }
  void setCurrentMaker(const char*) override {}
  const char* getCurrentMaker() const override { return nullptr; }
  void getSerial(uint64_t& serial) override { serial = 0x0123456789ABCDEFull; }
  void getChecksum(uint16_t& checksum, uint16_t& checksumInv) override { checksum = checksumInv = 0; }
  void getFreeBlocks(int32_t& bytesFree, int32_t& filesFree) override {
    bytesFree = 8192;
    filesFree = 1;
  }
  void getEncoding(uint16_t& encoding) override { encoding = 1; }
  void format(easel::card::ECardSlot, easel::card::ECardSize, easel::card::EEncoding) override {}
  void commit() override { ++commits; }
  bool open(const std::filesystem::path&) override { return true; }
  void close() override {}
  std::filesystem::path cardFilename() override { return {}; }
  ECardResult getError() override { return error; }
  easel::card::CardProbeResult probeCardFile(const std::filesystem::path&) override {
    return {probeResult, 64, easel::card::kBlockSize};
  }

 private:
  ECardResult opened(FileHandle& handleOut) {
    if (fileResult == ECardResult::Ready) {
      handleOut = FileHandle{openedIndex, 0};
    }
    return fileResult;
  }
};

}  // namespace card_test
