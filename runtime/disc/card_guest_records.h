// The memory-card records as the game keeps them in guest memory (big-endian)
// and their copies to and from the host forms of the card interface. Every
// access goes through the guest-memory accessors, so an unmapped address
// raises Memory::AccessViolation; a zero address skips an output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "easel/card/card.h"

// The SDK's file status record in guest memory: CARDStat's fields at the
// same offsets, each big-endian; byte 47 is padding that nothing touches.
struct GuestCardStat {
  char fileName[easel::card::kFileNameLength];  // not necessarily terminated
  uint8_t length[4];
  uint8_t time[4];
  char gameName[4];
  char company[2];
  uint8_t bannerFormat;
  uint8_t padding;
  uint8_t iconAddr[4];
  uint8_t iconFormat[2];
  uint8_t iconSpeed[2];
  uint8_t commentAddr[4];
  uint8_t offsetBanner[4];
  uint8_t offsetBannerTlut[4];
  uint8_t offsetIcon[8][4];
  uint8_t offsetIconTlut[4];
  uint8_t offsetData[4];
};
static_assert(sizeof(GuestCardStat) == 108 && offsetof(GuestCardStat, length) == 32 &&
              offsetof(GuestCardStat, gameName) == 40 && offsetof(GuestCardStat, bannerFormat) == 46 &&
              offsetof(GuestCardStat, padding) == 47 && offsetof(GuestCardStat, iconAddr) == 48 &&
              offsetof(GuestCardStat, commentAddr) == 56 && offsetof(GuestCardStat, offsetIcon) == 68 &&
              offsetof(GuestCardStat, offsetIconTlut) == 100 && offsetof(GuestCardStat, offsetData) == 104);

namespace CardGuest {

// Offsets in the guest's open-file record CARDFileInfo: s32 channel, s32 file
// number, s32 offset, s32 length, u16 current block (bytes 18 and 19 are the
// SDK's and never touched).
constexpr uint32_t kFileInfoChannel = 0;
constexpr uint32_t kFileInfoFileNo = 4;
constexpr uint32_t kFileInfoOffset = 8;
constexpr uint32_t kFileInfoLength = 12;
constexpr uint32_t kFileInfoBlock = 16;

// A big-endian s32 at the address; nothing for address 0.
void WriteS32(uint32_t address, int32_t value);

// The five fields of the guest record. Address 0 names no record: it reads as
// a record on no channel (-1), which the card interface refuses with -128,
// instead of taking low memory for one.
CARDFileInfo LoadFileInfo(uint32_t address);
// Writes all five fields back; nothing for address 0.
void StoreFileInfo(uint32_t address, const CARDFileInfo& info);

// A zeroed host record filled field by field from the guest's.
CARDStat LoadStat(uint32_t address);
// Every field but byte 47; nothing for address 0.
void StoreStat(uint32_t address, const CARDStat& status);

// A guest file name: bytes up to a zero byte or 32 bytes, whichever comes
// first; address 0 gives the empty name.
std::string ReadFileName(uint32_t address);

}  // namespace CardGuest
