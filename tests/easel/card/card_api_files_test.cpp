// Files, status records and the asynchronous forms of the card interface,
// on a real GCI folder in a temp folder, and on a scripted store for the
// results a real one rarely gives.
#include "tests/easel/card/card_api_fixture.h"
#include "tests/easel/card/fake_card.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace card_test;
using easel::card::ECardResult;
using easel_test::LogCapture;

// Starts the card interface before each test. SaveFile builds the host name that the store gives a
// file, which is maker, game and file name joined by hyphens; a test that sets another maker or
// game has to spell out the name itself.
class CardFilesTest : public CardApiTest {
 protected:
  void SetUp() override { Start(); }
  fs::path SaveFile(const std::string& name) const { return SlotFolder("Card A") / ("3J-Z9XQ-" + name + ".gci"); }
};

TEST_F(CardFilesTest, CreateWriteCloseOpenReadGivesTheBytesBack) {
  CARDFileInfo info{};
  // The length and the block get values of their own beforehand, so a create that cleared or
  // filled the whole record would show up below.
  info.length = 77;
  info.iBlock = 5;
  ASSERT_EQ(CARDCreate(0, "save", 2 * 8192, &info), 0);
  EXPECT_EQ(info.chan, 0);
  EXPECT_EQ(info.fileNo, 0);
  EXPECT_EQ(info.offset, 0);
  EXPECT_EQ(info.length, 77) << "create fills only channel, file number and offset";
  EXPECT_EQ(info.iBlock, 5);
  // A file on disk is a 64-byte entry followed by its blocks, here 64 + 16384 = 16448 bytes, and
  // has its full size from the moment it is created.
  EXPECT_EQ(fs::file_size(SaveFile("save")), 64u + 2 * 8192);

  std::vector<uint8_t> bytes(300);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The factor 7 is odd, so the byte values repeat only after 256 steps and a shifted or swapped
    // piece of the data would not compare equal.
    bytes[i] = static_cast<uint8_t>(i * 7);
  }
  // The 300 bytes from offset 8000 cross the block border at 8192: 192 bytes lie in the first
  // block and 108 in the second.
  ASSERT_EQ(CARDWrite(&info, bytes.data(), 300, 8000), 0);
  EXPECT_EQ(info.offset, 0) << "a write does not advance the record";
  ASSERT_EQ(CARDClose(&info), 0);

  CARDFileInfo reopened{};
  ASSERT_EQ(CARDOpen(0, "save", &reopened), 0);
  EXPECT_EQ(reopened.fileNo, 0);
  std::vector<uint8_t> back(300);
  ASSERT_EQ(CARDRead(&reopened, back.data(), 300, 8000), 0);
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(reopened.offset, 0);
  // The data sits after the 64-byte entry in the host file.
  const std::vector<uint8_t> onDisk = ReadBytes(SaveFile("save"));
  // The offset of the write counts from the start of the data, so the first byte sits at 64 + 8000
  // = 8064 in the host file.
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), onDisk.begin() + 64 + 8000));

  int32_t bytesFree = 0;
  int32_t filesFree = 0;
  EXPECT_EQ(CARDFreeBlocks(0, &bytesFree, &filesFree), 0);
  // A free card has 2043 blocks of 8192 bytes. The two blocks of this file leave 2041, or 16719872
  // bytes.
  EXPECT_EQ(bytesFree, (2043 - 2) * 8192);
  EXPECT_EQ(filesFree, 127);

  ASSERT_EQ(CARDDelete(0, "save"), 0);
  EXPECT_FALSE(fs::exists(SaveFile("save")));
  EXPECT_EQ(CARDOpen(0, "save", &reopened), -3) << "the layer answers no card; the game sees no file";
  EXPECT_EQ(CountLinesWith("Failed to open file: save"), 1);
  // Deleting a missing file answers -4 where opening one answers -3, so the two results cannot be
  // treated as one code for a missing file.
  EXPECT_EQ(CARDDelete(0, "save"), -4);
  EXPECT_EQ(CountLinesWith("Failed to delete file: save"), 1);
}

TEST_F(CardFilesTest, CardQueriesOfAGciFolder) {
  // The outputs start with values other than the expected ones, so a call that returned 0 without
  // writing its output would fail here.
  uint16_t encoding = 9;
  EXPECT_EQ(CARDGetEncoding(0, &encoding), 0);
  EXPECT_EQ(encoding, 0);
  uint32_t sectorSize = 0;
  EXPECT_EQ(CARDGetSectorSize(0, &sectorSize), 0);
  EXPECT_EQ(sectorSize, 8192u);
  EXPECT_EQ(CARDGetSectorSize(1, &sectorSize), 0) << "slot B's folder store answers without its folder";
  uint64_t serial = 1;
  EXPECT_EQ(CARDGetSerialNo(0, &serial), 0);
  EXPECT_EQ(serial, 0u);
  uint32_t memSize = 0;
  int32_t probeSector = 0;
  EXPECT_EQ(CARDProbeEx(0, &memSize, &probeSector), 0);
  EXPECT_EQ(memSize, 128u);
  EXPECT_EQ(probeSector, 8192);
  // A failed probe still writes both outputs. They held 128 and 8192 from slot A and have to be 0
  // afterwards, not left over.
  EXPECT_EQ(CARDProbeEx(1, &memSize, &probeSector), -3);
  EXPECT_EQ(memSize, 0u);
  EXPECT_EQ(probeSector, 0);
  EXPECT_EQ(CARDCheck(0), 0);
  EXPECT_EQ(CARDGetResultCode(0), 0);
  EXPECT_EQ(CARDMount(0, nullptr, nullptr), 0);
  // Formatting a folder store succeeds and leaves the folder itself in place.
  EXPECT_EQ(CARDFormat(0), 0);
  EXPECT_TRUE(fs::is_directory(SlotFolder("Card A")));
}

TEST_F(CardFilesTest, StatusComesBackInTheSdkRecordAndChangesReachTheFile) {
  CARDFileInfo info{};
  ASSERT_EQ(CARDCreate(0, "status", 3 * 8192, &info), 0);

  CARDStat status;
  // The record is filled with 0xEE first, so that a byte the call does not write can be recognised
  // afterwards.
  std::memset(&status, 0xEE, sizeof status);
  ASSERT_EQ(CARDGetStatus(0, info.fileNo, &status), 0);
  EXPECT_STREQ(status.fileName, "status");
  EXPECT_EQ(status.length, 3u * 8192);
  // The time in a record counts from kUnix2000 and not from the Unix epoch, and is cut to 32 bits.
  EXPECT_EQ(status.time, static_cast<uint32_t>(kApiNow - kUnix2000));
  // The game and company codes are compared by length, 4 and 2 characters, because they have no
  // terminator in the record.
  EXPECT_EQ(std::string(status.gameName, 4), "Z9XQ");
  EXPECT_EQ(std::string(status.company, 2), "3J");
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&status)[47], 0xEE) << "the padding byte is not written";

  // A banner of direct colour and two paletted icons from offset 0x200.
  status.bannerFormat = 2;
  status.iconAddr = 0x200;
  // Each icon has two bits in these masks, the first icon in the lowest. 0x0005 is 01 01, format 1
  // for icons 0 and 1, and 0x000A is 10 10, speed 2 for both.
  status.iconFormat = 0x0005;
  status.iconSpeed = 0x000A;
  status.commentAddr = 0x40;
  ASSERT_EQ(CARDSetStatus(0, info.fileNo, &status), 0);

  CARDStat again{};
  // Reads into a fresh record, so the offsets checked below come from the store and are not left
  // over from the record that was passed in.
  ASSERT_EQ(CARDGetStatus(0, info.fileNo, &again), 0);
  EXPECT_EQ(again.iconAddr, 0x200u);
  EXPECT_EQ(again.offsetBanner, 0x200u);
  // The offsets are laid end to end from the icon address 512. The banner takes 6144 bytes, so the
  // icons start at 6656 and 7680 with 1024 bytes each. One palette of 512 bytes at 8704 serves
  // both icons, and the data follows at 9216.
  EXPECT_EQ(again.offsetIcon[0], 0x200u + 6144);
  EXPECT_EQ(again.offsetIcon[1], 0x200u + 6144 + 1024);
  EXPECT_EQ(again.offsetIconTlut, 0x200u + 6144 + 2048);
  EXPECT_EQ(again.offsetData, 0x200u + 6144 + 2048 + 512);
  // The store commits the open file's entry: banner flags, icon address,
  // formats, speeds and comment address on disk, big-endian.
  const std::vector<uint8_t> onDisk = ReadBytes(SaveFile("status"));
  // These positions are inside the 64-byte entry at the head of the file, so SetStatus has to
  // reach the disk at once; the file was neither closed nor written to in between.
  EXPECT_EQ(onDisk.at(7), 2);
  EXPECT_EQ(BE32(onDisk, 44), 0x200u);
  EXPECT_EQ(BE16(onDisk, 48), 0x0005);
  EXPECT_EQ(BE16(onDisk, 50), 0x000A);
  EXPECT_EQ(BE32(onDisk, 60), 0x40u);

  EXPECT_EQ(CARDGetStatus(0, 42, &again), -4);
  EXPECT_EQ(CountLinesWith("Failed to get status of file at idx: 42"), 1);
  EXPECT_EQ(CARDSetStatus(0, 42, &status), -4);
  EXPECT_EQ(CountLinesWith("Failed to set status of file at idx: 42"), 1);
}

TEST_F(CardFilesTest, StatusCopiesGoFieldByField) {
  easel::card::CardStat host{};
  // The count of 15 is the 14 characters of the name and its terminator. The fields that follow
  // get different numbers, so two fields swapped by a copy could not cancel out unnoticed.
  std::memcpy(host.fileName, "field by field", 15);
  host.length = 1;
  host.time = 2;
  std::memcpy(host.gameName, "GAME", 4);
  std::memcpy(host.company, "MK", 2);
  host.bannerFormat = 3;
  host.iconAddress = 4;
  host.iconFormats = 5;
  host.iconSpeeds = 6;
  host.commentAddress = 7;
  host.offsetBanner = 8;
  host.offsetBannerTlut = 9;
  for (uint32_t i = 0; i < 8; ++i) {
    host.offsetIcon[i] = 10 + i;
  }
  host.offsetIconTlut = 18;
  host.offsetData = 19;

  CARDStat sdk;
  std::memset(&sdk, 0xEE, sizeof sdk);
  easel::card::CopyKabuStatsToDolphin(host, sdk);
  // Byte 47 is the gap between the one-byte banner format at 46 and the icon address, which is
  // aligned to four bytes. A copy of the whole record in one piece would overwrite it, so this
  // catches a switch from single fields to memcpy.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&sdk)[47], 0xEE);
  EXPECT_EQ(sdk.offsetIcon[7], 17u);

  easel::card::CardStat back;
  // The target of the way back is also filled with 0xEE, so a field that the copy forgets keeps
  // that pattern and fails the comparison at the end.
  std::memset(&back, 0xEE, sizeof back);
  easel::card::CopyDolphinStatsToKabu(back, sdk);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&back)[47], 0xEE);
  // Every field made the round trip: the two records agree everywhere but
  // in the padding byte.
  reinterpret_cast<uint8_t*>(&back)[47] = 0;
  // A new field in the record has to be set on the host side above as well; if both copies left it
  // out, the 0xEE fill would still make this comparison fail.
  EXPECT_EQ(std::memcmp(&back, &host, sizeof host), 0);
}

TEST_F(CardFilesTest, FileNumbersOpenAndDeleteAndNamesChange) {
  CARDFileInfo first{};
  CARDFileInfo second{};
  ASSERT_EQ(CARDCreate(0, "first", 8192, &first), 0);
  ASSERT_EQ(CARDCreate(0, "second", 8192, &second), 0);
  ASSERT_EQ(second.fileNo, 1);
  // The refused create uses the name of the file just made. The number 1 of that file stays valid,
  // as the open by number below relies on it.
  EXPECT_EQ(CARDCreate(0, "second", 8192, &second), -7) << "a live name is not created twice";
  EXPECT_EQ(CountLinesWith("Failed to create file: second"), 1);

  CARDFileInfo byNumber{};
  ASSERT_EQ(CARDFastOpen(0, 1, &byNumber), 0);
  EXPECT_EQ(byNumber.chan, 0);
  EXPECT_EQ(byNumber.fileNo, 1);
  // An unused number gives the same -3 as an unknown name in CARDOpen, but with a log line of its
  // own that carries the number.
  EXPECT_EQ(CARDFastOpen(0, 9, &byNumber), -3);
  EXPECT_EQ(CountLinesWith("Failed to open file at idx: 9"), 1);

  EXPECT_EQ(CARDRename(0, "first", "renamed"), 0);
  EXPECT_EQ(CARDOpen(0, "renamed", &byNumber), 0);
  // Renaming keeps the file number: the file is found under its new name and is still number 0.
  EXPECT_EQ(byNumber.fileNo, 0);

  EXPECT_EQ(CARDFastDelete(0, 1), 0);
  EXPECT_FALSE(fs::exists(SaveFile("second")));
  // The number 1 is free after the first delete, so a second delete finds no file and answers -4
  // like the delete by name.
  EXPECT_EQ(CARDFastDelete(0, 1), -4);
  EXPECT_EQ(CountLinesWith("Failed to delete file at idx: 1"), 1);
  // The new name goes into the entry only; the host file keeps the name it was created with. Code
  // that looks for a save on disk must not derive its path from the current file name.
  EXPECT_TRUE(fs::exists(SaveFile("first")));
}

TEST_F(CardFilesTest, GameAndMakerOfAChannelNameItsNewFiles) {
  // Affects files created from here on. The maker comes second in the arguments but first in the
  // host name, so "ABCD" and "01" give "01-ABCD-other game.gci".
  CARDSetGameAndMaker(0, "ABCD", "01");
  CARDFileInfo info{};
  ASSERT_EQ(CARDCreate(0, "other game", 8192, &info), 0);
  EXPECT_TRUE(fs::exists(SlotFolder("Card A") / "01-ABCD-other game.gci"));
  CARDSetGameAndMaker(5, "WXYZ", "99");  // no such channel: nothing happens
}

TEST_F(CardFilesTest, FailedTransfersAreLoggedAndAnswered) {
  CARDFileInfo info{};
  ASSERT_EQ(CARDCreate(0, "short", 8192, &info), 0);
  // The record keeps its channel and file number after the close, so the read and write below
  // reach the store with a number that is no longer open and fail there, not at the channel check.
  ASSERT_EQ(CARDClose(&info), 0);
  uint8_t buffer[4] = {1, 2, 3, 4};
  EXPECT_EQ(CARDRead(&info, buffer, 4, 0), -3) << "a closed file";
  EXPECT_EQ(CountLinesWith("Failed to read 4 bytes from card"), 1);
  EXPECT_EQ(CARDWrite(&info, buffer, 4, 0), -3);
  EXPECT_EQ(CountLinesWith("Failed to write 4 bytes to card"), 1);
  EXPECT_EQ(CARDClose(&info), -4);
  EXPECT_EQ(CountLinesWith("Failed to close file at idx: 0"), 1);

  ASSERT_EQ(CARDOpen(0, "short", &info), 0);
  // Offset 8190 with 4 bytes ends at 8194, two past the 8192 of the file. The transfer is refused
  // as a whole and not shortened to the two bytes that exist.
  EXPECT_EQ(CARDRead(&info, buffer, 4, 8190), -5) << "past the end of the file";
}

TEST_F(CardFilesTest, ANegativeLengthIsRefusedBeforeTheStore) {
  CARDFileInfo info{};
  ASSERT_EQ(CARDCreate(0, "lengths", 8192, &info), 0);
  uint8_t buffer[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(CARDRead(&info, buffer, -1, 0), -128);
  // INT_MIN is the value that cannot be negated in 32 bits, so a check that flips the sign first
  // would miss it. The file size below shows that neither call resized the file.
  EXPECT_EQ(CARDWrite(&info, buffer, INT_MIN, 0), -128);
  EXPECT_EQ(buffer[0], 0xAA);
  EXPECT_EQ(fs::file_size(SaveFile("lengths")), 64u + 8192);
  EXPECT_EQ(CARDRead(&info, buffer, 0, 0), 0) << "nothing to move is no error";
}

TEST_F(CardFilesTest, SlotWithoutCardCreatesNothingInTheWorkingFolder) {
  const fs::path working = temp_ / "working";
  fs::create_directories(working);
  // Moves into an empty folder for the length of the test. A store that built a path from a
  // missing slot folder would end up with a relative one and leave its file here, where the check
  // finds it.
  ScopedWorkingFolder inWorking(working);
  CARDFileInfo info{};
  EXPECT_EQ(CARDCreate(1, "lost", 8192, &info), -3);
  EXPECT_TRUE(FolderNames(working).empty());
  EXPECT_FALSE(fs::exists(SlotFolder("Card B")));
}

TEST_F(CardFilesTest, ChannelsOutsideZeroAndOneAreFatal) {
  CARDFileInfo info{};
  uint8_t buffer[4] = {};
  CARDStat status{};
  uint32_t u32 = 0;
  int32_t s32 = 0;
  uint16_t u16 = 0;
  uint64_t u64 = 0;
  // Each entry has the channel as its only argument, so one loop can drive them all. The calls at
  // the end take the channel from the record and set it there first. A new function of the
  // interface that takes a channel belongs in this list.
  const std::vector<std::pair<const char*, std::function<int32_t(int32_t)>>> calls = {
      {"CARDProbe", [](int32_t c) { return CARDProbe(c); }},
      {"CARDProbeEx", [&](int32_t c) { return CARDProbeEx(c, &u32, &s32); }},
      {"CARDMount", [](int32_t c) { return CARDMount(c, nullptr, nullptr); }},
      {"CARDMountAsync", [](int32_t c) { return CARDMountAsync(c, nullptr, nullptr, &RecordCompletion); }},
      {"CARDUnmount", [](int32_t c) { return CARDUnmount(c); }},
      {"CARDGetCurrentMode", [](int32_t c) { return CARDGetCurrentMode(c); }},
      {"CARDCheck", [](int32_t c) { return CARDCheck(c); }},
      {"CARDCheckAsync", [](int32_t c) { return CARDCheckAsync(c, &RecordCompletion); }},
      {"CARDCheckEx", [&](int32_t c) { return CARDCheckEx(c, &s32); }},
      {"CARDCheckExAsync", [&](int32_t c) { return CARDCheckExAsync(c, &s32, &RecordCompletion); }},
      {"CARDFormat", [](int32_t c) { return CARDFormat(c); }},
      {"CARDFormatAsync", [](int32_t c) { return CARDFormatAsync(c, &RecordCompletion); }},
      {"CARDFreeBlocks", [&](int32_t c) { return CARDFreeBlocks(c, &s32, &s32); }},
      {"CARDGetEncoding", [&](int32_t c) { return CARDGetEncoding(c, &u16); }},
      {"CARDGetSerialNo", [&](int32_t c) { return CARDGetSerialNo(c, &u64); }},
      {"CARDGetSectorSize", [&](int32_t c) { return CARDGetSectorSize(c, &u32); }},
      {"CARDGetResultCode", [](int32_t c) { return CARDGetResultCode(c); }},
      {"CARDGetXferredBytes", [](int32_t c) { return CARDGetXferredBytes(c); }},
      {"CARDGetAttributes", [&](int32_t c) { return CARDGetAttributes(c, 0, buffer); }},
      {"CARDGetMemSize", [&](int32_t c) { return CARDGetMemSize(c, &u16); }},
      {"__CARDGetStatusEx", [&](int32_t c) { return __CARDGetStatusEx(c, 0, buffer); }},
      {"__CARDSetStatusEx", [&](int32_t c) { return __CARDSetStatusEx(c, 0, buffer); }},
      {"CARDSetAttributes", [](int32_t c) { return CARDSetAttributes(c, 0, 0); }},
      {"CARDSetAttributesAsync", [](int32_t c) { return CARDSetAttributesAsync(c, 0, 0, &RecordCompletion); }},
      {"CARDOpen", [&](int32_t c) { return CARDOpen(c, "x", &info); }},
      {"CARDFastOpen", [&](int32_t c) { return CARDFastOpen(c, 0, &info); }},
      {"CARDCreate", [&](int32_t c) { return CARDCreate(c, "x", 8192, &info); }},
      {"CARDCreateAsync", [&](int32_t c) { return CARDCreateAsync(c, "x", 8192, &info, &RecordCompletion); }},
      {"CARDDelete", [](int32_t c) { return CARDDelete(c, "x"); }},
      {"CARDDeleteAsync", [](int32_t c) { return CARDDeleteAsync(c, "x", &RecordCompletion); }},
      {"CARDFastDelete", [](int32_t c) { return CARDFastDelete(c, 0); }},
      {"CARDFastDeleteAsync", [](int32_t c) { return CARDFastDeleteAsync(c, 0, &RecordCompletion); }},
      {"CARDRename", [](int32_t c) { return CARDRename(c, "x", "y"); }},
      {"CARDRenameAsync", [](int32_t c) { return CARDRenameAsync(c, "x", "y", &RecordCompletion); }},
      {"CARDGetStatus", [&](int32_t c) { return CARDGetStatus(c, 0, &status); }},
      {"CARDSetStatus", [&](int32_t c) { return CARDSetStatus(c, 0, &status); }},
      {"CARDSetStatusAsync", [&](int32_t c) { return CARDSetStatusAsync(c, 0, &status, &RecordCompletion); }},
      {"CARDClose (record's channel)", [&](int32_t c) { info.chan = c; return CARDClose(&info); }},
      {"CARDRead (record's channel)", [&](int32_t c) { info.chan = c; return CARDRead(&info, buffer, 4, 0); }},
      {"CARDReadAsync (record's channel)",
       [&](int32_t c) { info.chan = c; return CARDReadAsync(&info, buffer, 4, 0, nullptr); }},
      {"CARDWrite (record's channel)", [&](int32_t c) { info.chan = c; return CARDWrite(&info, buffer, 4, 0); }},
      {"CARDWriteAsync (record's channel)",
       [&](int32_t c) { info.chan = c; return CARDWriteAsync(&info, buffer, 4, 0, nullptr); }},
  };
  // -1 and INT_MIN would index before the channel table if taken as small.
  for (const int32_t chan : {2, -1, INT_MIN}) {
    for (const auto& [name, call] : calls) {
      // Some calls store the bad channel in the shared record, so it is reset before each call and
      // the outcome does not depend on the order of the list.
      info = CARDFileInfo{};
      EXPECT_EQ(call(chan), -128) << name << " on channel " << chan;
    }
  }
  EXPECT_TRUE(Completions().empty()) << "no callback for a refused channel";
  // The list contains creates, so an empty folder shows that a refused channel is not redirected
  // to slot A.
  EXPECT_TRUE(FolderNames(SlotFolder("Card A")).empty());
}

TEST_F(CardFilesTest, CardsAreAlwaysMountedAndNeverUnmounted) {
  // An odd pattern marks the output, because a written 0 would look like a plausible count of
  // transferred bytes.
  int32_t xferred = 0x5A5A5A5A;
  EXPECT_EQ(CARDCheckEx(0, &xferred), 0);
  EXPECT_EQ(xferred, 0x5A5A5A5A) << "CARDCheckEx leaves its output unwritten";
  EXPECT_EQ(CARDCheckExAsync(0, &xferred, nullptr), 0);
  EXPECT_EQ(xferred, 0x5A5A5A5A);

  // Unmounting answers -3 even for slot A, whose card is present, so the result says nothing about
  // whether a card is there.
  EXPECT_EQ(CARDUnmount(0), -3);
  EXPECT_EQ(CARDUnmount(1), -3);
  EXPECT_EQ(CARDGetCurrentMode(1), -3);
  EXPECT_EQ(CARDCancel(nullptr), -3);

  // Both callback arguments are set and the call returns 0, also for slot B without a card. A
  // caller that waits for a callback after mounting would therefore wait forever.
  EXPECT_EQ(CARDMountAsync(0, nullptr, &RecordCompletion, &RecordCompletion), 0);
  EXPECT_EQ(CARDMountAsync(1, nullptr, &RecordCompletion, &RecordCompletion), 0);
  EXPECT_TRUE(Completions().empty()) << "CARDMountAsync never calls a callback";
}

TEST_F(CardFilesTest, AsynchronousFormsCallBackAtOnceWithTheirResult) {
  CARDFileInfo info{};
  uint8_t buffer[16] = {1, 2, 3};
  uint8_t readBack[16] = {};
  uint8_t pastTheEnd[16] = {};
  CARDStat status{};
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    // A channel of -1 means that no callback is expected; the result is still compared with the
    // return value.
    Completion expected;
  };
  // The cases build on each other and must stay in this order. The create makes file 0, which the
  // transfers and status calls use, and the get supplies the record that the set writes back. The
  // rename works after the format, so formatting does not remove the file. The fast delete comes
  // last for file 0 and finds it gone. The failing read has a buffer of its own, which leaves
  // readBack intact for the comparison at the end.
  const std::vector<Case> cases = {
      {"create", [&] { return CARDCreateAsync(0, "async", 8192, &info, &RecordCompletion); }, {0, 0}},
      {"create again", [&] { return CARDCreateAsync(0, "async", 8192, nullptr, &RecordCompletion); }, {0, -7}},
      {"write", [&] { return CARDWriteAsync(&info, buffer, 16, 0, &RecordCompletion); }, {0, 0}},
      {"read", [&] { return CARDReadAsync(&info, readBack, 16, 0, &RecordCompletion); }, {0, 0}},
      {"read past the end", [&] { return CARDReadAsync(&info, pastTheEnd, 16, 8190, &RecordCompletion); }, {0, -5}},
      {"get status first", [&] { return CARDGetStatus(0, 0, &status); }, {-1, 0}},
      {"set status", [&] { return CARDSetStatusAsync(0, 0, &status, &RecordCompletion); }, {0, 0}},
      {"set status of no file", [&] { return CARDSetStatusAsync(0, 9, &status, &RecordCompletion); }, {0, -4}},
      {"check", [] { return CARDCheckAsync(0, &RecordCompletion); }, {0, 0}},
      {"check ex", [] { return CARDCheckExAsync(1, nullptr, &RecordCompletion); }, {1, 0}},
      {"format", [] { return CARDFormatAsync(0, &RecordCompletion); }, {0, 0}},
      {"rename", [] { return CARDRenameAsync(0, "async", "renamed", &RecordCompletion); }, {0, 0}},
      {"delete", [] { return CARDDeleteAsync(0, "renamed", &RecordCompletion); }, {0, 0}},
      {"delete again", [] { return CARDDeleteAsync(0, "renamed", &RecordCompletion); }, {0, -4}},
      {"fast delete", [] { return CARDFastDeleteAsync(0, 0, &RecordCompletion); }, {0, -4}},
      {"set attributes (stub)", [] { return CARDSetAttributesAsync(1, 0, 0, &RecordCompletion); }, {1, 0}},
      {"without a callback", [] { return CARDFormatAsync(0, nullptr); }, {-1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so the comparison below proves exactly one callback for the call and
    // not merely that one occurred at some time.
    Completions().clear();
    const int32_t result = c.call();
    EXPECT_EQ(result, c.expected.result);
    if (c.expected.chan < 0) {
      EXPECT_TRUE(Completions().empty());
    } else {
      // The callback has already run when the call returns, with the same result as the return
      // value and the channel of the call. Nothing has to be pumped or waited for.
      EXPECT_EQ(Completions(), (std::vector<Completion>{c.expected}));
    }
  }
  EXPECT_EQ(std::memcmp(readBack, buffer, sizeof buffer), 0) << "the read gave back what the write stored";
}

TEST_F(CardFilesTest, AsynchronousFormsPassTheRecordsChannel) {
  auto fake = std::make_unique<FakeCard>();
  fake->transferResult = ECardResult::Broken;
  // Channel 1 has no card in this fixture, so a scripted store is put there. With channel 0 a
  // callback that always passed 0 would go unnoticed.
  easel::card::setChannelCardForTesting(1, std::move(fake));
  CARDFileInfo info{1, 3, 0, 0, 0};
  uint8_t buffer[4] = {};
  EXPECT_EQ(CARDReadAsync(&info, buffer, 4, 0, &RecordCompletion), -6);
  EXPECT_EQ(CARDWriteAsync(&info, buffer, 4, 0, &RecordCompletion), -6);
  EXPECT_EQ(Completions(), (std::vector<Completion>{{1, -6}, {1, -6}}));
}

TEST_F(CardFilesTest, AStoreOnAChannelAnswersThroughTheLayer) {
  auto owned = std::make_unique<FakeCard>();
  // The reference is taken before the pointer is moved away. The channel owns the store from then
  // on, and the test keeps steering it through the reference.
  FakeCard& fake = *owned;
  easel::card::setChannelCardForTesting(0, std::move(owned));

  // The store's error shows up in the direct check, in the result code and in the callback, each
  // time as -6.
  fake.error = ECardResult::Broken;
  EXPECT_EQ(CARDCheck(0), -6);
  EXPECT_EQ(CARDGetResultCode(0), -6);
  EXPECT_EQ(CARDCheckAsync(0, &RecordCompletion), -6);
  EXPECT_EQ(Completions(), (std::vector<Completion>{{0, -6}}));

  fake.fileResult = ECardResult::EncodingMismatch;
  // Sevens in all fields make a write to the record visible, and 7 is no valid channel, so it
  // cannot be mistaken for a filled-in one.
  CARDFileInfo info{7, 7, 7, 7, 7};
  EXPECT_EQ(CARDOpen(0, "x", &info), -13);
  EXPECT_EQ(info.chan, 7) << "a failed open leaves the record alone";
  EXPECT_EQ(CARDCreate(0, "x", 8192, &info), -13);
  // Neither the open nor the create succeeded, so nothing may be committed; this also sets the
  // base for the counts 1 and 2 below.
  EXPECT_EQ(fake.commits, 0);

  fake.fileResult = ECardResult::Ready;
  ASSERT_EQ(CARDCreate(0, "x", 8192, &info), 0);
  // The number 3 comes from the scripted store, which shows that the layer takes the file number
  // from the store and does not count for itself.
  EXPECT_EQ(info.fileNo, 3);
  EXPECT_EQ(fake.commits, 1) << "a created file is committed";
  uint8_t buffer[4] = {};
  ASSERT_EQ(CARDWrite(&info, buffer, 4, 1234), 0);
  // The offset argument reaches the store as a seek before the write, and the write is followed by
  // a commit of its own, the second after the one from the create.
  EXPECT_EQ(fake.lastSeek, 1234);
  EXPECT_EQ(fake.commits, 2);

  // CARDProbe answers a truth value and not a result code: 0 for an absent card and 1 for anything
  // else, even a broken one.
  fake.probeResult = ECardResult::NoCard;
  EXPECT_EQ(CARDProbe(0), 0);
  fake.probeResult = ECardResult::Broken;
  EXPECT_EQ(CARDProbe(0), 1) << "only no card is an absent card";
}

TEST_F(CardFilesTest, StubsLogAndAnswerZero) {
  uint8_t attr = 0x11;
  uint16_t memSize = 0x2222;
  uint8_t dirent[64] = {};
  // The name in each pair is also the expected log text, since a stub logs its own name followed
  // by "is stubbed."
  const std::vector<std::pair<const char*, std::function<int32_t()>>> stubs = {
      {"CARDGetXferredBytes", [] { return CARDGetXferredBytes(0); }},
      {"CARDGetAttributes", [&] { return CARDGetAttributes(0, 0, &attr); }},
      {"CARDGetMemSize", [&] { return CARDGetMemSize(1, &memSize); }},
      {"__CARDGetStatusEx", [&] { return __CARDGetStatusEx(0, 0, dirent); }},
      {"__CARDSetStatusEx", [&] { return __CARDSetStatusEx(0, 0, dirent); }},
      {"CARDSetAttributes", [] { return CARDSetAttributes(0, 0, 4); }},
      {"CARDSetAttributesAsync", [] { return CARDSetAttributesAsync(0, 0, 4, nullptr); }},
  };
  for (const auto& [name, call] : stubs) {
    LogCapture::clear();
    EXPECT_EQ(call(), 0) << name;
    // Comparing the whole list, after clearing the log for each stub, proves that a stub logs one
    // line and nothing more.
    ASSERT_EQ(CardLogLines(), (std::vector<std::string>{std::string(name) + " is stubbed."})) << name;
  }
  // A stub returns 0 without filling its output, so a caller cannot take the result as proof that
  // the attribute or size was read.
  EXPECT_EQ(attr, 0x11);
  EXPECT_EQ(memSize, 0x2222);
}

TEST_F(CardFilesTest, FastModeIsAFlagOnly) {
  EXPECT_FALSE(CARDGetFastMode());
  // The setter returns the previous state, not the new one: setting 7 answers false and turns the
  // flag on, and setting 0 answers true and turns it off. Any value other than 0 counts as on, and
  // the 7 itself is not kept.
  EXPECT_FALSE(CARDSetFastMode(7));
  EXPECT_TRUE(CARDGetFastMode());
  EXPECT_TRUE(CARDSetFastMode(0));
  EXPECT_FALSE(CARDGetFastMode());
}

}  // namespace
