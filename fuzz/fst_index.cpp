// Any bytes as a disc's "fst.bin": the reader gives the files it names or
// nothing, never reads outside the bytes, and every file it gives has a path
// of the canonical form within the length limit, in ascending offset order.
// Those files, now and then larger than the table says (as an overlay's
// replacement is) and with a file the table does not list, then get their
// offsets as the runtime table gives them: no two files' extents overlap,
// none ends past 4 GiB, and each file's start finds that file; the disc's
// range of every file with bytes reads a file, through the extents or the old
// extents; no empty file and no file placed past the disc lies where the
// disc's table gave a file bytes; and every range lies in the disc's spans.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "runtime/disc/disc_index.h"
#include "runtime/disc/dvd_fst_contract.h"
#include "runtime/disc/runtime_fst.h"

namespace {

// A file's extent's end, an empty file's one byte counted.
uint64_t ExtentEndOf(const DVDFileEntry& entry) {
  return uint64_t{entry.wordOffset} * 4 + std::max<uint32_t>(entry.size, 1);
}

// The disc's range of every file of the table that has bytes reads a file:
// the published extents and the old ones, apart from each other, cover it;
// each old extent lies in a range the disc's table gave its file.
void CheckOldExtents(const std::vector<FstFileEntry>& files, const std::vector<DVDFileEntry>& table,
                     const std::map<std::string, int32_t>& tableIndex) {
  g_oldExtents = OldExtentsOf(table, tableIndex, files, g_publishedExtents);
  std::vector<std::pair<uint64_t, uint64_t>> covered;
  for (const PublishedExtent& extent : g_publishedExtents) covered.emplace_back(extent.start, extent.end);
  for (const OldExtent& old : g_oldExtents) {
    if (old.start >= old.end || old.origin > old.start || old.entry < 0 ||
        static_cast<size_t>(old.entry) >= table.size() || FindOldExtent(old.start) != &old) {
      __builtin_trap();
    }
    covered.emplace_back(old.start, old.end);
  }
  std::sort(covered.begin(), covered.end());
  for (size_t i = 1; i < covered.size(); ++i) {
    if (covered[i - 1].second > covered[i].first) __builtin_trap();
  }
  std::map<std::pair<uint64_t, int32_t>, uint64_t> rangeEnds;  // (start, table entry) -> end
  for (const FstFileEntry& file : files) {
    const uint64_t start = uint64_t{file.offset / 4} * 4;
    const auto found = tableIndex.find(DvdFstContract::LowerAscii(DvdFstContract::CanonicalizePath(file.discPath)));
    if (start == 0 || found == tableIndex.end() || table[static_cast<size_t>(found->second)].size == 0) continue;
    const uint64_t end = start + std::max<uint32_t>(file.size, 1);
    uint64_t& rangeEnd = rangeEnds[{start, found->second}];
    rangeEnd = std::max(rangeEnd, end);
    size_t i = static_cast<size_t>(std::upper_bound(covered.begin(), covered.end(), std::pair{start, ~uint64_t{0}}) -
                                   covered.begin());
    if (i == 0) __builtin_trap();
    for (uint64_t reached = start; reached < end; ++i) {
      if (i - 1 >= covered.size() || covered[i - 1].first > reached || covered[i - 1].second <= reached) {
        __builtin_trap();
      }
      reached = covered[i - 1].second;
    }
  }
  for (const OldExtent& old : g_oldExtents) {
    const auto range = rangeEnds.find({old.origin, old.entry});
    if (range == rangeEnds.end() || range->second < old.end) __builtin_trap();
  }
}

// The disc's spans hold every range of the disc's table and are apart. An
// empty file of the table keeps no offset inside the range of a file that
// has bytes, and a file placed past the disc lies past the range of every
// file whose bytes end at or below 4 GiB (one whose bytes run past it wraps
// the table's end, as the disc's end is taken) and nowhere in the range below
// 4 GiB of a moved file with bytes, where reads by old offsets find that file.
void CheckSpans(const std::vector<FstFileEntry>& files, const std::vector<DVDFileEntry>& table,
                const std::map<std::string, int32_t>& tableIndex) {
  g_discSpans = DiscSpansOf(files);
  for (size_t i = 0; i < g_discSpans.size(); ++i) {
    if (g_discSpans[i].start >= g_discSpans[i].end || (i > 0 && g_discSpans[i - 1].end >= g_discSpans[i].start)) {
      __builtin_trap();
    }
  }
  struct Range {
    uint64_t start;
    uint64_t end;
    const DVDFileEntry* entry;  // null when the table does not hold the file
    size_t index;               // the entry's, in the table
  };
  std::vector<Range> ranges;
  std::vector<bool> atItsOffset(table.size(), false);
  uint64_t discEnd = 0;
  for (const FstFileEntry& file : files) {
    const uint64_t start = uint64_t{file.offset / 4} * 4;
    if (start == 0) continue;
    const uint64_t end = start + std::max<uint32_t>(file.size, 1);
    if (!InsideDiscSpan(start) || !InsideDiscSpan(end - 1)) __builtin_trap();
    if (uint64_t{file.offset} + file.size <= uint64_t{1} << 32) discEnd = std::max(discEnd, end);
    const auto found = tableIndex.find(DvdFstContract::LowerAscii(DvdFstContract::CanonicalizePath(file.discPath)));
    const DVDFileEntry* entry = found != tableIndex.end() ? &table[static_cast<size_t>(found->second)] : nullptr;
    if (entry != nullptr && uint64_t{entry->wordOffset} * 4 == start) {
      atItsOffset[static_cast<size_t>(found->second)] = true;
    }
    ranges.push_back({start, end, entry, entry != nullptr ? static_cast<size_t>(found->second) : 0});
  }
  std::vector<uint64_t> empties;                      // where empty files keep their disc offsets
  std::vector<std::pair<uint64_t, uint64_t>> placed;  // past the disc: [start, end), by start
  for (size_t i = 0; i < table.size(); ++i) {
    if (!atItsOffset[i] && uint64_t{table[i].wordOffset} * 4 < discEnd) __builtin_trap();
    if (atItsOffset[i] && table[i].size == 0) empties.push_back(uint64_t{table[i].wordOffset} * 4);
    if (!atItsOffset[i]) placed.emplace_back(uint64_t{table[i].wordOffset} * 4, ExtentEndOf(table[i]));
  }
  std::sort(placed.begin(), placed.end());
  for (const Range& range : ranges) {
    if (range.entry == nullptr || range.entry->size == 0 || atItsOffset[range.index]) continue;
    const uint64_t below4GiB = std::min(range.end, uint64_t{1} << 32);
    const auto after = std::upper_bound(placed.begin(), placed.end(), std::pair{range.start, ~uint64_t{0}});
    if (after != placed.begin() && (after - 1)->second > range.start) __builtin_trap();
    if (after != placed.end() && after->first < below4GiB) __builtin_trap();
  }
  std::sort(empties.begin(), empties.end());
  for (const Range& range : ranges) {
    const auto empty = std::lower_bound(empties.begin(), empties.end(), range.start);
    if (range.entry != nullptr && range.entry->size != 0 && empty != empties.end() && *empty < range.end) {
      __builtin_trap();
    }
  }
}

void CheckPlacement(const std::vector<FstFileEntry>& files, size_t inputSize) {
  std::vector<DVDFileEntry> entries;
  std::map<std::string, int32_t> pathToEntry;
  const auto add = [&](const std::string& discPath, uint32_t size) {
    const std::string canonical = DvdFstContract::CanonicalizePath(discPath);
    entries.push_back({"/host", canonical, size, 0, false});
    pathToEntry[DvdFstContract::LowerAscii(canonical)] = static_cast<int32_t>(entries.size() - 1);
  };
  for (size_t i = 0; i < files.size(); ++i) {
    const FstFileEntry& file = files[i];
    add(file.discPath, i % 4 == 3 ? file.size + 1 + (file.offset & 0xFF) : file.size);
  }
  add("/sys/fst.bin", static_cast<uint32_t>(inputSize));
  if (!PlaceDiscFiles(entries, pathToEntry, files)) return;

  // The table holds the latest registration of each path.
  std::vector<DVDFileEntry> table;
  std::map<std::string, int32_t> tableIndex;
  for (const auto& [key, index] : pathToEntry) {
    tableIndex[key] = static_cast<int32_t>(table.size());
    table.push_back(entries[static_cast<size_t>(index)]);
  }
  g_publishedExtents = ExtentsOf(table);
  for (size_t i = 0; i < g_publishedExtents.size(); ++i) {
    if (g_publishedExtents[i].end > uint64_t{1} << 32) __builtin_trap();  // the guest's offsets would wrap
    if (i > 0 && g_publishedExtents[i - 1].end > g_publishedExtents[i].start) __builtin_trap();
  }
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].wordOffset == 0) __builtin_trap();
    const PublishedExtent* extent = FindPublishedExtent(uint64_t{table[i].wordOffset} * 4);
    if (extent == nullptr || extent->entry != static_cast<int32_t>(i)) __builtin_trap();
  }
  CheckOldExtents(files, table, tableIndex);
  CheckSpans(files, table, tableIndex);
  g_publishedExtents.clear();
  g_oldExtents.clear();
  g_discSpans.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<FstFileEntry> files = ParseFstFiles(std::span<const uint8_t>(data, size));
  for (size_t i = 0; i < files.size(); ++i) {
    const FstFileEntry& file = files[i];
    if (file.discPath.empty() || file.discPath[0] != '/' || file.discPath.size() > kMaxFstPathBytes) {
      __builtin_trap();
    }
    if (file.end != static_cast<uint32_t>(file.offset + file.size)) __builtin_trap();
    if (i > 0 && files[i - 1].offset > file.offset) __builtin_trap();
  }
  CheckPlacement(files, size);
  return 0;
}
