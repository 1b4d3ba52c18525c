// The memory-card replacements as the game calls them: a save's round trip
// through guest memory and a real card folder, the guest records, the answers
// for missing cards and files, the asynchronous rule over a store that gives
// the rare results, and guest buffers that are bad.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/disc/card_test_fixture.h"
#include "tests/easel/card/fake_card.h"

namespace {
using namespace card_gc_test;
using card_test::BE16;
using card_test::BE32;
using card_test::FakeCard;
using easel::card::ECardResult;

// Calls the memory-card functions as guest code does, with guest addresses and 32-bit arguments,
// and judges them by the returned code, the bytes left in guest memory, the change notices, the
// queued callbacks and the text on stderr. Memory is often filled with a known pattern first, so
// that a byte the call must leave alone can be told from one it wrote. Some tests work on a real
// card folder, others put fake stores on the channels to get results such as Broken. Set-up has to
// run before a fake goes in, and queued callbacks and notices add up over the calls of a test.
std::vector<PendingDvdCallback> Queued() { return PendingDvdCallbacksForTesting(); }

class CardReplacements : public CardGcTest {
 protected:
  // A fake store on a channel, after the set-up that would replace it.
  FakeCard& PutFake(int32_t chan) {
    Start();
    auto fake = std::make_unique<FakeCard>();
    // Moving the unique_ptr does not move the object it owns, so this reference stays good after
    // the hand-over for as long as the channel keeps the fake.
    FakeCard& ref = *fake;
    easel::card::setChannelCardForTesting(chan, std::move(fake));
    return ref;
  }
};

TEST_F(CardReplacements, ASaveMakesTheRoundTripThroughGuestMemory) {
  Start();
  PutText(kName, "progress");
  // The pattern goes in before the create, so bytes 18 and 19, which follow the 16-bit block
  // number, can show that the call left them alone.
  Fill(kFileInfo, 24);
  // 16384 bytes are two blocks of 8192. The write below goes to offset 8192, the start of the
  // second block, and ends at 8492, well inside the file.
  ASSERT_EQ(Call(&func_80135DBC, {0, kName, 16384, kFileInfo}), 0);  // CARDCreate
  const std::vector<uint8_t> created = GuestBytes(kFileInfo, 24);
  EXPECT_EQ(BE32(created, 0), 0u) << "channel";
  const uint32_t fileNo = BE32(created, 4);
  EXPECT_EQ(BE32(created, 8), 0u) << "offset";
  EXPECT_EQ(BE32(created, 12), 0u) << "length";
  EXPECT_EQ(BE16(created, 16), 0u) << "current block";
  EXPECT_EQ(created[18], kUntouched);
  EXPECT_EQ(created[19], kUntouched);

  std::vector<uint8_t> data(300);
  // The factor 7 is odd, so 256 neighbouring bytes all differ and a read from a slightly wrong
  // offset cannot match: data[0] is 1, data[1] is 8, and data[200] is 1401 mod 256 = 121.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  PutBytes(kBuffer, data.data(), data.size());
  EXPECT_EQ(Call(&func_80136798, {kFileInfo, kBuffer, 300, 8192, kCallback}), 0);  // CARDWriteAsync
  // An entry holds the callback's address, the channel and the result as an unsigned word, here
  // channel 0 and success.
  EXPECT_EQ(Queued(), (std::vector<PendingDvdCallback>{{kCallback, 0, 0}}));
  EXPECT_EQ(Call(&func_801358AC, {kFileInfo}), 0);  // CARDClose
  EXPECT_TRUE(Notices().empty()) << "writing to the card changes no guest memory";

  // Wiping the record makes CARDOpen write it anew. Bytes that neither call writes still compare
  // equal, because both calls started from the same pattern.
  Fill(kFileInfo, 24);
  EXPECT_EQ(Call(&func_801357A4, {0, kName, kFileInfo}), 0);  // CARDOpen
  EXPECT_EQ(GuestBytes(kFileInfo, 24), created) << "the same record as the create";
  // 302 bytes are one guard byte, the 300 bytes of the read and one more guard byte. The read
  // starts at the odd address 0x1001, so it also covers a destination without alignment.
  Fill(kBuffer + 0x1000, 302);
  EXPECT_EQ(Call(&func_801364A0, {kFileInfo, kBuffer + 0x1001, 300, 8192}), 0);  // CARDRead
  EXPECT_EQ(GuestBytes(kBuffer + 0x1001, 300), data);
  EXPECT_EQ(GuestBytes(kBuffer + 0x1000, 1)[0], kUntouched);
  EXPECT_EQ(GuestBytes(kBuffer + 0x1001 + 300, 1)[0], kUntouched);
  // The two calls on the record and the write gave no notice, so the list holds just this read,
  // with its exact start and length.
  EXPECT_EQ(Notices(), (std::vector<Notice>{{kBuffer + 0x1001, 300}}));
  EXPECT_EQ(BE32(GuestBytes(kFileInfo, 24), 8), 0u) << "a read does not advance the record";

  // The asynchronous read: the same bytes, a second notice, the callback.
  Fill(kBuffer + 0x2000, 100);
  // Offset 8392 is 200 bytes into the data written at 8192, so 100 bytes from there are the last
  // third, data[200] to data[299].
  EXPECT_EQ(Call(&func_801362C0, {kFileInfo, kBuffer + 0x2000, 100, 8392, kCallback}), 0);  // CARDReadAsync
  EXPECT_EQ(GuestBytes(kBuffer + 0x2000, 100), std::vector<uint8_t>(data.begin() + 200, data.end()));
  EXPECT_EQ(Notices().size(), 2u);
  // The queue is not emptied in this test and still holds the entry of the write, so the newest
  // entry is the one to look at.
  EXPECT_EQ(Queued().back(), (PendingDvdCallback{kCallback, 0, 0}));
  EXPECT_EQ(fileNo, BE32(GuestBytes(kFileInfo, 24), 4));
}

TEST_F(CardReplacements, StatusRecordsKeepTheGuestLayout) {
  // The four bytes 01 02 03 04 all differ, so a time stored in the wrong byte order would show.
  // The clock has to be fixed before the first card call for the time to be predictable.
  const card_test::FixedClock clock(card_test::kUnix2000 + 0x01020304);
  Start();
  PutText(kName, "status");
  ASSERT_EQ(Call(&func_80135DBC, {0, kName, 8192, kFileInfo}), 0);
  const uint32_t fileNo = BE32(GuestBytes(kFileInfo, 4 + 4), 4);

  // What the game sets: banner format, icon address, formats, speeds, comment.
  Fill(kStatus, 112, 0);
  // The record is 108 bytes long, while 112 bytes of guest memory are filled and read back; the
  // last four are guards behind the record.
  std::vector<uint8_t> record(108, 0);
  record[46] = 2;
  record[47] = 0x77;  // padding: never read
  // Multi-byte fields are big-endian in guest memory: these four bytes are the address 0x100, and
  // the comment address below is 0x200.
  const uint8_t iconAddr[] = {0, 0, 0x01, 0x00};
  std::copy_n(iconAddr, 4, record.begin() + 48);
  record[52] = 0x00;
  record[53] = 0x01;  // one paletted icon
  record[54] = 0x00;
  record[55] = 0x03;
  const uint8_t comment[] = {0, 0, 0x02, 0x00};
  std::copy_n(comment, 4, record.begin() + 56);
  PutBytes(kStatus, record.data(), record.size());
  EXPECT_EQ(Call(&func_80137070, {0, fileNo, kStatus}), 0);  // CARDSetStatus

  // The fill removes what the test itself put there, including the 0x77 in byte 47. Whatever is
  // read back as a value must therefore have come from the card by way of CARDGetStatus.
  Fill(kStatus, 112);
  EXPECT_EQ(Call(&func_80136CB4, {0, fileNo, kStatus}), 0);  // CARDGetStatus
  const std::vector<uint8_t> got = GuestBytes(kStatus, 112);
  // The explicit length of 7 takes the closing zero into the comparison; a string built from the
  // bare literal would end before it.
  EXPECT_EQ(std::string(got.begin(), got.begin() + 7), std::string("status\0", 7));
  EXPECT_EQ(BE32(got, 32), 8192u) << "length";
  EXPECT_EQ(BE32(got, 36), 0x01020304u) << "seconds since 2000";
  EXPECT_EQ(std::string(got.begin() + 40, got.begin() + 46), "Z9XQ3J");
  EXPECT_EQ(got[46], 2) << "banner format";
  EXPECT_EQ(got[47], kUntouched) << "byte 47 is never written";
  EXPECT_EQ(BE32(got, 48), 0x100u) << "icon address";
  EXPECT_EQ(BE16(got, 52), 1u);
  EXPECT_EQ(BE16(got, 54), 3u);
  EXPECT_EQ(BE32(got, 56), 0x200u) << "comment address";
  // The test left bytes 60 to 63 at zero when it set the status, so this address is worked out by
  // the card side and not handed back.
  EXPECT_EQ(BE32(got, 60), 0x100u) << "banner right at the icon address";
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 108, got.end()), std::vector<uint8_t>(4, kUntouched));

  // Address 0 gets nothing, although low memory is mapped there.
  const std::vector<uint8_t> lowMemory = GuestBytes(0x80000000, 108);
  EXPECT_EQ(Call(&func_80136CB4, {0, fileNo, 0}), 0);
  EXPECT_EQ(GuestBytes(0x80000000, 108), lowMemory);
  // A failed status writes nothing.
  Fill(kStatus, 108);
  // No file has the number 99, so the call answers -4 as it does for a missing name, and the
  // pattern has to survive in all 108 bytes.
  EXPECT_EQ(Call(&func_80136CB4, {0, 99, kStatus}), -4);
  EXPECT_EQ(GuestBytes(kStatus, 108), std::vector<uint8_t>(108, kUntouched));
}

TEST_F(CardReplacements, MissingFilesAndCardsAnswerWithTheirCodes) {
  // The set-up prints the card folder's line at the first card call. Running it here keeps that
  // line out of the exact stderr comparisons below.
  Start();
  PutText(kName, "absent");
  struct Case {
    const char* what;
    Entry entry;
    std::vector<uint32_t> arguments;
    int32_t result;
    // The text between the prefix and the arrow. A name at address 0 is traced as an empty one, so
    // that row ends in a space.
    const char* trace;
  };
  // The code tells how far a call got: -128 for a channel other than 0 and 1, -3 for a slot with
  // no card, -4 for a card without the file. 0xFFFFFFFF is channel -1 once read as signed.
  const Case cases[] = {
      {"open of a missing name on a present card", &func_801357A4, {0, kName, kFileInfo}, -4, "CARDOpen absent"},
      {"delete of a missing name on a present card", &func_80136B24, {0, kName}, -4, "CARDDelete absent"},
      {"open with no name", &func_801357A4, {0, 0, kFileInfo}, -4, "CARDOpen "},
      {"open on the empty slot B", &func_801357A4, {1, kName, kFileInfo}, -3, "CARDOpen absent"},
      {"create on the empty slot B", &func_80135DBC, {1, kName, 8192, kFileInfo}, -3, "CARDCreate absent"},
      {"open on channel 2", &func_801357A4, {2, kName, kFileInfo}, -128, "CARDOpen absent"},
      {"open on a negative channel", &func_801357A4, {0xFFFFFFFF, kName, kFileInfo}, -128, "CARDOpen absent"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    Fill(kFileInfo, 20);
    int32_t result = 0;
    const std::string output = StderrOf([&] { result = Call(row.entry, row.arguments); });
    EXPECT_EQ(result, row.result);
    // Comparing the whole output, not searching in it, also proves that a failed call prints one
    // line and no more.
    EXPECT_EQ(output, "[os] [card] " + std::string(row.trace) + " -> " + std::to_string(row.result) + "\n");
    EXPECT_EQ(GuestBytes(kFileInfo, 20), std::vector<uint8_t>(20, kUntouched)) << "no record for a failure";
  }

  // Names are cut at 32 bytes.
  PutText(kName, std::string(40, 'n'));
  const std::string output = StderrOf([] { Call(&func_801357A4, {0, kName, kFileInfo}); });
  EXPECT_EQ(output, "[os] [card] CARDOpen " + std::string(32, 'n') + " -> -4\n");
}

TEST_F(CardReplacements, SectorSizeEncodingAndOutputsWrittenOnErrors) {
  Start();
  struct Case {
    const char* what;
    Entry entry;
    std::vector<uint32_t> arguments;
    int32_t result;
    // kOutA and kOutB are neighbouring words: the probe of slot A leaves 128 in the first four
    // bytes and 8192, or 0x2000, in the next four, both big-endian.
    std::vector<uint8_t> outputs;  // the eight bytes at kOutA afterwards
  };
  const std::vector<uint8_t> untouched(4, kUntouched);
  // Builds the eight expected bytes for calls with one output word: the four given bytes, then
  // four of the pattern to show that the neighbour was left alone.
  auto then = [&](std::vector<uint8_t> first) {
    first.insert(first.end(), untouched.begin(), untouched.end());
    return first;
  };
  // Failures come in two kinds that must not be mixed up: sector size and encoding leave their
  // output as it was, while probe, free blocks and check store zeros. The encoding is 16 bits
  // wide, so even its success leaves six of the eight bytes alone.
  const Case cases[] = {
      {"sector size of slot A", &func_801321B8, {0, kOutA}, 0, then({0, 0, 0x20, 0})},
      {"sector size of the empty slot B: nothing stored", &func_801321B8, {1, kOutA}, -3, then(untouched)},
      {"sector size of channel 2", &func_801321B8, {2, kOutA}, -128, then(untouched)},
      {"encoding of slot A: a 16-bit 0", &func_8013214C, {0, kOutA}, 0, {0, 0, kUntouched, kUntouched,
                                                                            kUntouched, kUntouched, kUntouched,
                                                                            kUntouched}},
      {"encoding of the empty slot B: nothing stored", &func_8013214C, {1, kOutA}, -3, then(untouched)},
      {"encoding of channel 2: refused, nothing stored", &func_8013214C, {2, kOutA}, -128, then(untouched)},
      {"probe of slot A", &func_80134674, {0, kOutA, kOutB}, 0, {0, 0, 0, 128, 0, 0, 0x20, 0}},
      {"probe of the empty slot B writes zeros", &func_80134674, {1, kOutA, kOutB}, -3, std::vector<uint8_t>(8, 0)},
      {"free blocks on channel 2 write zeros", &func_80132054, {2, kOutA, kOutB}, -128, std::vector<uint8_t>(8, 0)},
      {"check of slot A writes a zero count", &func_80134534, {0, kOutA}, 0, then({0, 0, 0, 0})},
      {"check of channel 2 writes a zero count", &func_80134534, {2, kOutA}, -128, then({0, 0, 0, 0})},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    // Filled again for each row; otherwise the zeros of an earlier row could pass for output of
    // this one.
    Fill(kOutA, 8);
    EXPECT_EQ(Call(row.entry, row.arguments), row.result);
    EXPECT_EQ(GuestBytes(kOutA, 8), row.outputs);
  }

  // Free blocks of a fresh slot A: all of a 128-megabit card.
  EXPECT_EQ(Call(&func_80132054, {0, kOutA, kOutB}), 0);
  EXPECT_GT(BE32(GuestBytes(kOutA, 8), 0), 0u);
  EXPECT_EQ(BE32(GuestBytes(kOutA, 8), 4), 127u);
  // Outputs at address 0 are skipped: low memory keeps its disc ID.
  EXPECT_EQ(Call(&func_80134674, {0, 0, 0}), 0);
  EXPECT_EQ(Call(&func_801321B8, {0, 0}), 0);
  EXPECT_EQ(Call(&func_8013214C, {0, 0}), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Memory::GetPointer(0x80000000, 6)), 6), "Z9XQ3J");
}

// A result goes either to the callback or to the caller. Ready, Broken (-6, 0xFFFFFFFA) and
// EncodingMismatch (-13, 0xFFFFFFF3) make the call return 0 and reach the callback, while results
// such as IOError (-5) or NoFile (-4) are returned at once and queue nothing.
TEST_F(CardReplacements, TheAsynchronousRule) {
  FakeCard& fake = PutFake(0);
  FakeCard* slotB = &PutFake(1);
  // PutFake(1) ran the set-up again, which is done already: slot A's fake stays.
  PutText(kName, "file");
  struct Case {
    const char* what;
    // Runs just before the row's call, not when the table is built, because several rows give the
    // same field different values. The loop does not undo a setting, so it lasts until a later row
    // changes it: mind this when moving rows.
    std::function<void()> arrange;
    Entry entry;
    std::vector<uint32_t> arguments;
    int32_t result;
    std::vector<PendingDvdCallback> queued;
  };
  // The member pointer lets one helper serve error, fileResult and statusResult. The inner lambda
  // must capture by value, since it is called long after the parameters of this one are gone.
  const auto set = [](ECardResult FakeCard::*field, FakeCard* card, ECardResult value) {
    return [=] { card->*field = value; };
  };
  const Case cases[] = {
      {"check: broken still calls back", set(&FakeCard::error, &fake, ECardResult::Broken), &func_800013F8,
       {0, kCallback}, 0, {{kCallback, 0, 0xFFFFFFFA}}},
      {"check: encoding still calls back", set(&FakeCard::error, &fake, ECardResult::EncodingMismatch),
       &func_800013F8, {0, kCallback}, 0, {{kCallback, 0, 0xFFFFFFF3}}},
      {"check: an I/O error is returned", set(&FakeCard::error, &fake, ECardResult::IOError), &func_800013F8,
       {0, kCallback}, -5, {}},
      {"check: success", set(&FakeCard::error, &fake, ECardResult::Ready), &func_800013F8, {0, kCallback}, 0,
       {{kCallback, 0, 0}}},
      {"check ex on slot B: broken", set(&FakeCard::error, slotB, ECardResult::Broken), &func_80133FC0,
       {1, kOutA, kCallback}, 0, {{kCallback, 1, 0xFFFFFFFA}}},
      {"delete: no file is returned", set(&FakeCard::fileResult, &fake, ECardResult::NoFile), &func_80136A08,
       {0, kName, kCallback}, -4, {}},
      {"delete: no card on a present card becomes no file", set(&FakeCard::fileResult, &fake, ECardResult::NoCard),
       &func_80136A08, {0, kName, kCallback}, -4, {}},
      {"delete: broken", set(&FakeCard::fileResult, &fake, ECardResult::Broken), &func_80136A08,
       {0, kName, kCallback}, 0, {{kCallback, 0, 0xFFFFFFFA}}},
      {"create: encoding", set(&FakeCard::fileResult, &fake, ECardResult::EncodingMismatch), &func_80135B00,
       {0, kName, 8192, kFileInfo, kCallback}, 0, {{kCallback, 0, 0xFFFFFFF3}}},
      {"create: success", set(&FakeCard::fileResult, &fake, ECardResult::Ready), &func_80135B00,
       {0, kName, 8192, kFileInfo, kCallback}, 0, {{kCallback, 0, 0}}},
      {"set status: broken", set(&FakeCard::statusResult, &fake, ECardResult::Broken), &func_80136E38,
       {0, 3, kStatus, kCallback}, 0, {{kCallback, 0, 0xFFFFFFFA}}},
      {"set status: no entry", set(&FakeCard::statusResult, &fake, ECardResult::NoEntry), &func_80136E38,
       {0, 3, kStatus, kCallback}, -8, {}},
      {"format", [] {}, &func_8000140C, {0, kCallback}, 0, {{kCallback, 0, 0}}},
      {"format on channel 2", [] {}, &func_8000140C, {2, kCallback}, -128, {}},
      {"mount of channel 0 calls the attach callback", [] {}, &func_80134CFC, {0, 0x80300000, 0x81F00200, kCallback},
       0, {{kCallback, 0, 0}}},
      {"mount of channel 2", [] {}, &func_80134CFC, {2, 0x80300000, 0x81F00200, kCallback}, -128, {}},
      {"a zero callback queues nothing", [] {}, &func_8000140C, {0, 0}, 0, {}},
      {"read of length 0", [] {}, &func_801362C0, {kFileInfo, kBuffer, 0, 0, kCallback}, -128, {}},
      {"write of a negative length", [] {}, &func_80136798, {kFileInfo, kBuffer, 0xFFFFFFFF, 0, kCallback}, -128,
       {}},
      {"read: broken, with the record's channel",
       [&] {
         // The first word of the file record is its channel. Setting it to 1 sends the transfer to
         // slot B, and the callback must then name channel 1 although the call itself was given no
         // channel.
         slotB->transferResult = ECardResult::Broken;
         Memory::Write32(kFileInfo, 1);
       },
       &func_801362C0, {kFileInfo, kBuffer, 64, 0, kCallback}, 0, {{kCallback, 1, 0xFFFFFFFA}}},
      {"write: success, with the record's channel",
       [&] {
         slotB->transferResult = ECardResult::Ready;
         Memory::Write32(kFileInfo, 1);
       },
       &func_80136798, {kFileInfo, kBuffer, 64, 0, kCallback}, 0, {{kCallback, 1, 0}}},
      {"write: an I/O error",
       [&] {
         // An I/O error in a transfer follows the same rule as in a check: -5 comes back directly
         // and the queue stays empty.
         slotB->transferResult = ECardResult::IOError;
         Memory::Write32(kFileInfo, 1);
       },
       &func_80136798,
       {kFileInfo, kBuffer, 64, 0, kCallback}, -5, {}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    // Each row compares the whole queue, so entries of the row before have to go first.
    ResetGuestCallbackQueueForTesting();
    // Zeros and not the pattern: a zero record names channel 0, a valid one, so the rows with a
    // bad length are refused for the length. This must come before arrange, which may write the
    // channel.
    Fill(kFileInfo, 20, 0);
    row.arrange();
    EXPECT_EQ(Call(row.entry, row.arguments), row.result);
    EXPECT_EQ(Queued(), row.queued);
  }
  EXPECT_EQ(fake.lastSeek, 0) << "no transfer reached slot A";
}

// A save larger than a whole card used to be written out in full: gigabytes
// of zeros for a size of 0xFFFFFFFF.
TEST_F(CardReplacements, ASaveLargerThanACardIsRefused) {
  Start();
  PutText(kName, "huge");
  struct Case {
    const char* what;
    uint32_t chan;
    uint32_t size;
    int32_t result;
  };
  // 2043 blocks of 8192 bytes are 16736256 bytes, so one byte more would need a 2044th block and
  // gets -9. The last two rows show the order of the checks: a bad channel or a missing card is
  // answered before the size is looked at.
  const Case cases[] = {
      {"all ones", 0, 0xFFFFFFFF, -9},
      {"one byte more than the card's 2043 data blocks", 0, 2043 * 8192 + 1, -9},
      {"on the empty slot B there is no card to be full", 1, 0xFFFFFFFF, -3},
      {"on channel 2", 2, 0xFFFFFFFF, -128},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    const std::string output = StderrOf([&] {
      // Both forms of the create must refuse alike: the asynchronous one returns the code itself
      // and queues no callback.
      EXPECT_EQ(Call(&func_80135DBC, {row.chan, kName, row.size, kFileInfo}), row.result);
      EXPECT_EQ(Call(&func_80135B00, {row.chan, kName, row.size, kFileInfo, kCallback}), row.result);
    });
    EXPECT_NE(output.find("[os] [card] CARDCreate huge -> " + std::to_string(row.result) + "\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(Slot("Card A") / "3J-Z9XQ-huge.gci"));
    EXPECT_TRUE(Queued().empty());
  }
}

TEST_F(CardReplacements, BadLengthsAndRecordsNeverReachTheCard) {
  FakeCard& fake = PutFake(0);
  // With Ready set, a transfer that got through to the fake would succeed, so -128 has to come
  // from the checks made before it.
  fake.transferResult = ECardResult::Ready;
  Fill(kFileInfo, 20, 0);
  // A non-zero offset in the record makes it visible if a refused read were to reset or advance
  // it.
  Memory::Write32(kFileInfo + 8, 0x1234);
  const std::vector<uint8_t> record = GuestBytes(kFileInfo, 20);
  // The length is taken as signed: 0xFFFFFFFF is -1 and 0x80000000 the lowest value there is, so
  // the three lengths cover zero and both ends of the negative range.
  for (uint32_t length : {0u, 0xFFFFFFFFu, 0x80000000u}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(Call(&func_801364A0, {kFileInfo, kBuffer, length, 77}), -128);  // CARDRead
    EXPECT_EQ(GuestBytes(kFileInfo, 20), record);
  }
  // The refused reads asked for offset 77, so a seek passed on to the card would have left 77
  // here.
  EXPECT_EQ(fake.lastSeek, 0);
  EXPECT_TRUE(Notices().empty());

  // No record at address 0: refused, and low memory is not taken for one.
  const std::vector<uint8_t> lowMemory = GuestBytes(0x80000000, 20);
  EXPECT_EQ(Call(&func_801358AC, {0}), -128);  // CARDClose
  EXPECT_EQ(Call(&func_801364A0, {0, kBuffer, 16, 0}), -128);
  EXPECT_EQ(GuestBytes(0x80000000, 20), lowMemory);
  EXPECT_TRUE(Queued().empty());
}

TEST_F(CardReplacements, AnUnmappedBufferRaisesTheAccessViolation) {
  Start();
  PutText(kName, "mapped");
  // The file must exist and its record be valid, so that the calls below get past those checks and
  // fail on the buffer alone.
  ASSERT_EQ(Call(&func_80135DBC, {0, kName, 8192, kFileInfo}), 0);
  const fs::path save = Slot("Card A") / "3J-Z9XQ-mapped.gci";
  const std::vector<uint8_t> before = card_test::ReadBytes(save);
  struct Case {
    const char* what;
    Entry entry;
    uint32_t buffer;
    uint32_t length;
  };
  // In the second row the start is mapped but the end is not: 0x817FFFF0 + 0x20 = 0x81800010,
  // which is 16 bytes past the end of MEM1 at 0x81800000. The whole range has to be checked, not
  // just its first byte.
  const Case cases[] = {
      {"read into no region", &func_801364A0, 0x70000000, 16},
      {"read running past the end of MEM1", &func_801364A0, 0x817FFFF0, 0x20},
      {"asynchronous read", &func_801362C0, 0x70000000, 16},
      {"asynchronous write from no region", &func_80136798, 0x70000000, 16},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    // One argument list serves all the rows: the asynchronous calls take the fifth value as their
    // callback, and CARDRead has no use for it.
    EXPECT_THROW(Call(row.entry, {kFileInfo, row.buffer, row.length, 0, kCallback}), Memory::AccessViolation);
  }
  // The exception must come before any effect: no callback queued, no notice given and, for the
  // write, no byte of the save changed.
  EXPECT_TRUE(Queued().empty());
  EXPECT_TRUE(Notices().empty());
  EXPECT_EQ(card_test::ReadBytes(save), before);
}

}  // namespace
