// A memory-card slot kept as a host folder of GCI files, one per save: the
// save's 64-byte directory entry (big-endian) followed by its data, so each
// save can be copied alone to and from other tools.
//
// The store holds the entries of all files in memory, moves data straight
// to and from the host files, and rewrites the entries of open files on
// commit. Its block table is virtual: it only hands out plausible block
// numbers and reports free space. A slot folder holds the saves of every
// game; by name or by index the store finds only those of its game and
// maker codes, as a card does. Single-threaded.
#pragma once

#include "easel/card/card.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace easel::card {

class CardGciFolder final : public ICard {
 public:
  // One save as the store knows it.
  struct GciFile {
    File entry;  // host order
    uint64_t size = 0;  // host file length (entry plus data); 0 until known
    std::string hostName;  // file name in the folder; empty once deleted
    bool open = false;
  };

  void InitCard(const char* game, const char* maker) override;
  ECardResult openFile(const char* fileName, FileHandle& handleOut) override;
  ECardResult openFile(uint32_t fileIdx, FileHandle& handleOut) override;
  ECardResult createFile(const char* fileName, uint64_t size, FileHandle& handleOut) override;
  ECardResult closeFile(FileHandle& handle) override;
  void deleteFile(const FileHandle& handle) override;
  ECardResult deleteFile(const char* fileName) override;
  ECardResult deleteFile(uint32_t fileIdx) override;
  ECardResult renameFile(const char* oldName, const char* newName) override;
  ECardResult fileWrite(FileHandle& handle, const void* source, uint64_t length) override;
  ECardResult fileRead(FileHandle& handle, void* destination, uint64_t length) override;
  void seek(FileHandle& handle, int32_t offset, SeekOrigin origin) override;
  ECardResult getStatus(const FileHandle& handle, CardStat& statusOut) override;
  ECardResult getStatus(uint32_t fileIdx, CardStat& statusOut) override;
  ECardResult setStatus(const FileHandle& handle, const CardStat& status) override;
  ECardResult setStatus(uint32_t fileIdx, const CardStat& status) override;
  void setCurrentGame(const char* game) override;
  const char* getCurrentGame() const override;
  void setCurrentMaker(const char* maker) override;
  const char* getCurrentMaker() const override;
  void getSerial(uint64_t& serial) override;
  void getChecksum(uint16_t& checksum, uint16_t& checksumInv) override;
  void getFreeBlocks(int32_t& bytesFree, int32_t& filesFree) override;
  void getEncoding(uint16_t& encoding) override;
  void format(ECardSlot slot, ECardSize size, EEncoding encoding) override;
  void commit() override;
  bool open(const std::filesystem::path& path) override;
  void close() override;
  std::filesystem::path cardFilename() override;
  ECardResult getError() override;
  CardProbeResult probeCardFile(const std::filesystem::path& path) override;

  // The records in directory-index order.
  const std::vector<GciFile>& files() const { return files_; }

  // The host file name of a save: "{maker}-{game}-{name}.gci" with every "/"
  // turned into "_", so a save always lands directly in the slot folder.
  static std::string hostFileName(const char* maker, const char* game, const char* name);

 private:
  static constexpr uint16_t kCardBlocks = 2048;
  static constexpr uint16_t kAllocationLimit = 2043;

  bool isOpenRecord(uint32_t fileIdx) const;
  // Whether the record is a live save of the current game; the folder holds
  // the saves of every game, and a game sees and touches only its own.
  bool isOwnRecord(uint32_t fileIdx) const;
  // The first own record of that name, else kNoFile.
  uint32_t findOwn(const char* fileName) const;
  ECardResult markOpen(uint32_t fileIdx, FileHandle& handleOut);
  // Moves `length` bytes between the record's data at the handle's offset
  // and `bytes`; the handle's offset does not move.
  ECardResult transfer(const FileHandle& handle, void* bytes, uint64_t length, bool write);
  std::filesystem::path hostPath(const GciFile& record) const;
  // Appends the record of one listed file; false (after a warning) when it
  // is not a usable GCI file.
  bool addListedFile(const std::filesystem::path& path);

  std::vector<GciFile> files_;
  std::filesystem::path folder_;
  BlockAllocationTable blockTable_{kCardBlocks};
  uint16_t encoding_ = 0;
  char game_[5] = {};
  char maker_[3] = {};
};

}  // namespace easel::card
