// A memory-card slot kept as one raw card image in the console's layout:
//   0x0000 header, 0x2000 and 0x4000 directory copies, 0x6000 and 0x8000
//   allocation-table copies, file data in 8 KiB blocks from 0xA000;
// S x 0x20000 bytes for a card of S megabits.
//
// `open` reads the five system blocks; the first operation that needs them
// turns them to host order and heals a damaged copy from its twin. Changes
// go to a copy of the current directory and table, which then becomes the
// other slot with its counter raised (a flip); `commit` writes the system
// blocks back. File data moves straight to and from the image.
// Single-threaded.
#pragma once

#include "easel/card/card.h"
#include "easel/card/card_directory.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace easel::card {

// The console's settings memory as this layer presents it: the 12-byte flash
// IDs of slot A (bytes 20 to 31) and slot B (32 to 43), and the two values a
// formatted card header carries (bytes 12 to 15 and byte 18). Fixed values.
extern const std::array<uint8_t, 64> g_SRAM;

class CardRawFile final : public ICard {
 public:
  CardRawFile();
  // Commits pending changes, as `close` does.
  ~CardRawFile() override;
  CardRawFile(const CardRawFile&) = delete;
  CardRawFile& operator=(const CardRawFile&) = delete;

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

  // Directory walks and permission bits. The permission setters change the
  // current directory in place: they neither flip nor mark it changed.
  uint32_t firstFile();
  uint32_t nextFile(const FileHandle& handle);
  std::optional<std::string> getFilename(const FileHandle& handle);
  int32_t tell(const FileHandle& handle) const { return handle.offset; }
  void setPublic(const FileHandle& handle, bool isPublic);
  bool isPublic(const FileHandle& handle);
  void setCanCopy(const FileHandle& handle, bool canCopy);
  bool canCopy(const FileHandle& handle);
  void setCanMove(const FileHandle& handle, bool canMove);
  bool canMove(const FileHandle& handle);

  // The structures in use, for inspection.
  const Directory& currentDirectory() const { return directories_[currentDirectory_]; }
  const BlockAllocationTable& currentTable() const { return tables_[currentTable_]; }
  const Directory& directory(int copy) const { return directories_[copy & 1]; }
  const BlockAllocationTable& table(int copy) const { return tables_[copy & 1]; }

 private:
  // Turns what `open` read to host order and heals damaged copies; once per open.
  ECardResult convert();
  // Makes the changed copies current in the other slots, counters raised.
  void updateDirAndBat(Directory& directory, BlockAllocationTable& table);
  // The used entry of a handle in the current directory, or null.
  File* entryForHandle(const FileHandle& handle);
  ECardResult transfer(FileHandle& handle, unsigned char* bytes, uint64_t length, bool write);
  bool isDataBlock(uint16_t block) const;

  std::array<uint8_t, kBlockSize> header_{};  // kept big-endian, as on the card
  std::filesystem::path path_;
  FileIO fileIO_;
  Directory directories_[2];
  BlockAllocationTable tables_[2];
  uint8_t currentDirectory_ = 0;
  uint8_t currentTable_ = 0;
  uint16_t maxBlock_ = 0;
  char game_[5] = {};
  char maker_[3] = {};
  bool dirty_ = false;
  bool converted_ = false;
};

}  // namespace easel::card
