#include "runtime/disc/runtime_fst.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>

#include "runtime/cpu/memory.h"
#include "runtime/disc/disc_index.h"
#include "runtime/disc/disc_testing.h"
#include "runtime/disc/dvd_fst_contract.h"
#include "runtime/disc/guest_copy.h"
#include "runtime/os/system_bridge.h"

namespace fs = std::filesystem;

std::vector<FstFileEntry> g_fstFiles;
bool g_fstLoaded = false;
std::vector<PublishedExtent> g_publishedExtents;
std::vector<OldExtent> g_oldExtents;
std::vector<DiscSpan> g_discSpans;

namespace {

constexpr uint32_t kMaxFstCount = 0x10000;
constexpr uint64_t kFirstSyntheticOffset = 32;
// One past the last byte a 32-bit disc offset reaches: every file's bytes end
// at or before it, or the guest's offsets wrap for the file's tail.
constexpr uint64_t kDiscOffsetLimit = uint64_t{1} << 32;
constexpr uint32_t kFstAddressWord = 0x80000038;
constexpr uint32_t kFstSizeWord = 0x8000003C;

uint32_t GetU32(std::span<const uint8_t> bytes, size_t at) {
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
         uint32_t{bytes[at + 3]};
}

struct DirFrame {
  uint32_t end;
  std::string path;  // without a leading "/"; empty for the root
};

std::string LowerHex(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof(text), "%x", value);
  return text;
}

std::string UpperHex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof(text), "%llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::vector<FstFileEntry> ParseFstFiles(std::span<const uint8_t> bytes) {
  std::vector<FstFileEntry> files;
  if (bytes.size() < 12) return files;
  const uint32_t count = GetU32(bytes, 8);
  if (count < 1 || count > kMaxFstCount || bytes.size() <= uint64_t{count} * 12) return files;
  const size_t names = size_t{count} * 12;
  std::vector<DirFrame> frames{{count, {}}};
  for (uint32_t i = 1; i < count; ++i) {
    while (!frames.empty() && frames.back().end <= i) frames.pop_back();
    if (frames.empty()) break;
    const size_t entry = size_t{i} * 12;
    const size_t namePosition = names + (GetU32(bytes, entry) & 0x00FFFFFFu);
    if (namePosition >= bytes.size()) break;
    const auto nameBegin = bytes.begin() + static_cast<std::ptrdiff_t>(namePosition);
    const auto nameEnd = std::find(nameBegin, bytes.end(), uint8_t{0});
    const DirFrame& top = frames.back();
    // The disc path: "/", the folders' path and "/" when there is one, the name.
    const size_t length =
        1 + top.path.size() + (top.path.empty() ? 0 : 1) + static_cast<size_t>(nameEnd - nameBegin);
    if (length > kMaxFstPathBytes) {
      // A real table's paths are short; this one is damaged, and its names
      // could otherwise take gigabytes.
      DvdLog("WARNING: ignoring sys/fst.bin: a path in it is longer than " + std::to_string(kMaxFstPathBytes) +
             " bytes");
      return {};
    }
    std::string relative = top.path;
    if (!relative.empty()) relative += '/';
    relative.append(nameBegin, nameEnd);
    if (bytes[entry] != 0) {
      frames.push_back({GetU32(bytes, entry + 8), std::move(relative)});
    } else {
      const uint32_t offset = GetU32(bytes, entry + 4);
      const uint32_t size = GetU32(bytes, entry + 8);
      files.push_back({offset, offset + size, size, "/" + relative});
    }
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const FstFileEntry& a, const FstFileEntry& b) { return a.offset < b.offset; });
  return files;
}

void LoadFstIndex() {
  if (g_fstLoaded) return;
  g_fstLoaded = true;
  std::ifstream in(GetDvdRoot() / "sys" / "fst.bin", std::ios::binary);
  if (!in) return;
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return;
  g_fstFiles = ParseFstFiles(bytes);
}

void FailRuntimeFst(const std::string& message) {
  std::fprintf(stderr, "[dvd] ERROR: cannot publish the runtime FST: %s\n", message.c_str());
  std::fflush(stderr);
  FailDvd("dvd_fst", "DVD file table is unavailable", message);
}

namespace {

// The runtime table's order of canonical paths: depth first, names compared
// lower-cased byte by byte. With "/" turned into a byte below every name
// byte, plain string order is that order.
std::string TableOrderKey(std::string_view discPath) {
  std::string key = DvdFstContract::LowerAscii(discPath);
  std::replace(key.begin(), key.end(), '/', '\0');
  return key;
}

// The entry that a file of the disc's table names, or none.
std::optional<size_t> EntryOf(const FstFileEntry& file, const std::map<std::string, int32_t>& pathToEntry,
                              size_t entryCount) {
  const auto found = pathToEntry.find(DvdFstContract::LowerAscii(DvdFstContract::CanonicalizePath(file.discPath)));
  if (found == pathToEntry.end() || found->second < 0 || static_cast<size_t>(found->second) >= entryCount) {
    return std::nullopt;
  }
  return static_cast<size_t>(found->second);
}

// The extent holding a disc byte offset in extents sorted by start and apart.
template <typename Extent>
const Extent* FindExtent(const std::vector<Extent>& extents, uint64_t offset) {
  const auto after = std::upper_bound(extents.begin(), extents.end(), offset,
                                      [](uint64_t value, const Extent& extent) { return value < extent.start; });
  if (after == extents.begin()) return nullptr;
  const Extent& extent = *(after - 1);
  return offset < extent.end ? &extent : nullptr;
}

// The disc's range of a file of its table: from its offset rounded down to a
// word, as offsets are published, an empty file's spanning one byte. None at
// offset 0, which means none.
std::optional<DiscSpan> DiscRangeOf(const FstFileEntry& file) {
  const uint64_t start = uint64_t{file.offset / 4} * 4;
  if (start == 0) return std::nullopt;
  return DiscSpan{start, start + std::max<uint32_t>(file.size, 1)};
}

// Sorted by start, overlapping and touching spans joined.
std::vector<DiscSpan> Merged(std::vector<DiscSpan> spans) {
  std::sort(spans.begin(), spans.end(), [](const DiscSpan& a, const DiscSpan& b) { return a.start < b.start; });
  std::vector<DiscSpan> merged;
  for (const DiscSpan& span : spans) {
    if (!merged.empty() && span.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, span.end);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

uint64_t ExtentEnd(const DVDFileEntry& entry) {
  return uint64_t{entry.wordOffset} * 4 + std::max<uint32_t>(entry.size, 1);
}

// Drops the disc offsets that would let one file's reads land in another's
// bytes; those files are then placed past the disc's end like added ones.
// Walking by offset, a file whose bytes overlap a file kept before it gives
// way (at a shared offset the one later in the table's order is kept: the one
// the extent lookup has always chosen). An empty file owns no bytes: it keeps
// its offset only where no other kept empty file lies and the disc's table
// gave no bytes to a file that has bytes (`filled`, merged), kept or moved:
// a read there means that file.
void SeparateDiscExtents(std::vector<DVDFileEntry>& entries, const std::vector<DiscSpan>& filled) {
  struct Claim {
    uint64_t start;
    std::string order;
    size_t index;
  };
  std::vector<Claim> files;
  std::vector<Claim> empties;
  for (size_t i = 0; i < entries.size(); ++i) {
    const DVDFileEntry& entry = entries[i];
    if (entry.isDirectory || entry.wordOffset == 0) continue;
    (entry.size != 0 ? files : empties).push_back({uint64_t{entry.wordOffset} * 4, TableOrderKey(entry.discPath), i});
  }
  const auto byStartLaterFirst = [](const Claim& a, const Claim& b) {
    return a.start != b.start ? a.start < b.start : a.order > b.order;
  };
  std::sort(files.begin(), files.end(), byStartLaterFirst);
  std::sort(empties.begin(), empties.end(), byStartLaterFirst);

  std::vector<std::pair<uint64_t, uint64_t>> kept;  // [start, end), ascending, apart
  for (const Claim& claim : files) {
    if (!kept.empty() && claim.start < kept.back().second) {
      entries[claim.index].wordOffset = 0;
      continue;
    }
    kept.emplace_back(claim.start, ExtentEnd(entries[claim.index]));
  }
  std::optional<uint64_t> lastEmpty;
  for (const Claim& claim : empties) {
    if (FindExtent(filled, claim.start) != nullptr || lastEmpty == claim.start) {
      entries[claim.index].wordOffset = 0;
      continue;
    }
    lastEmpty = claim.start;
  }
}

}  // namespace

bool PlaceDiscFiles(std::vector<DVDFileEntry>& entries, const std::map<std::string, int32_t>& pathToEntry,
                    std::span<const FstFileEntry> fstFiles, std::string* unfit) {
  std::vector<DiscSpan> filled;
  for (const FstFileEntry& file : fstFiles) {
    const std::optional<size_t> index = EntryOf(file, pathToEntry, entries.size());
    if (!index) continue;
    DVDFileEntry& entry = entries[*index];
    if (const std::optional<DiscSpan> range = DiscRangeOf(file); range && entry.size != 0) filled.push_back(*range);
    // A larger replacement would run into the next file's bytes; a damaged
    // table may give a file an offset its bytes would run past 4 GiB from.
    const uint32_t wordOffset = file.offset / 4;
    if (entry.size <= file.size && uint64_t{wordOffset} * 4 + entry.size <= kDiscOffsetLimit) {
      entry.wordOffset = wordOffset;
    }
  }
  SeparateDiscExtents(entries, Merged(std::move(filled)));

  // An empty file's one byte counts: a file placed there would be read at
  // its disc offset. A file ending at or below 4 GiB ends where its bytes
  // do (one ending at 4 GiB exactly, not at 0 as its end modulo 2^32 says);
  // one running past it counts by that wrapped end (a moved one's row is
  // kept clear below, by `limit`).
  uint64_t end = 0;
  for (const FstFileEntry& file : fstFiles) {
    const uint64_t bytesEnd = uint64_t{file.offset} + std::max<uint32_t>(file.size, 1);
    end = std::max<uint64_t>(end, bytesEnd <= kDiscOffsetLimit ? bytesEnd : file.end);
  }
  for (const DVDFileEntry& entry : entries) {
    if (!entry.isDirectory && entry.wordOffset != 0) end = std::max(end, ExtentEnd(entry));
  }
  // Placement starts past byte 0 even when the disc's table gave nothing: an
  // offset of 0 means "none", and the first file would get no extent.
  end = std::max(end, kFirstSyntheticOffset);
  // A damaged row may run past 4 GiB, and its end modulo 2^32 is not where
  // it ends. When its file moves, reads by the row's old offsets find that
  // file from the row's start up to 4 GiB: files are placed below it.
  uint64_t limit = kDiscOffsetLimit;
  for (const FstFileEntry& file : fstFiles) {
    if (uint64_t{file.offset} + file.size <= kDiscOffsetLimit) continue;
    const std::optional<size_t> index = EntryOf(file, pathToEntry, entries.size());
    const std::optional<DiscSpan> range = DiscRangeOf(file);
    if (index && range && entries[*index].wordOffset == 0 && entries[*index].size != 0 &&
        !entries[*index].isDirectory) {
      limit = std::min(limit, range->start);
    }
  }
  // A registration that a later one of its path superseded never reaches the
  // table; its bytes would only push the others towards 4 GiB.
  std::vector<bool> held(entries.size(), false);
  for (const auto& [key, index] : pathToEntry) {
    if (index >= 0 && static_cast<size_t>(index) < entries.size()) held[static_cast<size_t>(index)] = true;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    DVDFileEntry& entry = entries[i];
    if (entry.isDirectory || entry.wordOffset != 0 || !held[i]) continue;
    end = (end + 31) & ~uint64_t{31};
    if (end + std::max<uint32_t>(entry.size, 1) > limit) {
      if (unfit != nullptr) {
        *unfit = entry.discPath + " (" + std::to_string(entry.size) + " bytes from 0x" + UpperHex(end) +
                 (limit < kDiscOffsetLimit ? ", below a moved file's row from 0x" + UpperHex(limit) + " past 4 GiB"
                                           : std::string()) +
                 ")";
      }
      return false;
    }
    entry.wordOffset = static_cast<uint32_t>(end / 4);
    end += std::max<uint32_t>(entry.size, 4);
  }
  return true;
}

std::vector<PublishedExtent> ExtentsOf(const std::vector<DVDFileEntry>& entries) {
  std::vector<PublishedExtent> extents;
  for (size_t i = 0; i < entries.size(); ++i) {
    const DVDFileEntry& entry = entries[i];
    if (entry.isDirectory || entry.wordOffset == 0) continue;
    extents.push_back({uint64_t{entry.wordOffset} * 4, ExtentEnd(entry), static_cast<int32_t>(i)});
  }
  std::stable_sort(extents.begin(), extents.end(),
                   [](const PublishedExtent& a, const PublishedExtent& b) { return a.start < b.start; });
  return extents;
}

std::vector<OldExtent> OldExtentsOf(const std::vector<DVDFileEntry>& entries,
                                    const std::map<std::string, int32_t>& pathToEntry,
                                    std::span<const FstFileEntry> fstFiles, std::span<const PublishedExtent> extents) {
  struct Claim {
    uint64_t start;
    uint64_t end;
    std::string order;
    int32_t entry;
  };
  std::vector<Claim> claims;
  for (const FstFileEntry& file : fstFiles) {
    const std::optional<DiscSpan> range = DiscRangeOf(file);
    const std::optional<size_t> index = EntryOf(file, pathToEntry, entries.size());
    // An empty file has no bytes to read there.
    if (!range || !index || entries[*index].isDirectory || entries[*index].size == 0) continue;
    claims.push_back({range->start, range->end, TableOrderKey(entries[*index].discPath), static_cast<int32_t>(*index)});
  }
  std::sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) {
    return a.start != b.start ? a.start < b.start : a.order > b.order;
  });

  // Walking by start, a range owns what no range before it reached (those
  // all start at or before it) and no extent covers.
  std::vector<OldExtent> old;
  uint64_t reached = 0;
  for (const Claim& claim : claims) {
    uint64_t from = std::max(claim.start, reached);
    reached = std::max(reached, claim.end);
    auto extent = std::upper_bound(extents.begin(), extents.end(), from,
                                   [](uint64_t offset, const PublishedExtent& e) { return offset < e.end; });
    while (from < claim.end) {
      const uint64_t to = extent != extents.end() ? std::min(claim.end, extent->start) : claim.end;
      if (from < to) old.push_back({from, to, claim.start, claim.entry});
      if (extent == extents.end()) break;
      from = std::max(from, extent->end);
      ++extent;
    }
  }
  return old;
}

std::vector<DiscSpan> DiscSpansOf(std::span<const FstFileEntry> fstFiles) {
  std::vector<DiscSpan> spans;
  for (const FstFileEntry& file : fstFiles) {
    if (const std::optional<DiscSpan> range = DiscRangeOf(file)) spans.push_back(*range);
  }
  return Merged(std::move(spans));
}

void BuildAndPublishRuntimeFst() {
  if (std::string unfit; !PlaceDiscFiles(g_fileEntries, g_pathToEntry, g_fstFiles, &unfit)) {
    FailRuntimeFst("synthetic disc extents exceed the 32-bit FST word offset range: " + unfit);
  }

  std::vector<DvdFstContract::RegisteredFile> files;
  files.reserve(g_fileEntries.size());
  for (const DVDFileEntry& entry : g_fileEntries) {
    files.push_back({entry.hostPath, entry.discPath, entry.size, entry.wordOffset});
  }
  DvdFstContract::Image image;
  try {
    image = DvdFstContract::BuildImage(files);
  } catch (const std::exception& error) {
    FailRuntimeFst(error.what());
  }

  g_fileEntries.clear();
  for (const DvdFstContract::IndexedEntry& entry : image.entries) {
    g_fileEntries.push_back({entry.hostPath, entry.discPath, entry.size, entry.wordOffset, entry.isDirectory});
  }
  g_pathToEntry = image.pathToIndex;

  g_publishedExtents = ExtentsOf(g_fileEntries);
  g_oldExtents = OldExtentsOf(g_fileEntries, g_pathToEntry, g_fstFiles, g_publishedExtents);
  g_discSpans = DiscSpansOf(g_fstFiles);

  const uint64_t imageSize = image.bytes.size();
  if (g_dvdFstReservedBase == 0 || imageSize > g_dvdFstReservedSize ||
      !Memory::Contains(g_dvdFstReservedBase, g_dvdFstReservedSize)) {
    FailRuntimeFst("The " + std::to_string(imageSize) + "-byte runtime FST does not fit the " +
                   std::to_string(g_dvdFstReservedSize) + "-byte guest reservation at 0x" +
                   LowerHex(g_dvdFstReservedBase) + ".");
  }
  CopyToGuest(g_dvdFstReservedBase, image.bytes.data(), static_cast<uint32_t>(imageSize));
  Memory::Write32(kFstAddressWord, g_dvdFstReservedBase);
  Memory::Write32(kFstSizeWord, static_cast<uint32_t>(imageSize));
  DvdLog("published " + std::to_string(image.entries.size()) + " FST entries (" + std::to_string(imageSize) +
         " bytes) at 0x" + LowerHex(g_dvdFstReservedBase) + " inside the boot-time MEM2 reservation");

  if (const char* dump = std::getenv("KVRZ_DUMP_FST")) {
    std::ofstream out(fs::path(dump), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(imageSize));
    out.close();
    // A dump that did not reach the file must not read as one that did.
    DvdLog(out ? std::string("dumped published FST to ") + dump
               : std::string("WARNING: could not dump the published FST to ") + dump);
  }
}

const PublishedExtent* FindPublishedExtent(uint64_t offset) { return FindExtent(g_publishedExtents, offset); }

const OldExtent* FindOldExtent(uint64_t offset) { return FindExtent(g_oldExtents, offset); }

bool InsideDiscSpan(uint64_t offset) { return FindExtent(g_discSpans, offset) != nullptr; }

void ResetRuntimeFstForTesting() {
  g_fstFiles.clear();
  g_fstLoaded = false;
  g_publishedExtents.clear();
  g_oldExtents.clear();
  g_discSpans.clear();
}
