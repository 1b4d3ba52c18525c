/*
 * Copies memory-card records field by field between guest memory and the host structures that the
 * card calls take. Each load starts from a zeroed host record and each store writes the same
 * fields back, so a load followed by a store keeps the fields' values. No byte order is handled
 * here: multi-byte fields go through the 16-bit and 32-bit Memory accessors, text goes byte by
 * byte. The functions keep no state and check only for address 0.
 */
#include "runtime/disc/card_guest_records.h"

#include "runtime/cpu/memory.h"

namespace CardGuest {
namespace {

constexpr int32_t kNoChannel = -1;

// Narrows the size_t that offsetof yields, so that the sum stays a 32-bit guest address.
uint32_t At(uint32_t record, size_t offset) { return record + static_cast<uint32_t>(offset); }

// Adds no terminator: a 32-byte name with no zero byte fills the output completely, so the result
// must not be treated as a C string.
void ReadBytes(uint32_t address, char* out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>(Memory::Read8(At(address, i)));
}

void WriteBytes(uint32_t address, const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) Memory::Write8(At(address, i), static_cast<uint8_t>(bytes[i]));
}

}  // namespace

// The cast keeps the bit pattern: -3 is stored as 0xFFFFFFFD.
void WriteS32(uint32_t address, int32_t value) {
  if (address != 0) Memory::Write32(address, static_cast<uint32_t>(value));
}

// The signed fields are read as raw 32-bit words and cast back, so 0xFFFFFFFF in the channel word
// loads as -1.
CARDFileInfo LoadFileInfo(uint32_t address) {
  CARDFileInfo info{};
  if (address == 0) {
    // The zeroed record would otherwise name channel 0, which is a real card slot.
    info.chan = kNoChannel;
    return info;
  }
  info.chan = static_cast<int32_t>(Memory::Read32(address + kFileInfoChannel));
  info.fileNo = static_cast<int32_t>(Memory::Read32(address + kFileInfoFileNo));
  info.offset = static_cast<int32_t>(Memory::Read32(address + kFileInfoOffset));
  info.length = static_cast<int32_t>(Memory::Read32(address + kFileInfoLength));
  // The block number is 16 bits wide; a 32-bit read here would also take in bytes 18 and 19.
  info.iBlock = Memory::Read16(address + kFileInfoBlock);
  return info;
}

// Writes exactly the fields that LoadFileInfo reads; a field added to one has to be added to the
// other.
void StoreFileInfo(uint32_t address, const CARDFileInfo& info) {
  if (address == 0) return;
  Memory::Write32(address + kFileInfoChannel, static_cast<uint32_t>(info.chan));
  Memory::Write32(address + kFileInfoFileNo, static_cast<uint32_t>(info.fileNo));
  Memory::Write32(address + kFileInfoOffset, static_cast<uint32_t>(info.offset));
  Memory::Write32(address + kFileInfoLength, static_cast<uint32_t>(info.length));
  Memory::Write16(address + kFileInfoBlock, info.iBlock);
}

// GuestCardStat is used only for its offsets, never laid over guest memory, so the host CARDStat
// may order or align its fields differently.
CARDStat LoadStat(uint32_t address) {
  CARDStat status{};
  if (address == 0) return status;
  // The count comes from the host array, so its size has to match the guest field's 32 bytes.
  ReadBytes(At(address, offsetof(GuestCardStat, fileName)), status.fileName, sizeof status.fileName);
  status.length = Memory::Read32(At(address, offsetof(GuestCardStat, length)));
  status.time = Memory::Read32(At(address, offsetof(GuestCardStat, time)));
  ReadBytes(At(address, offsetof(GuestCardStat, gameName)), status.gameName, sizeof status.gameName);
  ReadBytes(At(address, offsetof(GuestCardStat, company)), status.company, sizeof status.company);
  status.bannerFormat = Memory::Read8(At(address, offsetof(GuestCardStat, bannerFormat)));
  status.iconAddr = Memory::Read32(At(address, offsetof(GuestCardStat, iconAddr)));
  status.iconFormat = Memory::Read16(At(address, offsetof(GuestCardStat, iconFormat)));
  status.iconSpeed = Memory::Read16(At(address, offsetof(GuestCardStat, iconSpeed)));
  status.commentAddr = Memory::Read32(At(address, offsetof(GuestCardStat, commentAddr)));
  status.offsetBanner = Memory::Read32(At(address, offsetof(GuestCardStat, offsetBanner)));
  status.offsetBannerTlut = Memory::Read32(At(address, offsetof(GuestCardStat, offsetBannerTlut)));
  // Eight consecutive words from offset 68: icon 7 is at 68 + 28 = 96, right before offsetIconTlut
  // at 100.
  for (size_t i = 0; i < 8; ++i) {
    status.offsetIcon[i] = Memory::Read32(At(address, offsetof(GuestCardStat, offsetIcon) + 4 * i));
  }
  status.offsetIconTlut = Memory::Read32(At(address, offsetof(GuestCardStat, offsetIconTlut)));
  status.offsetData = Memory::Read32(At(address, offsetof(GuestCardStat, offsetData)));
  return status;
}

// Mirror of LoadStat, with the same offsets and widths.
void StoreStat(uint32_t address, const CARDStat& status) {
  if (address == 0) return;
  WriteBytes(At(address, offsetof(GuestCardStat, fileName)), status.fileName, sizeof status.fileName);
  Memory::Write32(At(address, offsetof(GuestCardStat, length)), status.length);
  Memory::Write32(At(address, offsetof(GuestCardStat, time)), status.time);
  WriteBytes(At(address, offsetof(GuestCardStat, gameName)), status.gameName, sizeof status.gameName);
  WriteBytes(At(address, offsetof(GuestCardStat, company)), status.company, sizeof status.company);
  // One byte at offset 46; a wider write would spill into the padding at 47.
  Memory::Write8(At(address, offsetof(GuestCardStat, bannerFormat)), status.bannerFormat);
  Memory::Write32(At(address, offsetof(GuestCardStat, iconAddr)), status.iconAddr);
  Memory::Write16(At(address, offsetof(GuestCardStat, iconFormat)), status.iconFormat);
  Memory::Write16(At(address, offsetof(GuestCardStat, iconSpeed)), status.iconSpeed);
  Memory::Write32(At(address, offsetof(GuestCardStat, commentAddr)), status.commentAddr);
  Memory::Write32(At(address, offsetof(GuestCardStat, offsetBanner)), status.offsetBanner);
  Memory::Write32(At(address, offsetof(GuestCardStat, offsetBannerTlut)), status.offsetBannerTlut);
  for (size_t i = 0; i < 8; ++i) {
    Memory::Write32(At(address, offsetof(GuestCardStat, offsetIcon) + 4 * i), status.offsetIcon[i]);
  }
  Memory::Write32(At(address, offsetof(GuestCardStat, offsetIconTlut)), status.offsetIconTlut);
  Memory::Write32(At(address, offsetof(GuestCardStat, offsetData)), status.offsetData);
}

// Needs no terminator in guest memory: 32 non-zero bytes give a 32-character name, and std::string
// supplies the ending zero for the host calls.
std::string ReadFileName(uint32_t address) {
  std::string name;
  if (address == 0) return name;
  for (uint32_t i = 0; i < easel::card::kFileNameLength; ++i) {
    const uint8_t byte = Memory::Read8(address + i);
    // Stopping here also means that no guest byte after the terminator is read.
    if (byte == 0) break;
    name.push_back(static_cast<char>(byte));
  }
  return name;
}

}  // namespace CardGuest
