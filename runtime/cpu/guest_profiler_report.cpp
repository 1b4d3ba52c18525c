/*
 * Turns raw host addresses into text in two forms: the stacks as offsets into the executable, and
 * a summary by function name. Add keeps each stack and a count per innermost address, and naming
 * waits until a report is formatted. A NamingContext supplies the executable's range, the
 * translated entries and two lookups; its searches are binary, so the entries must be sorted by
 * host function. FormatSummary then merges samples whose names come out equal and ranks them by
 * count.
 */
#include "runtime/cpu/guest_profiler_report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "platform/stack_trace.h"
#include "platform/thread_sampler.h"
#include "runtime/cpu/guest_symbols.h"
#include "runtime/cpu/registry.h"

namespace guest_profiler {
namespace {

constexpr size_t kMaxChainNames = 5;
constexpr size_t kMaxChainLines = 25;
constexpr size_t kMaxLeafLines = 60;

// Tries a stack buffer first and formats again into a string of the exact size if the text does
// not fit: a result of 128 characters leaves no room for the terminator in 128 bytes and takes the
// second path. A formatting error gives an empty string.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up its argument list, so the second attempt needs a copy taken
  // beforehand.
  va_copy(again, args);
  char buffer[128];
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::string text;
  if (length >= 0 && static_cast<size_t>(length) < sizeof buffer) {
    text.assign(buffer, static_cast<size_t>(length));
  } else if (length >= 0) {
    text.resize(static_cast<size_t>(length));
    // The extra byte is for the terminator, which lands on the string's own closing null.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

// Descending by count; equal counts by name, so the report does not depend on
// hash order.
std::vector<std::pair<std::string, uint32_t>> SortedByCount(const std::unordered_map<std::string, uint32_t>& counts) {
  std::vector<std::pair<std::string, uint32_t>> sorted(counts.begin(), counts.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  return sorted;
}

double Percent(uint32_t count, uint32_t total) {
  return static_cast<double>(count) * 100.0 / static_cast<double>(total);
}

}  // namespace

// Leaving out empty stacks keeps frames[0] valid and keeps sampleCount equal both to the number of
// stacks and to the sum of leafCounts, which the percentages rely on.
void ProfileSamples::Add(const uint64_t* frames, size_t count) {
  if (count == 0) return;
  ++leafCounts[frames[0]];
  stacks.emplace_back(frames, frames + count);
  ++sampleCount;
}

std::vector<TranslatedEntry> CollectTranslatedEntries() {
  std::vector<TranslatedEntry> entries;
  const GuestSymbolTable& symbols = GetGuestSymbolTable();
  if (symbols.count == 0) return entries;
  const uint32_t first = symbols.addresses[0];
  const uint32_t last = symbols.addresses[symbols.count - 1];
  // The counter is 64 bits wide because a 32-bit one would wrap to 0 after 0xFFFFFFFC and might
  // never pass the last address.
  for (uint64_t address = first; address <= last; address += 4) {
    const auto guestAddress = static_cast<uint32_t>(address);
    const TranslatedFunctionInfo* info = FindByAddressPtr(guestAddress);
    // A record is taken only at its own guest address, so a lookup that answers with a different
    // function's record adds no entry.
    if (info == nullptr || info->hostFunction == nullptr || info->guestAddress != guestAddress) continue;
    entries.push_back({reinterpret_cast<uint64_t>(info->hostFunction), guestAddress});
  }
  // The walk went in guest order, which need not be host order, and the name lookups search by
  // host address.
  std::sort(entries.begin(), entries.end(),
            [](const TranslatedEntry& a, const TranslatedEntry& b) { return a.hostFunction < b.hostFunction; });
  return entries;
}

NamingContext NamingContext::ForThisProcess(std::vector<TranslatedEntry> entries) {
  NamingContext naming;
  const platform::ExecutableImage image = platform::MainExecutableImage();
  naming.imageBase = image.base;
  naming.imageSize = image.size;
  naming.entries = std::move(entries);
  naming.guestSymbol = [](uint32_t guestAddress) -> std::string {
    uint32_t offset = 0;
    const char* name = FindGuestSymbol(guestAddress, &offset);
    // A symbol that merely precedes the address is refused, so an entry without a symbol of its
    // own does not borrow its neighbour's name.
    return name != nullptr && offset == 0 ? name : "";
  };
  naming.moduleFileName = [](uint64_t address) -> std::string {
    const std::string path = platform::DescribeHostAddress(static_cast<uintptr_t>(address)).module;
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  };
  return naming;
}

std::string NamingContext::NameChainFrame(uint64_t address) const {
  if (!InImage(address)) return NameLeaf(address);
  // Finds the first entry strictly above the address, so the one before it is the nearest at or
  // below. With entries at 0x1000, 0x2000 and 0x3000, both 0x2000 and 0x2010 resolve to 0x2000,
  // while 0x3000 is given as an offset.
  auto after = std::upper_bound(entries.begin(), entries.end(), address,
                                [](uint64_t a, const TranslatedEntry& e) { return a < e.hostFunction; });
  // The first test also catches an empty list and must stay first, because back() on an empty
  // vector is undefined.
  if (after == entries.begin() || address >= entries.back().hostFunction) {
    return Format("exe+%" PRIX64, address - imageBase);
  }
  const TranslatedEntry& entry = *(after - 1);
  return Format("%08X ", entry.guestAddress) + (guestSymbol ? guestSymbol(entry.guestAddress) : std::string());
}

// Unlike a chain frame, a leaf past the last entry is still credited to that entry, so one address
// can be named differently in the two parts of the summary.
std::string NamingContext::NameLeaf(uint64_t address) const {
  if (!InImage(address)) {
    const std::string module = moduleFileName ? moduleFileName(address) : std::string();
    return "[" + (module.empty() ? std::string("?") : module) + "]";
  }
  auto after = std::upper_bound(entries.begin(), entries.end(), address,
                                [](uint64_t a, const TranslatedEntry& e) { return a < e.hostFunction; });
  if (after == entries.begin()) return "[exe, before translated code]";
  const TranslatedEntry& entry = *(after - 1);
  return Format("%08X ", entry.guestAddress) + (guestSymbol ? guestSymbol(entry.guestAddress) : std::string());
}

std::string FormatStacks(const ProfileSamples& samples, const NamingContext& naming) {
  std::string text;
  for (const std::vector<uint64_t>& stack : samples.stacks) {
    for (uint64_t frame : stack) {
      // Offsets do not depend on where the executable was loaded: base 0x400000 and frame 0x401A2C
      // give "1A2C". The dash holds the place of an outside frame, so the depth of the stack stays
      // readable.
      text += naming.InImage(frame) ? Format("%" PRIX64 " ", frame - naming.imageBase) : std::string("- ");
    }
    text += '\n';
  }
  return text;
}

std::string FormatSummary(const ProfileSamples& samples, const NamingContext& naming) {
  // Leaves outside the executable, with the translated code that called them.
  std::unordered_map<std::string, uint32_t> chains;
  for (const std::vector<uint64_t>& stack : samples.stacks) {
    if (stack.empty() || naming.InImage(stack[0])) continue;
    std::string callers;
    size_t named = 0;
    bool inside = false;
    // Skips the outside frames at the top, then names the first unbroken run of frames in the
    // executable. For outside, outside, A, B, outside, C the callers read "A < B" and C is left
    // out.
    for (uint64_t frame : stack) {
      if (!naming.InImage(frame)) {
        if (inside) break;
        continue;
      }
      inside = true;
      if (named > 0) callers += " < ";
      callers += naming.NameChainFrame(frame);
      if (++named == kMaxChainNames) break;
    }
    // The text itself is the key, so stacks that differ only in exact addresses within the same
    // functions count as one chain.
    ++chains[naming.NameLeaf(stack[0]) + " from " + (named > 0 ? callers : std::string("?"))];
  }

  std::unordered_map<std::string, uint32_t> leaves;
  // Different addresses in one function share a name and are added up: 3 samples at one and 2 at
  // another make 5.
  for (const auto& [address, count] : samples.leafCounts) leaves[naming.NameLeaf(address)] += count;

  std::string text;
  const std::vector<std::pair<std::string, uint32_t>> sortedChains = SortedByCount(chains);
  for (size_t i = 0; i < sortedChains.size() && i < kMaxChainLines; ++i) {
    // The share is of all samples, not just those with an outside leaf, so the chain lines need
    // not add up to 100%.
    text += Format("[runtime] profile chain: %5.1f%%  ", Percent(sortedChains[i].second, samples.sampleCount)) +
            sortedChains[i].first + "\n";
  }
  text += Format("[runtime] profile: %u samples, %zu translated functions\n", samples.sampleCount,
                 naming.entries.size());
  const std::vector<std::pair<std::string, uint32_t>> sortedLeaves = SortedByCount(leaves);
  for (size_t i = 0; i < sortedLeaves.size() && i < kMaxLeafLines; ++i) {
    text += Format("[runtime] profile: %5.1f%%  ", Percent(sortedLeaves[i].second, samples.sampleCount)) +
            sortedLeaves[i].first + "\n";
  }
  return text;
}

}  // namespace guest_profiler
