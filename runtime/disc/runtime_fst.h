// The runtime file-system table: built from the disc index, every file given
// a disc offset (the disc's own from "sys/fst.bin" where it lists the file,
// else a synthetic one after the disc's last byte), written into the MEM2
// range reserved at boot and published at 0x80000038 (address) and
// 0x8000003C (size), where the game's own DVD library adopts it. Reads map a
// disc offset back to a file through the published extents.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

struct DVDFileEntry;

// One file of the disc's own table.
struct FstFileEntry {
  uint32_t offset = 0;
  uint32_t end = 0;  // offset + size, modulo 2^32
  uint32_t size = 0;
  std::string discPath;  // "/" + folders + name
};

// A file's byte range on the published disc; `entry` indexes g_fileEntries.
struct PublishedExtent {
  uint64_t start = 0;
  uint64_t end = 0;  // exclusive; an empty file still spans one byte
  int32_t entry = 0;
};

// A piece of the disc range that the disc's table gave a file which the
// published table moved (a larger replacement, a file that gave up its
// offset) or gives fewer bytes (a smaller replacement): a game that holds the
// disc's offset still reads that file there, `origin` being where its bytes
// began. Only what no published extent covers.
struct OldExtent {
  uint64_t start = 0;
  uint64_t end = 0;  // exclusive
  uint64_t origin = 0;
  int32_t entry = 0;
};

// A stretch of the disc that the disc's table gave to some file.
struct DiscSpan {
  uint64_t start = 0;
  uint64_t end = 0;  // exclusive
};

extern std::vector<FstFileEntry> g_fstFiles;  // by ascending offset
extern bool g_fstLoaded;
extern std::vector<PublishedExtent> g_publishedExtents;  // by ascending start
extern std::vector<OldExtent> g_oldExtents;              // by ascending start, apart
// Where the disc's table gave any file bytes (held by the table or not), by
// ascending start, apart.
extern std::vector<DiscSpan> g_discSpans;

// Paths in the disc's table longer than this mark the table as damaged.
constexpr size_t kMaxFstPathBytes = 1024;

// The files of a "fst.bin" image, by ascending offset; empty when the image is
// unusable (shorter than 12 bytes, an entry count of 0 or above 0x10000, not
// longer than its entries, or a path longer than kMaxFstPathBytes).
std::vector<FstFileEntry> ParseFstFiles(std::span<const uint8_t> bytes);
// Gives every file of `entries` (the disc index, `pathToEntry` its keys) that
// the table will hold a disc offset; a registration a later one of its path
// superseded gets none. A file that the disc's table lists keeps the table's
// offset unless it is larger than the disc's file or its bytes would overlap
// a file kept before it; an empty file keeps it only where the disc's table
// gave no bytes to a file that has bytes. Every other file is placed past the
// disc's last byte, at multiples of 32.
// The files' extents never overlap, and every file's bytes end at or below
// 4 GiB (a disc offset from which they would not is not kept). Files are
// placed below the start of a row running past 4 GiB whose file moves, where
// reads by the row's old offsets find that file. False when a file placed
// past the disc would not fit there; `unfit` then names it with its size and
// start.
bool PlaceDiscFiles(std::vector<DVDFileEntry>& entries, const std::map<std::string, int32_t>& pathToEntry,
                    std::span<const FstFileEntry> fstFiles, std::string* unfit = nullptr);
// The extents of the files of the table's entries, by ascending start (an
// empty file spans one byte).
std::vector<PublishedExtent> ExtentsOf(const std::vector<DVDFileEntry>& entries);
// The disc's ranges of the files of the table's entries that have bytes
// (`pathToEntry` their keys, `extents` theirs), less what an extent covers,
// by ascending start. A range starts at the disc's offset rounded down to a
// word, as offsets are published; a file empty on the disc spans one byte.
// Where ranges overlap, the one starting first owns the bytes; at one start,
// the one later in the table's order (as the disc offsets are kept).
std::vector<OldExtent> OldExtentsOf(const std::vector<DVDFileEntry>& entries,
                                    const std::map<std::string, int32_t>& pathToEntry,
                                    std::span<const FstFileEntry> fstFiles, std::span<const PublishedExtent> extents);
// The disc's ranges (as OldExtentsOf takes them) of all the files of the
// disc's table, merged.
std::vector<DiscSpan> DiscSpansOf(std::span<const FstFileEntry> fstFiles);
// Reads the disc folder's "sys/fst.bin" into g_fstFiles, once.
void LoadFstIndex();
// Offsets, the table image, the index replaced by the table's entries, the
// extents and old extents, the publication into guest memory, and the dump
// that KVRZ_DUMP_FST asks for. Failures end the process through FailRuntimeFst.
void BuildAndPublishRuntimeFst();
// Reports (crash kind "dvd_fst") and ends the process.
[[noreturn]] void FailRuntimeFst(const std::string& message);

// The extent holding a disc byte offset, or null.
const PublishedExtent* FindPublishedExtent(uint64_t offset);
// The old extent holding a disc byte offset, or null.
const OldExtent* FindOldExtent(uint64_t offset);
// Whether the disc's table gave a disc byte offset to some file.
bool InsideDiscSpan(uint64_t offset);
