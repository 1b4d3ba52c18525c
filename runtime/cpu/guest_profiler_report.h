// Aggregation, naming and reporting of the guest profiler's samples. Kept
// apart from the sampling so that tests can feed samples and describe a
// process of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace guest_profiler {

struct ProfileSamples {
  std::unordered_map<uint64_t, uint32_t> leafCounts;  // by host address of frame 0
  std::vector<std::vector<uint64_t>> stacks;          // innermost frame first, in sampling order
  uint32_t sampleCount = 0;

  // Adds one stack; an empty one is no sample.
  void Add(const uint64_t* frames, size_t count);
};

// A translated function's host entry and its guest address.
struct TranslatedEntry {
  uint64_t hostFunction;
  uint32_t guestAddress;
};

// The winning registrations with a host function at every 4-byte guest
// address from the first to the last address of the guest symbol map, sorted
// by host function.
std::vector<TranslatedEntry> CollectTranslatedEntries();

// What naming needs to know about the process.
struct NamingContext {
  uint64_t imageBase = 0;  // the executable: [imageBase, imageBase + imageSize)
  uint64_t imageSize = 0;
  std::vector<TranslatedEntry> entries;                  // sorted by hostFunction
  std::function<std::string(uint32_t)> guestSymbol;      // exact match; "" when none
  std::function<std::string(uint64_t)> moduleFileName;   // file name only; "" when none

  // This process: the running executable, the guest symbol map, the loader.
  static NamingContext ForThisProcess(std::vector<TranslatedEntry> entries);

  bool InImage(uint64_t address) const { return address - imageBase < imageSize; }
  // Translated functions are named "<guest address> <symbol>" after the
  // nearest entry at or below the address; code outside the executable is
  // named "[<module file>]", or "[?]" when no module holds it.
  //
  // A frame of a caller chain: "exe+<offset>" before the first entry or at or
  // beyond the last one, whose extent is unknown.
  std::string NameChainFrame(uint64_t address) const;
  // A leaf: "[exe, before translated code]" before the first entry; the last
  // entry for addresses beyond it.
  std::string NameLeaf(uint64_t address) const;
};

// One line per stack: the executable offset of each frame ("%llX "), or "- "
// for a frame outside the executable.
std::string FormatStacks(const ProfileSamples& samples, const NamingContext& naming);

// The summary: outside leaves with their callers in the executable (at most
// 25 lines), the header line, then leaves by count (at most 60 lines).
std::string FormatSummary(const ProfileSamples& samples, const NamingContext& naming);

}  // namespace guest_profiler
