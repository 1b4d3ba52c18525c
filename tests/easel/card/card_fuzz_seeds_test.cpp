// The seed corpora of the card fuzz targets are files the stores write: this
// test writes them again and compares them with the checked-in copies.
// FERROWICK_WRITE_FUZZ_SEEDS=1 makes it refresh the copies instead.
#include "easel/card/CardGciFolder.h"
#include "easel/card/CardRawFile.h"
#include "tests/easel/card/card_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace easel::card;
using card_test::FixedClock;
using card_test::kUnix2000;
using card_test::ReadBytes;
using card_test::TempFolder;
using card_test::WriteBytes;
namespace fs = std::filesystem;

using Seeds = std::map<std::string, std::vector<uint8_t>>;

// Builds small card stores from fixed inputs and compares the files they write with the copies in
// the source tree. GciSeeds and RawSeeds each return a map from seed name to file bytes, and
// CheckOrWrite takes one map per corpus folder. When asked to refresh, it writes the map out first
// and then compares all the same. This only works if equal calls give equal bytes, so a fixed
// clock must be in place before the seeds are built.
const fs::path kCorpus = fs::path(FERROWICK_SOURCE_DIR) / "fuzz" / "corpus";

CardStat StatusWith(uint8_t bannerFormat, uint32_t iconAddress, uint16_t iconFormats, uint32_t commentAddress) {
  // Value initialisation zeroes the fields not set here, so no stray memory can reach a seed.
  CardStat status{};
  status.bannerFormat = bannerFormat;
  status.iconAddress = iconAddress;
  status.iconFormats = iconFormats;
  status.iconSpeeds = 0x0003;
  status.commentAddress = commentAddress;
  return status;
}

Seeds GciSeeds(const fs::path& folder) {
  CardGciFolder store;
  store.InitCard("Z9XQ", "3J");
  store.open(folder);
  store.format(ECardSlot::SlotA, ECardSize::Megabits128, EEncoding::ANSI);
  struct Save {
    const char* name;
    uint64_t size;
    CardStat status;
  };
  const char comment[] = "Gloamhollow save";
  const Save saves[] = {
      {"tiny", 1, StatusWith(0, 0xFFFFFFFF, 0, 0)},
      {"plain", 200, StatusWith(0, 0xFFFFFFFF, 0, 0x40)},
      {"icons", 8192 + 100, StatusWith(1, 0, 0x0009, 0x2000)},
  };
  Seeds seeds;
  for (const Save& save : saves) {
    FileHandle handle;
    EXPECT_EQ(store.createFile(save.name, save.size, handle), ECardResult::Ready) << save.name;
    EXPECT_EQ(store.setStatus(handle, save.status), ECardResult::Ready);
    // The comment is written only where it fits with its null, 17 bytes in all. "tiny" has 1 byte
    // and is skipped, "plain" needs 64 + 17 = 81 of 200, and "icons" needs 8192 + 17 = 8209 of
    // 8292.
    if (save.size >= save.status.commentAddress + sizeof comment) {
      store.seek(handle, static_cast<int32_t>(save.status.commentAddress), SeekOrigin::Begin);
      EXPECT_EQ(store.fileWrite(handle, comment, sizeof comment), ECardResult::Ready);
    }
    // The seed is read from the host file and not from the store, so the changes are committed
    // first.
    store.commit();
    seeds[std::string(save.name) + ".gci"] = ReadBytes(folder / CardGciFolder::hostFileName("3J", "Z9XQ", save.name));
  }
  return seeds;
}

Seeds RawSeeds(const fs::path& folder) {
  // A 1-megabit card: the smallest image (128 KiB) with a file in it.
  const fs::path path = folder / "card.raw";
  {
    // The inner scope destroys the store before the image is read back.
    CardRawFile store;
    store.InitCard("Z9XQ", "3J");
    store.open(path);
    // The size counts megabits: 1024 * 1024 / 8 = 131072 bytes, the 128 KiB named above.
    store.format(ECardSlot::SlotA, static_cast<ECardSize>(1), EEncoding::ANSI);
    FileHandle handle;
    EXPECT_EQ(store.createFile("save", 100, handle), ECardResult::Ready);
    const char text[] = "raw card data";
    EXPECT_EQ(store.fileWrite(handle, text, sizeof text), ECardResult::Ready);
    EXPECT_EQ(store.setStatus(handle, StatusWith(2, 0, 0x0002, 0)), ECardResult::Ready);
    store.commit();
  }
  return {{"formatted_1mbit_one_file.raw", ReadBytes(path)}};
}

void CheckOrWrite(const std::string& target, const Seeds& seeds) {
  const fs::path folder = kCorpus / target;
  const char* write = std::getenv("FERROWICK_WRITE_FUZZ_SEEDS");
  // Only the exact value "1" refreshes the copies. With the variable unset or holding other text,
  // the test just compares.
  if (write != nullptr && std::string(write) == "1") {
    fs::create_directories(folder);
    for (const auto& [name, bytes] : seeds) {
      WriteBytes(folder / name, bytes);
    }
  }
  std::vector<std::string> names;
  // This constructor throws when the folder does not exist, so a missing corpus fails the test.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Folder iteration has no fixed order, while the map yields its names sorted, so both lists must
  // be sorted to match.
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (const auto& [name, bytes] : seeds) {
    expected.push_back(name);
    // Comparing inside EXPECT_TRUE keeps the contents of both files out of the failure text.
    EXPECT_TRUE(ReadBytes(folder / name) == bytes) << target << "/" << name << " differs from what the store writes";
  }
  // The lists must match exactly, so a leftover file in the corpus fails too. Refreshing does not
  // delete files, so after a seed is renamed the old copy has to be removed by hand.
  EXPECT_EQ(names, expected) << target;
}

TEST(CardFuzzSeeds, CorporaAreWhatTheStoresWrite) {
  TempFolder temp;
  FixedClock clock(kUnix2000 + 0x1000);
  // The save folder and "card.raw" get separate places in the temp folder, so the stores do not
  // meet.
  CheckOrWrite("card_gci_file", GciSeeds(temp / "Card A"));
  CheckOrWrite("card_raw_image", RawSeeds(temp.path()));
}

}  // namespace
