// The disc index over real folders: the "files" and "sys" trees, overlay
// roots and mappings, and the runtime table built and published from it.
#include "runtime/disc/disc_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "runtime/disc/disc_reads.h"
#include "runtime/disc/dvd_fst_contract.h"
#include "runtime/disc/read_cache.h"
#include "runtime/disc/runtime_fst.h"
#include "tests/disc/disc_test_support.h"
#include "tests/support/contains_once.h"
#include "tests/support/death_test_folder.h"
#include "runtime/cpu/fatal.h"

namespace {
using namespace disc_test;
using RuntimeRiivolution::Mapping;
using RuntimeRiivolution::MappingKind;
using RuntimeRiivolution::Overlay;
using RuntimeRiivolution::PatchSet;
using testing::HasSubstr;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DiscIndex : public DiscTest {
 protected:
  // The index, then the table from it, as DVDInit builds them.
  void Build(const std::vector<Overlay>& overlays = {}) {
    BuildDiscIndexFrom(root_, overlays);
    LoadFstIndex();
    BuildAndPublishRuntimeFst();
  }
  const DVDFileEntry* Entry(const std::string& discPath) {
    const auto found = g_pathToEntry.find(DvdFstContract::LowerAscii(discPath));
    return found == g_pathToEntry.end() ? nullptr : &g_fileEntries[static_cast<size_t>(found->second)];
  }
  uint32_t OffsetOf(const std::string& discPath) {
    const DVDFileEntry* entry = Entry(discPath);
    EXPECT_NE(entry, nullptr) << discPath;
    return entry != nullptr ? entry->wordOffset * 4 : 0;
  }
  static Overlay Plain(const fs::path& root) { return {root, std::nullopt}; }

  // In a child: the index of an empty disc, the files `registerFiles` adds,
  // then the table, which must end the process with the refusal `message`
  // (a pattern).
  void ExpectTableRefused(const char* runLogFolder, const std::function<void()>& registerFiles,
                          const std::string& message) {
    EXPECT_EXIT(
        {
          setenv("GLOAM_NO_POPUP", "1", 1);
          SetRunLogDirectory(test_support::DeathTestFolder(runLogFolder));
          WriteFstBin({});
          BuildDiscIndexFrom(root_, {});
          registerFiles();
          LoadFstIndex();
          BuildAndPublishRuntimeFst();
        },
        testing::ExitedWithCode(1), "\\[dvd\\] ERROR: cannot publish the runtime FST: " + message + "\n");
    fs::remove_all(test_support::DeathTestFolder(runLogFolder));
  }
};

TEST_F(DiscIndex, FilesAndSysTreesAreIndexedCaseInsensitively) {
  DiscFile("Audio/Song.bin", Pattern(16, 1));
  WriteBytes(root_ / "sys" / "boot.bin", Pattern(2, 0));
  WriteFstBin({});
  BuildDiscIndexFrom(root_, {});
  for (const char* path : {"/Audio/Song.bin", "/audio/song.bin", "\\AUDIO\\SONG.BIN", "/x/../Audio/./Song.bin",
                           "/sys/boot.bin", "/SYS/FST.BIN"}) {
    EXPECT_TRUE(DvdEntryExists(path)) << path;
  }
  EXPECT_FALSE(DvdEntryExists("/boot.bin"));
  EXPECT_FALSE(DvdEntryExists("/Audio"));
  const DVDFileEntry& song = g_fileEntries[static_cast<size_t>(g_pathToEntry.at("/audio/song.bin"))];
  EXPECT_EQ(song.discPath, "/Audio/Song.bin");
  EXPECT_EQ(song.size, 16u);
  EXPECT_EQ(song.wordOffset, 0u);
}

// The disc's table places a.bin at 0x100000 and b.bin at 0x200000 (0x20
// bytes): they keep those offsets, and the sys files follow from 0x200020,
// each at the next multiple of 32 after the previous one's end (a file under
// 4 bytes takes 4).
TEST_F(DiscIndex, DiscFilesKeepTheirOffsetsAndSysFilesFollowTheLastByte) {
  DiscFile("a.bin", Pattern(0x100, 1));
  DiscFile("b.bin", Pattern(0x20, 2));
  WriteFstBin({{false, "a.bin", 0x100000, 0x100}, {false, "b.bin", 0x200000, 0x20}});
  WriteBytes(root_ / "sys" / "boot.bin", Pattern(2, 0));
  WriteBytes(root_ / "sys" / "bi2.bin", Pattern(0x21, 0));
  WriteBytes(root_ / "sys" / "main.dol", Pattern(0x40, 0));
  BuildDiscIndexFrom(root_, {});
  std::vector<std::pair<std::string, uint32_t>> sysFiles;  // registration order
  for (const DVDFileEntry& entry : g_fileEntries) {
    if (entry.discPath.rfind("/sys/", 0) == 0) sysFiles.emplace_back(entry.discPath, entry.size);
  }
  ASSERT_EQ(sysFiles.size(), 4u);
  LoadFstIndex();
  BuildAndPublishRuntimeFst();

  EXPECT_EQ(OffsetOf("/a.bin"), 0x100000u);
  EXPECT_EQ(OffsetOf("/b.bin"), 0x200000u);
  uint64_t next = 0x200020;
  for (const auto& [path, size] : sysFiles) {
    SCOPED_TRACE(path);
    EXPECT_EQ(OffsetOf(path), next);
    next = (next + std::max<uint32_t>(size, 4) + 31) & ~uint64_t{31};
  }
  EXPECT_EQ(Entry("/sys")->isDirectory, true);
}

TEST_F(DiscIndex, OverlaysReplaceAndAddFilesAndThePublishedTableSaysSo) {
  DiscFile("a.bin", Pattern(0x100, 1));
  DiscFile("b.bin", Pattern(0x20, 2));
  DiscFile("Audio/Song.bin", Pattern(0x10, 3));
  DiscFile("Alt/song.bin", Pattern(0x10, 4));
  WriteFstBin({{false, "a.bin", 0x100000, 0x100},
               {true, "Alt", 0, 4},
               {false, "song.bin", 0x180000, 0x10},
               {true, "Audio", 0, 6},
               {false, "Song.bin", 0x190000, 0x10},
               {false, "b.bin", 0x200000, 0x20}});
  const fs::path first = folder_ / "first";
  const fs::path second = folder_ / "second";
  const fs::path byName = folder_ / "by-name";
  WriteBytes(first / "a.bin", Pattern(0x300, 5));  // larger than the disc's
  WriteBytes(first / "New.bin", Pattern(3, 6));
  WriteBytes(second / "a.bin", Pattern(0x10, 7));
  WriteBytes(second / "Only2.bin", Pattern(8, 8));
  WriteBytes(byName / "deep" / "SONG.BIN", Pattern(0x30, 9));
  const Overlay mapped{folder_ / "mapped", PatchSet{{Mapping{MappingKind::FolderByName, "", byName, true, false},
                                                    Mapping{MappingKind::File, "/Missing.bin", first / "New.bin",
                                                            true, false}},
                                                   0}};
  testing::internal::CaptureStderr();
  Build({Plain(first), Plain(second), mapped});
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_THAT(log, HasSubstr("[dvd] " + byName.string() + ": replaced 2 disc file(s) by filename\n"));
  EXPECT_THAT(log, HasSubstr("[dvd] " + first.string() +
                             ": no Riivolution XML found, treating the root as a disc-shaped overlay\n"));
  EXPECT_THAT(log, HasSubstr("[dvd] disc index: "));
  EXPECT_THAT(log, HasSubstr(" overlay registration(s) from 3 root(s)\n"));

  // The first-listed root wins and brings its size; larger than the disc's
  // file, it is placed after the disc's last byte, as are the larger songs.
  const DVDFileEntry* a = Entry("/a.bin");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->hostPath, first / "a.bin");
  EXPECT_GE(a->wordOffset * 4, 0x200020u);
  EXPECT_EQ(a->size, 0x300u);
  for (const char* path : {"/Audio/Song.bin", "/Alt/song.bin"}) {
    SCOPED_TRACE(path);
    ASSERT_NE(Entry(path), nullptr);
    EXPECT_EQ(Entry(path)->hostPath, byName / "deep" / "SONG.BIN");
    EXPECT_EQ(Entry(path)->size, 0x30u);
    EXPECT_GE(OffsetOf(path), 0x200020u);
  }
  EXPECT_EQ(OffsetOf("/b.bin"), 0x200000u);
  ASSERT_NE(Entry("/New.bin"), nullptr) << "a plain root adds files";
  ASSERT_NE(Entry("/Only2.bin"), nullptr);
  EXPECT_EQ(Entry("/Missing.bin"), nullptr) << "a File mapping without create adds nothing";
  EXPECT_GE(OffsetOf("/New.bin"), 0x200020u);
  EXPECT_EQ(OffsetOf("/New.bin") % 32, 0u);

  // Every file has its own extent; the table in guest memory is the image.
  std::set<uint64_t> starts;
  for (const PublishedExtent& extent : g_publishedExtents) {
    EXPECT_TRUE(starts.insert(extent.start).second);
    EXPECT_FALSE(g_fileEntries[static_cast<size_t>(extent.entry)].isDirectory);
  }
  EXPECT_EQ(Memory::Read32(0x80000038), kFstBase);
  const uint32_t size = Memory::Read32(0x8000003C);
  ASSERT_GT(size, 12u);
  const std::vector<uint8_t> image = GuestBytes(kFstBase, size);
  EXPECT_EQ(Memory::Read8(kFstBase), 1u) << "the root is a directory";
  const uint32_t count = Memory::Read32(kFstBase + 8);
  EXPECT_EQ(count, g_fileEntries.size());
  // Read back with the disc's own rules, the published table lists the files.
  const std::vector<FstFileEntry> published = ParseFstFiles(image);
  std::map<std::string, uint32_t> offsets;
  for (const FstFileEntry& file : published) offsets[file.discPath] = file.offset;
  EXPECT_EQ(offsets.at("/a.bin"), OffsetOf("/a.bin"));
  EXPECT_EQ(offsets.at("/Audio/Song.bin"), OffsetOf("/Audio/Song.bin"));
  EXPECT_EQ(offsets.at("/b.bin"), 0x200000u);
  EXPECT_EQ(offsets.at("/New.bin"), OffsetOf("/New.bin"));
  EXPECT_THAT(log, test_support::ContainsOnce("[dvd] published " + std::to_string(count) + " FST entries (" +
                                              std::to_string(size) +
                                              " bytes) at 0x97dc0000 inside the boot-time MEM2 reservation\n"));
}

// Without a usable table nothing keeps a disc offset; placement starts at
// byte 32, so the first file has an extent and can be read.
TEST_F(DiscIndex, AnUnusableFstBinGivesSyntheticPlacementFromByte32) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"too short", {0, 1, 2}},
      {"no entries", FstBin({})},
      {"count 0", std::vector<uint8_t>(24, 0)},
      {"count past the file", [] {
         std::vector<uint8_t> bytes = FstBin({{false, "a.bin", 0x100000, 0x100}});
         bytes[11] = 40;
         return bytes;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDiscStateForTesting();
    fs::remove_all(root_);
    DiscFile("a.bin", Pattern(0x40, 1));
    WriteBytes(root_ / "sys" / "fst.bin", c.bytes);
    Build();
    ASSERT_FALSE(g_publishedExtents.empty());
    EXPECT_EQ(g_publishedExtents.front().start, 32u);
    EXPECT_EQ(g_fileEntries[static_cast<size_t>(g_publishedExtents.front().entry)].discPath, "/a.bin");

    Memory::Write32(0x80010000 + 48, 32);
    EXPECT_EQ(DVDReadPrio(0x80010000, 0x80020000, 0x40, 0), 0x40);
    EXPECT_EQ(GuestBytes(0x80020000, 0x40), Pattern(0x40, 1));
  }
}

TEST_F(DiscIndex, AFileOf4GiBOrMoreIsSkippedNotTruncated) {
  const fs::path huge = DiscFile("huge.bin", {});
  fs::resize_file(huge, 0x100000000ull);  // sparse: takes no space
  DiscFile("small.bin", Pattern(4, 0));
  WriteFstBin({});
  testing::internal::CaptureStderr();
  BuildDiscIndexFrom(root_, {});
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("[dvd] WARNING: skipping " + huge.string() + ": 4294967296 bytes"));
  EXPECT_FALSE(DvdEntryExists("/huge.bin"));
  EXPECT_TRUE(DvdEntryExists("/small.bin"));
}

TEST_F(DiscIndex, TheDiscTableIsReadWithItsFolders) {
  const std::vector<uint8_t> bytes = FstBin({{true, "Audio", 0, 4},
                                             {false, "z.bin", 0x300, 2},
                                             {true, "Sub", 1, 4},
                                             {false, "top.bin", 0x100, 0x10}});
  const std::vector<FstFileEntry> files = ParseFstFiles(bytes);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].discPath, "/top.bin");
  EXPECT_EQ(files[0].end, 0x110u);
  EXPECT_EQ(files[1].discPath, "/Audio/z.bin");
  EXPECT_EQ(files[1].offset, 0x300u);

  // A name offset past the end stops the walk; a damaged, endless path
  // discards the table.
  std::vector<uint8_t> truncated = FstBin({{false, "a", 1, 1}, {false, "b", 2, 2}});
  truncated[12 * 2 + 3] = 0xF0;
  EXPECT_EQ(ParseFstFiles(truncated).size(), 1u);
  std::vector<FstRow> deep;
  for (uint32_t i = 0; i < 600; ++i) deep.push_back({true, "dd", i, 601});
  deep.push_back({false, "f", 0x100, 4});
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ParseFstFiles(FstBin(deep)).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[dvd] WARNING: ignoring sys/fst.bin: a path in it is longer than 1024 bytes\n");
}

// The limit is on the whole disc path, "/" included, in the root and below.
TEST_F(DiscIndex, TheTableReaderTakesDiscPathsUpTo1024Bytes) {
  for (const size_t length : {size_t{1024}, size_t{1025}}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> top = FstBin({{false, std::string(length - 1, 'a'), 0x100, 4}});
    const std::vector<uint8_t> nested = FstBin({{true, "d", 0, 3}, {false, std::string(length - 3, 'a'), 0x100, 4}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(ParseFstFiles(top).size(), length == 1024 ? 1u : 0u);
    EXPECT_EQ(ParseFstFiles(nested).size(), length == 1024 ? 1u : 0u);
    testing::internal::GetCapturedStderr();
  }
}

TEST_F(DiscIndex, HostPathsResolveForFilesOnly) {
  const fs::path a = DiscFile("Dir/a.bin", Pattern(8, 0));
  WriteFstBin({});
  testing::internal::CaptureStderr();
  EXPECT_STREQ(DVDResolveHostPathForTest("/dir/A.BIN"), a.c_str());
  EXPECT_EQ(DVDResolveHostPathForTest("/Dir"), nullptr);
  EXPECT_EQ(DVDResolveHostPathForTest(""), nullptr);
  EXPECT_EQ(DVDResolveHostPathForTest(nullptr), nullptr);
  EXPECT_EQ(DVDResolveHostPathForTest("/nothing.bin"), nullptr);
  testing::internal::GetCapturedStderr();
}

TEST_F(DiscIndex, KvrzDumpFstWritesThePublishedImage) {
  DiscFile("a.bin", Pattern(8, 0));
  WriteFstBin({});
  const fs::path dump = folder_ / "fst-dump.bin";
  config_test::ScopedEnvironment environment;
  environment.Set("KVRZ_DUMP_FST", dump.string());
  testing::internal::CaptureStderr();
  Build();
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("[dvd] dumped published FST to " + dump.string() + "\n"));
  const std::string bytes = ReadText(dump);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), GuestBytes(kFstBase, Memory::Read32(0x8000003C)));

  ResetDiscStateForTesting();
  const fs::path unwritable = folder_ / "no-such-folder" / "fst.bin";
  environment.Set("KVRZ_DUMP_FST", unwritable.string());
  testing::internal::CaptureStderr();
  Build();
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("[dvd] WARNING: could not dump the published FST to " + unwritable.string() + "\n"));
}

TEST_F(DiscIndex, AnImageOverTheReservationEndsTheProcess) {
  ExpectTableRefused(
      "disc_fst_fit",
      [this] {
        // 180,000 entries of 12 bytes are more than 2 MiB.
        for (uint32_t i = 0; i < 180000; ++i) RegisterFileEntry("/f" + std::to_string(i), root_ / "x", 1);
      },
      "The [0-9]+-byte runtime FST does not fit the 2097152-byte guest reservation at 0x97dc0000\\.");
}

// Mend: placement checked that a file's start fits a 32-bit offset but not
// its end, so the guest's offsets wrapped for the file's tail. Every file's
// bytes now end at or below 4 GiB: a disc offset is kept only where the file
// fits below it (else the file is placed like a larger replacement), and a
// file placed past the disc's end that would not fit refuses the table.
TEST_F(DiscIndex, EveryPlacedFileEndsAtOrBelow4GiB) {
  struct File {
    const char* path;
    uint32_t size;
  };
  const struct {
    const char* name;
    std::vector<FstFileEntry> table;
    std::vector<File> files;
    const char* unfit;  // what the refusal names; null when every file is placed
    uint64_t lastEnd;   // then the end of the last extent
  } cases[] = {
      {"placed past the disc, ending past 4 GiB",
       {},
       {{"/a.bin", 0x50000000 - 32}, {"/big.bin", 0xE0000000}},
       "/big.bin (3758096384 bytes from 0x50000000)",
       0},
      {"placed past the disc, ending at 4 GiB",
       {},
       {{"/a.bin", 0x50000000 - 32}, {"/big.bin", 0xB0000000}},
       nullptr,
       0x100000000},
      {"one byte more",
       {},
       {{"/a.bin", 0x50000000 - 32}, {"/big.bin", 0xB0000001}},
       "/big.bin (2952790017 bytes from 0x50000000)",
       0},
      {"an empty file in the last bytes", {}, {{"/a.bin", 0xFFFFFFE0 - 32}, {"/e.bin", 0}}, nullptr, 0xFFFFFFE1},
      {"starting past 4 GiB",
       {},
       {{"/a.bin", 0xFFFFFFE0 - 32}, {"/b.bin", 4}, {"/c.bin", 4}},
       "/c.bin (4 bytes from 0x100000000)",
       0},
      {"the disc's offset, ending at 4 GiB", {{0xFFFFFF00, 0, 0x100, "/d.bin"}}, {{"/d.bin", 0x100}}, nullptr,
       0x100000000},
      {"the disc's offset, ending at 4 GiB, larger: nothing fits past it",
       {{0xFFFFFF00, 0, 0x100, "/d.bin"}},
       {{"/d.bin", 0x101}},
       "/d.bin (257 bytes from 0x100000000)",
       0},
      {"the disc's offset, ending past 4 GiB: placed past the disc",
       {{0xFFFFFF00, 0x100, 0x200, "/d.bin"}},
       {{"/d.bin", 0x200}},
       nullptr,
       0x100 + 0x200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DVDFileEntry> entries;
    std::map<std::string, int32_t> pathToEntry;
    for (const File& file : c.files) {
      pathToEntry[DvdFstContract::LowerAscii(file.path)] = static_cast<int32_t>(entries.size());
      entries.push_back({"/host", file.path, file.size, 0, false});
    }
    std::string unfit;
    EXPECT_EQ(PlaceDiscFiles(entries, pathToEntry, c.table, &unfit), c.unfit == nullptr);
    if (c.unfit != nullptr) {
      EXPECT_EQ(unfit, c.unfit);
      continue;
    }
    const std::vector<PublishedExtent> extents = ExtentsOf(entries);
    ASSERT_EQ(extents.size(), entries.size());
    EXPECT_EQ(extents.back().end, c.lastEnd);
  }
}

// Mend: a registration that a later one of the same path superseded (the
// disc's own file under a mod's, a mod's under a higher one's) never reaches
// the table, but it was placed past the disc's end all the same, and its
// bytes could push a file that fits past 4 GiB: the table was refused. Only
// the files the table holds take disc space.
TEST_F(DiscIndex, ASupersededRegistrationTakesNoDiscSpace) {
  const std::vector<FstFileEntry> table{{0x100000, 0x100000 + 0x60000000, 0x60000000, "/movie.bin"}};
  std::vector<DVDFileEntry> entries{{"/disc/movie.bin", "/movie.bin", 0x60000000, 0, false},
                                    {"/mod/movie.bin", "/movie.bin", 0x68000000, 0, false},
                                    {"/higher/movie.bin", "/movie.bin", 0x70000000, 0, false},
                                    {"/disc/sys/fst.bin", "/sys/fst.bin", 0x40, 0, false}};
  const std::map<std::string, int32_t> pathToEntry{{"/movie.bin", 2}, {"/sys/fst.bin", 3}};
  std::string unfit;
  ASSERT_TRUE(PlaceDiscFiles(entries, pathToEntry, table, &unfit)) << unfit;
  EXPECT_EQ(entries[0].wordOffset, 0u) << "superseded";
  EXPECT_EQ(entries[1].wordOffset, 0u) << "superseded";
  EXPECT_EQ(uint64_t{entries[2].wordOffset} * 4, 0x60100000u) << "right after the disc's last byte";
  EXPECT_EQ(uint64_t{entries[3].wordOffset} * 4, 0xD0100000u);
}

// The refusal ends the process at start-up, naming the file.
TEST_F(DiscIndex, AFileEndingPast4GiBEndsTheProcessNamingIt) {
  ExpectTableRefused(
      "disc_fst_4gib",
      [this] {
        // Sizes as the index would hold them; no host file is read.
        RegisterFileEntry("/a.bin", root_ / "a.bin", 0x50000000 - 64);  // after sys/fst.bin
        RegisterFileEntry("/Movies/Big.bin", root_ / "big.bin", 0xE0000000);
      },
      "synthetic disc extents exceed the 32-bit FST word offset range: /Movies/Big\\.bin \\(3758096384 bytes from "
      "0x50000000\\)");
}

TEST_F(DiscIndex, TheRootCheck) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    const char* stderrPattern;
    const char* details;
  } cases[] = {
      {"no dvd_root", [](const fs::path&) { RuntimeConfigFile::UseDvdRootForThisRun({}); },
       "\\[dvd\\] ERROR: No DVD root is configured\n\\[dvd\\] Set \\[paths\\] dvd_root in Config.toml to your "
       "Brindlecap! Gloamhollow, extracted with Dolphin's Extract Entire Disc.\n",
       "No DVD root is configured\n\nSet [paths] dvd_root in Config.toml to your Brindlecap! Gloamhollow, "
       "extracted with Dolphin's Extract Entire Disc."},
      {"no sys/fst.bin", [](const fs::path&) {},
       "\\[dvd\\] ERROR: Configured DVD root is not an extracted DATA directory: /[^\n]*/disc\n\\[dvd\\] Set ",
       "Configured DVD root is not an extracted DATA directory\n\nPath: "},
      {"no files folder",
       [](const fs::path& root) {
         WriteBytes(root / "sys" / "fst.bin", FstBin({}));
         fs::remove_all(root / "files");
       },
       "Configured DVD root is not an extracted DATA directory: /[^\n]*/disc\n",
       "Configured DVD root is not an extracted DATA directory\n\nPath: "},
  };
  const fs::path reports = test_support::DeathTestFolder("disc_root_check");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(reports);
    EXPECT_EXIT(
        {
          setenv("GLOAM_NO_POPUP", "1", 1);
          SetRunLogDirectory(reports);
          c.prepare(root_);
          GetDvdRoot();
        },
        testing::ExitedWithCode(1), c.stderrPattern);
    const std::string report = ReadText(reports / "crash_dvd_root.txt");
    EXPECT_THAT(report, HasSubstr(c.details));
    if (std::string(c.name) == "no dvd_root") {
      EXPECT_THAT(report, testing::Not(HasSubstr("Path:")));
    }
  }
  fs::remove_all(reports);
}

}  // namespace
