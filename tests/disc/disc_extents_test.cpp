// Every file of the published table reads its own bytes, by entry
// (DVDReadPrio, what the game's file reads use) and by absolute disc offset
// (DVDReadAbsAsyncPrio and DVDLowRead), at the offset and with the length
// the guest's table gives it: with empty files sharing offsets, files the
// disc's table lays over each other, and overlay replacements larger than the
// disc's file; and a read at the disc offset of a file the published table
// moved still reads that file. Reads run through DVDInit's index, the
// published table and the real read cache over files in a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/cpu/fatal.h"
#include "runtime/disc/disc_reads.h"
#include "runtime/disc/disc_testing.h"
#include "runtime/disc/read_cache.h"
#include "tests/disc/disc_test_support.h"
#include "tests/disc/random_disc.h"
#include "tests/support/death_test_folder.h"

namespace {
using namespace disc_test;
using RuntimeRiivolution::Mapping;
using RuntimeRiivolution::MappingKind;
using RuntimeRiivolution::Overlay;
using RuntimeRiivolution::PatchSet;

constexpr uint32_t kFileInfo = 0x80010000;
constexpr uint32_t kBlock = 0x80010100;
constexpr uint32_t kDestination = 0x80100000;
constexpr uint8_t kPoison = 0xCD;

struct TableFile {
  std::string path;
  uint32_t offset;
  uint32_t size;
  uint32_t index = 0;  // the entry's place in the table's order
};

std::vector<uint8_t> ReadHost(const fs::path& path) {
  const std::string text = config_test::ReadFile(path);
  return {text.begin(), text.end()};
}

class DiscExtents : public DiscTest {
 protected:
  void Init(const std::vector<Overlay>& overlays = {}) {
    DVDInitWithOverlaysForTesting(overlays);
    WaitForReadCachePreloadForTesting();
  }
  // Start-up with the plain root refuses the table, saying `message`; its
  // crash report goes into a folder of its own.
  void ExpectRefusedAtStartUp(const char* reportFolder, const std::string& message) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path reports = test_support::DeathTestFolder(reportFolder);
    EXPECT_EXIT(
        {
          setenv("GLOAM_NO_POPUP", "1", 1);
          SetRunLogDirectory(reports);
          Init({{folder_ / "plain", std::nullopt}});
        },
        testing::ExitedWithCode(1), message);
    fs::remove_all(reports);
  }

  // The files of the table the guest was given, by key, walked folder by
  // folder in the console's layout.
  static std::map<std::string, TableFile> GuestTable() {
    const uint32_t base = Memory::Read32(0x80000038);
    const uint32_t count = Memory::Read32(base + 8);
    const uint32_t names = base + count * 12;
    std::map<std::string, TableFile> files;
    const std::function<void(uint32_t, uint32_t, const std::string&)> walk = [&](uint32_t first, uint32_t end,
                                                                                const std::string& folder) {
      for (uint32_t i = first; i < end;) {
        const uint32_t entry = base + i * 12;
        const uint32_t word = Memory::Read32(entry);
        const std::string path =
            folder + "/" + reinterpret_cast<const char*>(Memory::GetPointer(names + (word & 0xFFFFFF), 1));
        if ((word >> 24) != 0) {
          const uint32_t next = Memory::Read32(entry + 8);
          walk(i + 1, next, path);
          i = next;
        } else {
          files[random_disc::Lower(path)] = {path, Memory::Read32(entry + 4), Memory::Read32(entry + 8), i};
          ++i;
        }
      }
    };
    walk(1, count, "");
    return files;
  }

  static void Poison(uint32_t length) { std::memset(Memory::GetPointer(kDestination, length), kPoison, length); }

  // `length` bytes at `position` of the file at disc offset `start`, read by
  // entry; none when the read fails.
  static std::optional<std::vector<uint8_t>> ReadByEntry(const TableFile& file, uint32_t position, uint32_t length) {
    Memory::Write32(kFileInfo + 48, file.offset);
    Memory::Write32(kFileInfo + 52, file.size);
    Poison(length);
    if (DVDReadPrio(kFileInfo, kDestination, static_cast<int32_t>(length), static_cast<int32_t>(position)) !=
        static_cast<int32_t>(length)) {
      return std::nullopt;
    }
    return GuestBytes(kDestination, length);
  }

  // `length` bytes at a disc offset, by the absolute read or the low-level one.
  static std::optional<std::vector<uint8_t>> ReadByOffset(uint32_t offset, uint32_t length, bool lowLevel) {
    Poison(length);
    const int32_t result = lowLevel ? DVDLowRead(kDestination, length, offset, 0)
                                    : DVD__ReadAbsAsyncPrio_HLE(kBlock, kDestination, static_cast<int32_t>(length),
                                                                offset, 0, 0);
    if (result != 1) return std::nullopt;
    return GuestBytes(kDestination, length);
  }

  // Reads of no bytes, which write nothing: by entry at any position the
  // result is 0; low-level at any offset a success; by the absolute read a
  // success at least where a read of one byte succeeds. What went wrong goes
  // to `mismatch`; returns the reads done.
  static uint64_t ReadNoBytes(const TableFile* file, uint32_t position, uint32_t offset,
                              const std::function<void(const std::string&)>& mismatch) {
    constexpr uint32_t kWatched = 4096;
    const auto wrote = [] {
      const std::vector<uint8_t> after = GuestBytes(kDestination, kWatched);
      return std::any_of(after.begin(), after.end(), [](uint8_t byte) { return byte != kPoison; });
    };
    const std::string at = " of no bytes at " + std::to_string(offset);
    if (file != nullptr) {
      Memory::Write32(kFileInfo + 48, file->offset);
      Memory::Write32(kFileInfo + 52, file->size);
      Poison(kWatched);
      if (DVDReadPrio(kFileInfo, kDestination, 0, static_cast<int32_t>(position)) != 0 || wrote()) {
        mismatch(file->path + " read by entry of no bytes at " + std::to_string(position) +
                 ": not 0, or bytes written");
      }
    }
    const bool oneByte = ReadByOffset(offset, 1, false).has_value();
    Poison(kWatched);
    if (DVDLowRead(kDestination, 0, offset, 0) != 1 || wrote()) mismatch("low read" + at + ": failed or wrote");
    const int32_t result = DVD__ReadAbsAsyncPrio_HLE(kBlock, kDestination, 0, offset, 0, 0);
    if ((oneByte && result != 1) || wrote()) {
      mismatch("read" + at + (oneByte ? ", where one byte reads," : "") + " gave " + std::to_string(result) +
               (wrote() ? " and wrote bytes" : ""));
    }
    return file != nullptr ? 4 : 3;
  }

  // The bytes a read of [position, position + length) of `bytes` gives: past
  // the end, zeros.
  static std::vector<uint8_t> Expected(const std::vector<uint8_t>& bytes, uint32_t position, uint32_t length) {
    std::vector<uint8_t> expected(length, 0);
    for (uint32_t i = 0; i < length && uint64_t{position} + i < bytes.size(); ++i) expected[i] = bytes[position + i];
    return expected;
  }

  // A read by disc offset and what it gives: `file`'s bytes from `from`.
  struct OffsetRead {
    const char* name;
    uint32_t offset;
    uint32_t length;
    const std::vector<uint8_t>* file;  // null: the read fails
    uint32_t from;
  };
  // Each read by the absolute read and by the low-level one.
  static void ExpectOffsetReads(std::initializer_list<OffsetRead> reads) {
    for (const OffsetRead& read : reads) {
      SCOPED_TRACE(read.name);
      const std::optional<std::vector<uint8_t>> expected =
          read.file != nullptr ? std::optional(Expected(*read.file, read.from, read.length)) : std::nullopt;
      EXPECT_EQ(ReadByOffset(read.offset, read.length, false), expected) << "by offset";
      EXPECT_EQ(ReadByOffset(read.offset, read.length, true), expected) << "low read";
    }
  }

  // Every file of `files` (key -> bytes) is in the guest's table with its
  // size, and reads whole and in pieces of `piece` bytes by entry and by
  // offset (an empty file: zeros by entry, nothing by offset).
  void ExpectReads(const std::map<std::string, std::vector<uint8_t>>& files, uint32_t piece) {
    const std::map<std::string, TableFile> table = GuestTable();
    for (const auto& [key, bytes] : files) {
      SCOPED_TRACE(key);
      const auto found = table.find(key);
      ASSERT_NE(found, table.end());
      const TableFile& file = found->second;
      EXPECT_EQ(file.size, bytes.size());
      const auto size = static_cast<uint32_t>(bytes.size());
      EXPECT_EQ(ReadByEntry(file, 0, size + 16), Expected(bytes, 0, size + 16));
      if (size != 0) {
        EXPECT_EQ(ReadByOffset(file.offset, size, false), bytes);
      }
      for (uint32_t at = 0; at < size; at += piece) {
        const uint32_t length = std::min(piece, size - at);
        EXPECT_EQ(ReadByEntry(file, at, length), Expected(bytes, at, length)) << "by entry at " << at;
        EXPECT_EQ(ReadByOffset(file.offset + at, length, false), Expected(bytes, at, length)) << "by offset at " << at;
        EXPECT_EQ(ReadByOffset(file.offset + at, length, true), Expected(bytes, at, length)) << "low read at " << at;
      }
    }
  }
};

// An empty file owns no bytes: wherever the disc's table puts it (at a real
// file's offset, before or after it in the table's order, inside a file, or
// where the files placed after the disc begin), every file still reads its
// own bytes.
TEST_F(DiscExtents, AnEmptyFileNeverHidesARealFile) {
  DiscFile("data.bin", Pattern(64, 1));
  DiscFile("big.bin", Pattern(0x100, 2));
  for (const char* empty : {"aa_empty.bin", "zz_empty.bin", "mid_empty.bin", "zz_last.bin"}) DiscFile(empty, {});
  WriteFstBin({{false, "aa_empty.bin", 0x100000, 0},
               {false, "data.bin", 0x100000, 64},
               {false, "zz_empty.bin", 0x100000, 0},
               {false, "big.bin", 0x100040, 0x100},
               {false, "mid_empty.bin", 0x100080, 0},
               {false, "zz_last.bin", 0x100140, 0}});
  testing::internal::CaptureStderr();
  Init();
  std::map<std::string, std::vector<uint8_t>> files{{"/data.bin", Pattern(64, 1)},
                                                    {"/big.bin", Pattern(0x100, 2)},
                                                    {"/sys/fst.bin", ReadHost(root_ / "sys" / "fst.bin")}};
  for (const char* empty : {"/aa_empty.bin", "/zz_empty.bin", "/mid_empty.bin", "/zz_last.bin"}) files[empty] = {};
  ExpectReads(files, 0x20);
  testing::internal::GetCapturedStderr();

  // The real files keep the disc's offsets.
  const std::map<std::string, TableFile> table = GuestTable();
  EXPECT_EQ(table.at("/data.bin").offset, 0x100000u);
  EXPECT_EQ(table.at("/big.bin").offset, 0x100040u);
}

// A replacement larger than the disc's file would run into the next files'
// bytes at the disc's offset: it is placed after the disc's last byte, where
// the guest's table shows it, and reads whole by offset. One no larger keeps
// the disc's offset.
TEST_F(DiscExtents, AReplacementLargerThanItsDiscFileHasBytesOfItsOwn) {
  DiscFile("a.bin", Pattern(0x100, 1));
  DiscFile("b.bin", Pattern(0x100, 2));
  DiscFile("c.bin", Pattern(0x40, 3));
  WriteFstBin({{false, "a.bin", 0x100000, 0x100}, {false, "b.bin", 0x100100, 0x100}, {false, "c.bin", 0x100200, 0x40}});
  const fs::path plain = folder_ / "plain";
  WriteBytes(plain / "A.BIN", Pattern(0x300, 4));  // over b.bin and c.bin
  const fs::path riivolution = folder_ / "riivolution-root";
  WriteBytes(riivolution / "b.bin", Pattern(0x80, 5));
  WriteBytes(riivolution / "c.bin", Pattern(0x41, 6));
  const PatchSet patches{{Mapping{MappingKind::File, "/b.bin", riivolution / "b.bin", true, false},
                          Mapping{MappingKind::File, "/C.bin", riivolution / "c.bin", true, false}},
                         0};
  testing::internal::CaptureStderr();
  Init({{plain, std::nullopt}, {riivolution, patches}});
  ExpectReads({{"/a.bin", Pattern(0x300, 4)}, {"/b.bin", Pattern(0x80, 5)}, {"/c.bin", Pattern(0x41, 6)}}, 0x40);
  testing::internal::GetCapturedStderr();

  const std::map<std::string, TableFile> table = GuestTable();
  EXPECT_EQ(table.at("/b.bin").offset, 0x100100u) << "no larger than the disc's file";
  for (const char* key : {"/a.bin", "/c.bin"}) {
    SCOPED_TRACE(key);
    EXPECT_GE(table.at(key).offset, 0x100240u);
    EXPECT_EQ(table.at(key).offset % 32, 0u);
  }
}

// At the top of the disc offsets: files placed past a disc that ends near
// 4 GiB fill the room up to its last byte, and the last of them, ending at
// 4 GiB exactly, reads by entry and by offset to that byte, in words too; a
// read across its end fails, and one byte more does not fit.
TEST_F(DiscExtents, AFileEndingAt4GiBReadsToItsLastByte) {
  const std::vector<uint8_t> a = Pattern(0x100, 1);
  const std::vector<uint8_t> b = Pattern(0x20, 2);
  DiscFile("a.bin", a);
  DiscFile("b.bin", b);
  const std::vector<FstRow> rows{{false, "a.bin", 0xFFFFF000, 0x100}, {false, "b.bin", 0xFFFFF100, 0x20}};
  WriteFstBin(rows);
  // The table itself is placed first past the disc, then the added file.
  const uint64_t tableAt = 0xFFFFF120;
  const uint64_t added = (tableAt + FstBin(rows).size() + 31) / 32 * 32;
  const std::vector<uint8_t> z = Pattern(static_cast<uint32_t>((uint64_t{1} << 32) - added), 3);
  const fs::path plain = folder_ / "plain";
  WriteBytes(plain / "z.bin", z);
  testing::internal::CaptureStderr();
  Init({{plain, std::nullopt}});
  ExpectReads({{"/a.bin", a}, {"/b.bin", b}, {"/z.bin", z}}, 0x40);
  const std::map<std::string, TableFile> table = GuestTable();
  ASSERT_EQ(uint64_t{table.at("/z.bin").offset} + table.at("/z.bin").size, uint64_t{1} << 32);
  const auto last = static_cast<uint32_t>(z.size());
  ExpectOffsetReads({
      {"its last byte", 0xFFFFFFFF, 1, &z, last - 1},
      {"its last word", 0xFFFFFFFC, 4, &z, last - 4},
      {"its last word, in words", 0x3FFFFFFF, 4, &z, last - 4},
      {"across its end", 0xFFFFFFF0, 0x20, nullptr, 0},
      {"in words, across its end", 0x3FFFFFFF, 8, nullptr, 0},
  });
  testing::internal::GetCapturedStderr();
}

// The same added file one byte larger would run past 4 GiB: the table is
// refused at start-up, naming it (its crash report in a folder of its own).
TEST_F(DiscExtents, AFileOneBytePast4GiBIsRefused) {
  DiscFile("a.bin", Pattern(0x100, 1));
  const std::vector<FstRow> rows{{false, "a.bin", 0xFFFFF000, 0x100}};
  WriteFstBin(rows);
  const uint64_t added = (0xFFFFF100 + FstBin(rows).size() + 31) / 32 * 32;
  WriteBytes(folder_ / "plain" / "z.bin", Pattern(static_cast<uint32_t>((uint64_t{1} << 32) - added + 1), 3));
  ExpectRefusedAtStartUp("disc_past_4_gib", "synthetic disc extents exceed the 32-bit FST word offset range: /z.bin");
}

// Mend: a disc file ending at 4 GiB exactly has an end of 0 in 32 bits, and
// the disc's end was taken without it; a larger replacement of it was then
// placed below, over its own old range, where a read by its disc offset
// found the placed bytes at another place within the file. Nothing fits past
// such a disc: the table is refused at start-up.
TEST_F(DiscExtents, NothingIsPlacedBelowADiscFileEndingAt4GiB) {
  DiscFile("a.bin", Pattern(0x1000, 1));
  DiscFile("b.bin", Pattern(0x100, 2));
  WriteFstBin({{false, "a.bin", 0xFFFFF000, 0x1000}, {false, "b.bin", 0xFFFFE000, 0x100}});
  WriteBytes(folder_ / "plain" / "a.bin", Pattern(0x1001, 3));
  ExpectRefusedAtStartUp("disc_at_4_gib", "synthetic disc extents exceed the 32-bit FST word offset range");
}

// Mend: a damaged row may run past 4 GiB; its end modulo 2^32 was taken as
// where it ends. When its file moved (its bytes would run past 4 GiB from the
// row's offset), files were placed over the row's old range below 4 GiB, and
// a read by the row's old offset found another file's bytes as a success.
// Files are now placed below such a row: what fits reads as it should, and a
// file that does not fit there is refused at start-up, naming it.
TEST_F(DiscExtents, NothingIsPlacedOverAMovedFilesRowRunningPast4GiB) {
  const std::vector<uint8_t> a = Pattern(0x100, 1);
  const std::vector<uint8_t> w = Pattern(0x1800, 2);  // the row gives it 0x1000 bytes below 4 GiB
  DiscFile("a.bin", a);
  DiscFile("w.bin", w);
  WriteFstBin({{false, "a.bin", 0xFFFF0000, 0x100}, {false, "w.bin", 0xFFFFF000, 0x2000}});
  const std::vector<uint8_t> x = Pattern(0x1000, 3);
  WriteBytes(folder_ / "fits" / "x.bin", x);
  testing::internal::CaptureStderr();
  Init({{folder_ / "fits", std::nullopt}});
  ExpectReads({{"/a.bin", a}, {"/w.bin", w}, {"/x.bin", x}}, 0x100);
  ExpectOffsetReads({
      {"the row's old offset", 0xFFFFF000, 0x20, &w, 0},
      {"the row's last word below 4 GiB", 0xFFFFFFFC, 4, &w, 0xFFC},
      {"in words", 0x3FFFFC00, 0x20, &w, 0},
  });
  testing::internal::GetCapturedStderr();

  // From past the disc's other files up to the row's start: the table, and
  // the moved file, leave less than this.
  ResetDiscStateForTesting();
  WriteBytes(folder_ / "plain" / "x.bin", Pattern(0xE000, 3));
  ExpectRefusedAtStartUp("row_past_4_gib", "synthetic disc extents exceed the 32-bit FST word offset range: /x.bin "
                                           "\\(57344 bytes from 0xFFFF1940, below a moved file's row from "
                                           "0xFFFFF000 past 4 GiB\\)");
}

// A moved file's row running past 4 GiB with another row over its part
// below 4 GiB (inside it, running into it, or an empty file in it): the
// disc's end lies past the row's start, so nothing can be placed below the
// row (the moved file first, or an empty file that gives up its offset), and
// start-up is refused with the usual line.
TEST_F(DiscExtents, AMovedFilesRowRunningPast4GiBUnderAnotherRowIsRefused) {
  const struct {
    const char* name;
    FstRow other;
  } cases[] = {
      {"a row inside it", {false, "a.bin", 0xFFFFF800, 0x100}},
      {"a row running into it", {false, "a.bin", 0xFFFFE000, 0x1100}},
      {"an empty file in it", {false, "a.bin", 0xFFFFF400, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDiscStateForTesting();
    DiscFile("a.bin", Pattern(c.other.second, 1));
    DiscFile("w.bin", Pattern(0x1800, 2));  // more than the row's 0x1000 bytes below 4 GiB: it moves
    WriteFstBin({c.other, {false, "w.bin", 0xFFFFF000, 0x2000}});
    ExpectRefusedAtStartUp("row_past_4_gib_under", "synthetic disc extents exceed the 32-bit FST word offset range: "
                                                   "/[aw].bin .*below a moved file's row from 0xFFFFF000 past "
                                                   "4 GiB");
  }
}

// Mend: a file the published table moves (a larger replacement, a file that
// gave up its disc offset) left its disc range to no file, and a read by
// disc offset there was taken as an offset in words: big.bin's bytes came
// back as a success. The moved file's old range still reads that file, at
// the same place within it and on past the old length; where the disc's
// table laid files over each other, a file the table keeps there wins, then
// the file whose old range starts first (at one start, the one later in the
// table's order, as the disc offsets are kept).
TEST_F(DiscExtents, AMovedFilesOldRangeStillReadsThatFile) {
  const std::vector<uint8_t> big = Pattern(0x90000, 9);  // where the offsets below land as words
  DiscFile("big.bin", big);
  const std::vector<uint8_t> x = Pattern(0x80, 1);
  const std::vector<uint8_t> y = Pattern(0x40, 2);
  const std::vector<uint8_t> u = Pattern(0x100, 3);
  const std::vector<uint8_t> v = Pattern(0x100, 4);
  for (const auto& [name, bytes] : {std::pair{"x.bin", x}, {"y.bin", y}, {"u.bin", u}, {"v.bin", v}}) {
    DiscFile(name, bytes);
  }
  for (const char* name : {"a.bin", "p.bin", "q.bin", "s.bin"}) DiscFile(name, Pattern(0x100, 5));
  DiscFile("e.bin", {});
  WriteFstBin({{false, "a.bin", 0x10000, 0x100},
               {false, "x.bin", 0x20000, 0x80},  // gives up the shared offset to y.bin
               {false, "y.bin", 0x20000, 0x40},
               {false, "e.bin", 0x24000, 0},
               {false, "p.bin", 0x28000, 0x100},  // p.bin and q.bin overlap
               {false, "q.bin", 0x28080, 0x100},
               {false, "s.bin", 0x2C000, 0x100},
               {false, "u.bin", 0x30000, 0x100},
               {false, "v.bin", 0x30080, 0x100},  // overlaps u.bin, which is kept
               {false, "big.bin", 0x40000, 0x90000}});
  const fs::path mod = folder_ / "mod";
  const std::vector<uint8_t> a = Pattern(0x180, 11);
  const std::vector<uint8_t> e = Pattern(0x30, 12);
  const std::vector<uint8_t> p = Pattern(0x140, 13);
  const std::vector<uint8_t> q = Pattern(0x140, 14);
  for (const auto& [name, bytes] : {std::pair{"a.bin", a}, {"e.bin", e}, {"p.bin", p}, {"q.bin", q}}) {
    WriteBytes(mod / name, bytes);
  }
  WriteBytes(mod / "s.bin", Pattern(0x40, 15));  // smaller: keeps its offset
  testing::internal::CaptureStderr();
  Init({{mod, std::nullopt}});

  ExpectOffsetReads({
      {"a larger replacement at its old offset", 0x10000, 0x20, &a, 0},
      {"inside its old range", 0x10044, 0x20, &a, 0x44},
      {"running past its old length", 0x100F0, 0x40, &a, 0xF0},
      {"past the replacement's end", 0x100F0, 0x100, nullptr, 0},
      {"an empty file given bytes", 0x24000, 0x30, &e, 0},
      {"the kept file at a shared offset", 0x20000, 0x40, &y, 0},
      {"the file that gave it up, past the kept one", 0x20040, 0x40, &x, 0x40},
      {"where a kept file and a moved one lie", 0x30080, 0x80, &u, 0x80},
      {"the moved one past the kept one", 0x30100, 0x80, &v, 0x80},
      {"two old ranges: the one starting first", 0x28080, 0x40, &p, 0x80},
      {"two old ranges: the other past it", 0x28100, 0x40, &q, 0x80},
      {"the tail a smaller replacement leaves", 0x2C080, 0x20, nullptr, 0},
      {"a word offset outside every old range", 0x10200, 0x20, &big, 0x800},
  });
  testing::internal::GetCapturedStderr();
}

// Mend: next to a moved file, four roads still missed it. An empty file
// that the disc's table put at the moved file's old offset (or inside its old
// range) kept that byte, and a read there failed; the files placed past the
// disc's end began at the last file's offset when that file was empty, so the
// first of them took the byte its replacement left; an offset inside the
// disc's range of a file the extracted disc lacks was taken as words and read
// big.bin's bytes as a success; and the moved file's old offset given in
// words failed. The empty files now give way wherever the disc's table gave
// bytes to a file that has bytes, an empty file's byte counts in the disc's
// end, an offset the disc's table gave any file is never read as words, and
// an offset in words finds a moved file's old range as a byte offset does.
TEST_F(DiscExtents, EmptyFilesLackingFilesAndWordsNextToAMovedFile) {
  const std::vector<uint8_t> big = Pattern(0x90000, 9);  // where the offsets below land as words
  DiscFile("big.bin", big);
  DiscFile("a.bin", Pattern(0x100, 1));
  const std::vector<uint8_t> t = Pattern(0x100, 2);
  DiscFile("t.bin", t);
  DiscFile("e.bin", {});
  DiscFile("f.bin", {});
  DiscFile("l.bin", {});
  WriteFstBin({{false, "a.bin", 0x10000, 0x100},
               {false, "e.bin", 0x10000, 0},  // at a.bin's offset
               {false, "f.bin", 0x10080, 0},  // inside a.bin
               {false, "m.bin", 0x14000, 0x100},  // not in the extracted disc
               {false, "t.bin", 0x18000, 0x100},
               {false, "big.bin", 0x40000, 0x90000},
               {false, "l.bin", 0xD0000, 0}});  // empty, where big.bin ends
  const fs::path mod = folder_ / "mod";
  const std::vector<uint8_t> a = Pattern(0x180, 11);
  const std::vector<uint8_t> l = Pattern(0x40, 12);
  WriteBytes(mod / "a.bin", a);
  WriteBytes(mod / "l.bin", l);
  testing::internal::CaptureStderr();
  Init({{mod, std::nullopt}});

  ExpectOffsetReads({
      {"a moved file's old offset, where an empty file lay", 0x10000, 0x20, &a, 0},
      {"inside its old range, where another empty file lay", 0x10080, 0x20, &a, 0x80},
      {"the offset of a file the extracted disc lacks", 0x14000, 0x20, nullptr, 0},
      {"inside that file's range", 0x14040, 0x20, nullptr, 0},
      {"the moved file's old offset in words", 0x10000 / 4, 0x20, &a, 0},
      {"in words, inside its old range", 0x10084 / 4, 0x20, &a, 0x84},
      {"a kept file's offset in words", 0x18000 / 4, 0x20, &t, 0},
      {"the old offset of an empty last file given bytes", 0xD0000, 0x20, &l, 0},
  });
  // The empty files are still in the guest's table, and read by entry.
  ExpectReads({{"/e.bin", {}}, {"/f.bin", {}}, {"/a.bin", a}, {"/t.bin", t}, {"/l.bin", l}}, 0x40);
  testing::internal::GetCapturedStderr();
}

// What the property test saw of a disc's layout.
struct Features {
  bool emptyAtAnOffsetShared = false;  // an empty file at another file's offset
  bool twoFilesAtOneOffset = false;    // two files that are not empty
  bool largerReplacement = false;      // an overlay file larger than the disc's
  bool listedTwice = false;            // a file the disc's table lists twice
  bool nearTheTop = false;             // a file of the disc's table within 16 MiB of 4 GiB
  bool longClaim = false;              // a row claiming 1 MiB or more
  bool pastTheTop = false;             // a row running past 4 GiB
  bool folderMapping = false;          // a folder mapping that replaced or added a file
  bool byName = false;                 // a mapping that replaced files by their name
};

class RandomDiscs : public DiscExtents {
 protected:
  // Some 50,000 small files come and go: on a memory file system where
  // there is one, so that the test does not wait on a busy disk.
  static fs::path ScratchBase() {
    std::error_code ec;
    return fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                                               : fs::temp_directory_path();
  }

  void SetUp() override {
    DiscExtents::SetUp();
    root_ = scratch_ / "disc";
    RuntimeConfigFile::UseDvdRootForThisRun(root_);
  }

  // The disc folder and the overlay folders, fresh; the overlays as DVDInit takes them.
  std::vector<Overlay> Write(const random_disc::Disc& disc) {
    fs::remove_all(root_);
    fs::remove_all(scratch_ / "overlays");
    fs::create_directories(root_ / "files");
    WriteFstBin(disc.rows);
    for (const random_disc::HostFile& file : disc.files) WriteBytes(root_ / "files" / file.path, file.bytes);
    std::vector<Overlay> overlays;
    for (size_t i = 0; i < disc.overlays.size(); ++i) {
      const random_disc::OverlaySpec& spec = disc.overlays[i];
      const fs::path root = scratch_ / "overlays" / std::to_string(i);
      fs::create_directories(root);
      for (const random_disc::HostFile& file : spec.files) WriteBytes(root / file.path, file.bytes);
      std::optional<PatchSet> patches;
      if (!spec.plain) {
        patches.emplace();
        for (const random_disc::FileMapping& mapping : spec.mappings) {
          const MappingKind kind = mapping.kind == random_disc::MappingKind::kFile     ? MappingKind::File
                                   : mapping.kind == random_disc::MappingKind::kFolder ? MappingKind::Folder
                                                                                       : MappingKind::FolderByName;
          patches->mappings.push_back({kind, mapping.discPath, root / mapping.file, mapping.recursive, mapping.create});
        }
      }
      overlays.push_back({root, patches});
    }
    return overlays;
  }

  // The plain model: key -> host file, from the disc's trees, then the
  // overlays from the lowest precedence to the highest.
  std::map<std::string, fs::path> Model(const random_disc::Disc& disc, const std::vector<Overlay>& overlays,
                                        Features& features) const {
    std::map<std::string, fs::path> model;
    const auto walk = [&model](const fs::path& folder, const std::string& prefix) {
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
          model[random_disc::Lower(prefix + entry.path().lexically_relative(folder).string())] = entry.path();
        }
      }
    };
    walk(root_ / "files", "/");
    walk(root_ / "sys", "/sys/");
    const std::map<std::string, fs::path> discFiles = model;
    for (size_t i = overlays.size(); i-- > 0;) {
      if (disc.overlays[i].plain) {
        walk(overlays[i].root, "/");
        continue;
      }
      for (const random_disc::FileMapping& mapping : disc.overlays[i].mappings) {
        const fs::path host = overlays[i].root / mapping.file;
        if (mapping.kind == random_disc::MappingKind::kFile) {
          const std::string key = random_disc::Lower(mapping.discPath);
          if (mapping.create || model.count(key) != 0) model[key] = host;
          continue;
        }
        // The files of a folder mapping, by their path below its folder.
        std::vector<std::pair<std::string, fs::path>> listed;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(host)) {
          const std::string relative = entry.path().lexically_relative(host).generic_string();
          if (entry.is_regular_file() && (mapping.recursive || relative.find('/') == std::string::npos)) {
            listed.emplace_back(relative, entry.path());
          }
        }
        if (mapping.kind == random_disc::MappingKind::kFolder) {
          const std::string prefix = mapping.discPath == "/" ? "" : mapping.discPath;
          for (const auto& [relative, file] : listed) {
            const std::string key = random_disc::Lower(prefix + "/" + relative);
            if (mapping.create || model.count(key) != 0) {
              model[key] = file;
              features.folderMapping = true;
            }
          }
          continue;
        }
        // By name: every disc path of the file's name, as the index holds
        // them when the mapping applies.
        std::map<std::string, std::vector<std::string>> byName;
        for (const auto& [key, file] : model) byName[key.substr(key.rfind('/') + 1)].push_back(key);
        for (const auto& [relative, file] : listed) {
          const auto found = byName.find(random_disc::Lower(file.filename().string()));
          if (found == byName.end()) continue;
          for (const std::string& key : found->second) model[key] = file;
          features.byName = true;
        }
      }
    }
    for (const auto& [key, host] : model) {
      const auto found = discFiles.find(key);
      features.largerReplacement = features.largerReplacement ||
                                   (found != discFiles.end() && fs::file_size(host) > fs::file_size(found->second));
    }
    return model;
  }

  static void Layout(const random_disc::Disc& disc, Features& features) {
    std::map<uint32_t, std::pair<int, int>> atOffset;  // offset -> empty and other files there
    for (const FstRow& row : disc.rows) {
      if (row.directory || row.first == 0) continue;
      ++(row.second == 0 ? atOffset[row.first].first : atOffset[row.first].second);
      const bool pastTheTop = uint64_t{row.first} + row.second > uint64_t{1} << 32;
      features.nearTheTop = features.nearTheTop || (row.first >= 0xFF000000u && !pastTheTop);
      features.longClaim = features.longClaim || row.second >= 0x100000;
      features.pastTheTop = features.pastTheTop || pastTheTop;
    }
    for (const auto& [offset, count] : atOffset) {
      const bool sharedWithEmpty = count.first > 0 && count.first + count.second > 1;
      features.emptyAtAnOffsetShared = features.emptyAtAnOffsetShared || sharedWithEmpty;
      features.twoFilesAtOneOffset = features.twoFilesAtOneOffset || count.second > 1;
    }
    std::set<std::string> keys;
    for (const DiscRange& range : DiscRanges(disc)) {
      features.listedTwice = !keys.insert(range.key).second || features.listedTwice;
    }
  }

  // Every byte of the file in pieces of random sizes: by entry up to past the
  // end (zeros there), by offset within the file. Returns the reads done.
  static uint64_t ReadEveryByte(const TableFile& file, const std::vector<uint8_t>& bytes, random_disc::Rng& rng,
                                const std::function<void(const std::string&)>& mismatch) {
    const auto size = static_cast<uint32_t>(bytes.size());
    static const uint32_t kPieces[] = {8, 64, 512};
    const uint32_t piece = std::max(rng.Percent(75) ? kPieces[rng.Below(3)] : size + 16, size / 12 + 1);
    uint64_t reads = 0;
    for (uint32_t at = 0; at <= size; ++reads) {
      const uint32_t length = 1 + rng.Below(piece);
      if (ReadByEntry(file, at, length) != Expected(bytes, at, length)) {
        mismatch(file.path + " by entry at " + std::to_string(at) + " for " + std::to_string(length));
      }
      at += length;
    }
    for (uint32_t at = 0; at < size; ++reads) {
      const uint32_t length = std::min(1 + rng.Below(piece), size - at);
      const bool lowLevel = rng.Percent(30);
      if (ReadByOffset(file.offset + at, length, lowLevel) != Expected(bytes, at, length)) {
        mismatch(file.path + (lowLevel ? " low read at " : " by offset at ") + std::to_string(at) + " for " +
                 std::to_string(length));
      }
      at += length;
    }
    if (size != 0) {
      // From the file's last bytes on past its end: never a success, whatever
      // lies after it.
      const uint32_t at = size - 1 - rng.Below(std::min<uint32_t>(size, 64));
      const uint32_t length = size - at + 1 + rng.Below(64);
      const bool lowLevel = rng.Percent(30);
      if (ReadByOffset(file.offset + at, length, lowLevel) != std::nullopt) {
        mismatch(file.path + (lowLevel ? " low read" : " read") + " across its end at " + std::to_string(at) +
                 " for " + std::to_string(length) + " (the read must fail)");
      }
      ++reads;
    }
    reads += ReadNoBytes(&file, rng.Below(uint64_t{size} + 17), file.offset + rng.Below(std::max<uint32_t>(size, 1)),
                         mismatch);
    return reads;
  }

  // The bytes the disc's table gave a file: from its offset rounded down to
  // a word (as offsets are published), an empty file spanning one byte.
  struct DiscRange {
    std::string key;
    uint64_t start;
    uint64_t end;
  };

  // The ranges of the files of the disc's table, walked from its rows; none
  // when the table reader refuses the table (a path past 1,024 bytes), and
  // none at offset 0, which stands for no offset.
  static std::vector<DiscRange> DiscRanges(const random_disc::Disc& disc) {
    std::vector<DiscRange> ranges;
    if (disc.longPath > 1024) return ranges;
    std::vector<std::pair<uint32_t, std::string>> folders{{static_cast<uint32_t>(disc.rows.size() + 1), ""}};
    for (size_t i = 0; i < disc.rows.size(); ++i) {
      while (folders.back().first <= i + 1) folders.pop_back();
      const FstRow& row = disc.rows[i];
      const std::string path = folders.back().second + "/" + row.name;
      if (row.directory) {
        folders.emplace_back(row.second, path);
        continue;
      }
      const uint64_t start = row.first & ~3u;
      if (start != 0) ranges.push_back({random_disc::Lower(path), start, start + std::max<uint32_t>(row.second, 1)});
    }
    return ranges;
  }

  // The file a read by disc offset at `offset` must reach, and the offset's
  // place in it; none when the read must fail. A file with bytes whose bytes
  // the guest's table lays there; else, of the disc's ranges of the files
  // with bytes of the guest's table holding the offset, the one starting
  // first (at one start, the one later in the table's order). Else no file
  // with bytes: an empty file of the guest's table lies there, or the disc's
  // table gave the offset to a file (one the extracted disc may lack); or,
  // where neither is, the offset counts in words. `contested` counts the
  // offsets where that chose between ranges.
  static std::optional<std::pair<std::string, uint64_t>> Owner(uint64_t offset,
                                                               const std::map<std::string, TableFile>& table,
                                                               const std::vector<DiscRange>& ranges,
                                                               uint64_t& contested, bool inWords = false) {
    for (const auto& [key, file] : table) {
      if (file.size != 0 && file.offset <= offset && offset < uint64_t{file.offset} + file.size) {
        return std::pair{key, offset - file.offset};
      }
    }
    const DiscRange* owner = nullptr;
    int candidates = 0;
    for (const DiscRange& range : ranges) {
      if (offset < range.start || offset >= range.end) continue;
      const auto file = table.find(range.key);
      if (file == table.end() || file->second.size == 0) continue;
      ++candidates;
      if (owner == nullptr || range.start < owner->start ||
          (range.start == owner->start && file->second.index > table.at(owner->key).index)) {
        owner = &range;
      }
    }
    if (owner != nullptr) {
      contested += candidates > 1 ? 1 : 0;
      return std::pair{owner->key, offset - owner->start};
    }
    for (const auto& [key, file] : table) {
      if (file.size == 0 && file.offset == offset) return std::nullopt;
    }
    for (const DiscRange& range : ranges) {
      if (range.start <= offset && offset < range.end) return std::nullopt;
    }
    return inWords ? std::nullopt : Owner(offset * 4, table, ranges, contested, true);
  }

  // The bytes of the model's host file of `key`; none for a key the model
  // lacks (the table's file without a host file is told already).
  static std::vector<uint8_t> HostBytesOf(const std::map<std::string, fs::path>& model, const std::string& key) {
    const auto found = model.find(key);
    return found != model.end() ? ReadHost(found->second) : std::vector<uint8_t>{};
  }

  struct OldOffsetReads {
    uint64_t ranges = 0;
    uint64_t reads = 0;
    uint64_t contested = 0;  // reads where the disc's ranges overlap
    uint64_t inWords = 0;    // of the reads, those by the offset in words
  };

  // A read at every offset of every disc range that the guest's table no
  // longer gives its file as it is (moved, smaller or empty now, or missing
  // from the extracted disc), of a random length that now and then runs far
  // past the range, by the absolute read or the low-level one, against
  // Owner; at a quarter of the word-aligned offsets, a read by the offset in
  // words as well.
  static void ReadAtOldOffsets(const std::map<std::string, TableFile>& table,
                               const std::map<std::string, fs::path>& model, const std::vector<DiscRange>& ranges,
                               random_disc::Rng& rng,
                               const std::function<void(const std::string&)>& mismatch, OldOffsetReads& counts) {
    std::map<std::string, std::vector<uint8_t>> bytesOf;
    const auto bytes = [&](const std::string& key) -> const std::vector<uint8_t>& {
      auto found = bytesOf.find(key);
      if (found == bytesOf.end()) found = bytesOf.emplace(key, HostBytesOf(model, key)).first;
      return found->second;
    };
    const auto read = [&](const std::string& name, uint64_t offset, uint32_t length, const char* road) {
      std::optional<std::vector<uint8_t>> expected;
      if (const auto owner = Owner(offset, table, ranges, counts.contested)) {
        const std::vector<uint8_t>& of = bytes(owner->first);
        if (owner->second + length <= of.size()) expected = Expected(of, static_cast<uint32_t>(owner->second), length);
      }
      const bool lowLevel = rng.Percent(30);
      if (ReadByOffset(static_cast<uint32_t>(offset), length, lowLevel) != expected) {
        mismatch(name + (lowLevel ? " low read " : " read ") + road + std::to_string(offset) + " for " +
                 std::to_string(length) + (expected ? "" : " (the read must fail)"));
      }
    };
    for (const DiscRange& range : ranges) {
      const auto file = table.find(range.key);
      if (file != table.end() && file->second.offset == range.start &&
          uint64_t{file->second.offset} + std::max<uint32_t>(file->second.size, 1) == range.end) {
        continue;
      }
      const std::string name = file != table.end() ? file->second.path : range.key + " (not extracted)";
      ++counts.ranges;
      for (const uint64_t at : OffsetsOf(range, ranges, table, rng)) {
        const uint32_t length =
            1 + rng.Below(rng.Percent(80) ? 64 : std::min<uint64_t>(2 * (range.end - range.start) + 64, 1 << 20));
        read(name, at, length, "at old offset ");
        ++counts.reads;
        if (rng.Percent(5)) counts.reads += ReadNoBytes(nullptr, 0, static_cast<uint32_t>(at), mismatch);
        if (at % 4 == 0 && rng.Percent(25)) {
          read(name, at / 4, length, "in words at ");
          ++counts.reads;
          ++counts.inWords;
        }
      }
    }
  }

  // The offsets of a disc range to read at, below 4 GiB: every one of a
  // range of up to 4 KiB; of a longer one (a row claiming bytes its host file
  // lacks), its first and last 1,024, a few around each start and end of
  // another range or file inside it, and 512 at random.
  static std::set<uint64_t> OffsetsOf(const DiscRange& range, const std::vector<DiscRange>& ranges,
                                      const std::map<std::string, TableFile>& table, random_disc::Rng& rng) {
    std::set<uint64_t> offsets;
    const uint64_t end = std::min<uint64_t>(range.end, uint64_t{1} << 32);
    const auto around = [&](uint64_t at, uint64_t before, uint64_t after) {
      for (uint64_t o = at > range.start + before ? at - before : range.start; o < end && o < at + after; ++o) {
        offsets.insert(o);
      }
    };
    if (end - range.start <= 4096) {
      around(range.start, 0, end - range.start);
      return offsets;
    }
    around(range.start, 0, 1024);
    around(end, 1024, 0);
    for (const DiscRange& other : ranges) {
      around(other.start, 4, 4);
      around(other.end, 4, 4);
    }
    for (const auto& [key, file] : table) {
      around(file.offset, 4, 4);
      around(uint64_t{file.offset} + file.size, 4, 4);
    }
    for (int i = 0; i < 512; ++i) offsets.insert(range.start + rng.Below(end - range.start));
    return offsets;
  }

  // Reads at offsets no range of the disc's table holds (below, between and
  // past them, past the files placed after the disc, at the last words below
  // 4 GiB), where a read is taken in words, against Owner.
  static uint64_t ReadInGaps(const std::map<std::string, TableFile>& table,
                             const std::map<std::string, fs::path>& model, const std::vector<DiscRange>& ranges,
                             random_disc::Rng& rng, const std::function<void(const std::string&)>& mismatch) {
    std::vector<uint64_t> offsets{4, 0xFFFFFFFC, 0xFFFFFFFF, 0x3FFFFFFC, 0x40000000};
    for (const DiscRange& range : ranges) {
      offsets.push_back(range.end);
      offsets.push_back(range.end + 4 * rng.Below(64));
      if (range.start >= 4) offsets.push_back(range.start - 4);
    }
    for (const auto& [key, file] : table) offsets.push_back(uint64_t{file.offset} + std::max<uint32_t>(file.size, 1));
    for (int i = 0; i < 64; ++i) offsets.push_back(rng.Next() & 0xFFFFFFFCu);
    uint64_t reads = 0;
    uint64_t unused = 0;
    for (const uint64_t offset : offsets) {
      if (offset > 0xFFFFFFFFu) continue;
      std::optional<std::vector<uint8_t>> expected;
      const uint32_t length = 1 + rng.Below(64);
      if (const auto owner = Owner(offset, table, ranges, unused)) {
        const std::vector<uint8_t> bytes = HostBytesOf(model, owner->first);
        if (owner->second + length <= bytes.size()) {
          expected = Expected(bytes, static_cast<uint32_t>(owner->second), length);
        }
      }
      const bool lowLevel = rng.Percent(30);
      if (ReadByOffset(static_cast<uint32_t>(offset), length, lowLevel) != expected) {
        mismatch(std::string(lowLevel ? "low read" : "read") + " in a gap at " + std::to_string(offset) + " for " +
                 std::to_string(length) + (expected ? "" : " (the read must fail)"));
      }
      reads += 1 + ReadNoBytes(nullptr, 0, static_cast<uint32_t>(offset), mismatch);
    }
    return reads;
  }

  config_test::TempFolder scratch_{ScratchBase()};
};

// Random discs (random_disc.h) with random overlays: the guest's table lists
// exactly the files a plain model of the host folders names, each with its
// host file's size, and every byte of every file reads as the host file
// holds it, from the read cache or (with a small cache) from the disk. Reads
// by disc offset at every offset the disc's table gave a file that the
// guest's table puts elsewhere (or gives fewer bytes) reach the file Owner
// names. Reads of no bytes, by entry and by offset, write nothing.
TEST_F(RandomDiscs, EveryFileReadsItsOwnBytes) {
  constexpr uint64_t kDiscs = 2000;
  uint64_t files = 0;
  uint64_t reads = 0;
  OldOffsetReads oldOffsets;
  uint64_t mismatches = 0;
  uint64_t failedDiscs = 0;
  uint64_t seen[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};  // discs with each of the features
  std::string report;
  for (uint64_t seed = 1; seed <= kDiscs; ++seed) {
    const random_disc::Disc disc = random_disc::Generate(seed);
    random_disc::Rng rng(seed ^ 0x5EEDu);
    bool failed = false;
    const auto mismatch = [&](const std::string& what) {
      if (++mismatches <= 10) report += "disc " + std::to_string(seed) + ": " + what + "\n";
      failed = true;
    };
    ResetDiscStateForTesting();
    const std::vector<Overlay> overlays = Write(disc);
    Features features;
    Layout(disc, features);
    const std::map<std::string, fs::path> model = Model(disc, overlays, features);
    seen[0] += features.emptyAtAnOffsetShared ? 1 : 0;
    seen[1] += features.twoFilesAtOneOffset ? 1 : 0;
    seen[2] += features.largerReplacement ? 1 : 0;
    seen[3] += features.listedTwice ? 1 : 0;
    seen[4] += features.nearTheTop ? 1 : 0;
    seen[5] += features.longClaim ? 1 : 0;
    seen[6] += features.pastTheTop ? 1 : 0;
    seen[7] += features.folderMapping ? 1 : 0;
    seen[8] += features.byName ? 1 : 0;

    if (rng.Percent(10)) SetReadCacheCapForTesting(rng.Below(2000));
    testing::internal::CaptureStderr();
    Init(overlays);
    const std::map<std::string, TableFile> table = GuestTable();
    for (const auto& [key, file] : table) {
      if (model.count(key) == 0) mismatch(file.path + " is in the table but no host file");
    }
    for (const auto& [key, host] : model) {
      const auto found = table.find(key);
      if (found == table.end()) {
        mismatch(key + " is missing from the table");
        continue;
      }
      const std::vector<uint8_t> bytes = ReadHost(host);
      if (found->second.size != bytes.size()) {
        mismatch(found->second.path + ": the table says " + std::to_string(found->second.size) + " bytes");
      }
      reads += ReadEveryByte(found->second, bytes, rng, mismatch);
      ++files;
    }
    // A file that the guest's table does not give the disc's offset lies past
    // every range the disc's table gave that ends at or below 4 GiB, and
    // outside the part below 4 GiB of a moved file's range running past it:
    // there, reads by disc offset mean another file (a table extent wins
    // over an old range, so the reads below cannot tell).
    const std::vector<DiscRange> ranges = DiscRanges(disc);
    const auto atItsOffset = [&](const std::string& key) {
      const auto file = table.find(key);
      return file != table.end() && std::any_of(ranges.begin(), ranges.end(), [&](const DiscRange& range) {
               return range.key == key && range.start == file->second.offset;
             });
    };
    constexpr uint64_t k4GiB = uint64_t{1} << 32;
    uint64_t discEnd = 0;
    for (const DiscRange& range : ranges) discEnd = std::max(discEnd, range.end <= k4GiB ? range.end : 0);
    for (const auto& [key, file] : table) {
      if (atItsOffset(key)) continue;
      if (file.offset < discEnd) {
        mismatch(file.path + " is placed at " + std::to_string(file.offset) + ", inside the disc's ranges");
      }
      const uint64_t end = uint64_t{file.offset} + std::max<uint32_t>(file.size, 1);
      for (const DiscRange& range : ranges) {
        const auto moved = table.find(range.key);
        if (range.end > k4GiB && moved != table.end() && moved->second.size != 0 && !atItsOffset(range.key) &&
            file.offset < k4GiB && range.start < end) {
          mismatch(file.path + " is placed at " + std::to_string(file.offset) + ", over the range of " +
                   moved->second.path + " from " + std::to_string(range.start) + " running past 4 GiB");
        }
      }
    }
    ReadAtOldOffsets(table, model, ranges, rng, mismatch, oldOffsets);
    reads += ReadInGaps(table, model, ranges, rng, mismatch);
    const std::string log = testing::internal::GetCapturedStderr();
    if (failed && failedDiscs++ == 0) report += "log of disc " + std::to_string(seed) + ":\n" + log.substr(0, 3000);
  }
  EXPECT_EQ(mismatches, 0u) << report;
  std::printf(
      "%llu discs (%llu with an empty file at another's offset, %llu with two files at one offset, %llu with a "
      "larger replacement, %llu with a file listed twice, %llu near 4 GiB, %llu with a row claiming 1 MiB or "
      "more, %llu with a row running past 4 GiB, %llu with a folder mapping, %llu with files replaced by name), "
      "%llu files, %llu reads, %llu reads at %llu old ranges "
      "(%llu where ranges overlap, %llu in words), %llu mismatches in %llu discs\n",
      static_cast<unsigned long long>(kDiscs), static_cast<unsigned long long>(seen[0]),
      static_cast<unsigned long long>(seen[1]), static_cast<unsigned long long>(seen[2]),
      static_cast<unsigned long long>(seen[3]), static_cast<unsigned long long>(seen[4]),
      static_cast<unsigned long long>(seen[5]), static_cast<unsigned long long>(seen[6]),
      static_cast<unsigned long long>(seen[7]), static_cast<unsigned long long>(seen[8]),
      static_cast<unsigned long long>(files), static_cast<unsigned long long>(reads),
      static_cast<unsigned long long>(oldOffsets.reads), static_cast<unsigned long long>(oldOffsets.ranges),
      static_cast<unsigned long long>(oldOffsets.contested), static_cast<unsigned long long>(oldOffsets.inWords),
      static_cast<unsigned long long>(mismatches), static_cast<unsigned long long>(failedDiscs));
  // Each feature the generator draws is reached, so that a generator that
  // stopped drawing one cannot pass unseen.
  for (uint64_t discs : seen) EXPECT_GT(discs, 50u);
}

}  // namespace
