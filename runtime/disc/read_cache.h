// The read cache: whole host files loaded into memory once by a background
// thread, so that later reads need no disk access. Filled in list order up
// to a cap (1 GiB), never emptied; the bytes of an entry never change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

using CachedFileBytes = std::shared_ptr<const std::vector<uint8_t>>;

constexpr uint64_t kReadCacheCapBytes = 0x40000000;

// Starts the detached preload thread over `hostPaths` (it owns the list). It
// runs at background priority, skips a file that is empty, unreadable or
// would take the total past the cap (a later, smaller one may still fit),
// then logs what it cached. Throws std::system_error when no thread can be
// started.
void StartReadCachePreload(std::vector<std::filesystem::path> hostPaths);

// The cached bytes of a host path (compared exactly), or null.
CachedFileBytes FindCachedFile(const std::filesystem::path& hostPath);

// For tests: the cap of the next preload; waiting until no preload runs; and
// an empty cache again (after waiting).
void SetReadCacheCapForTesting(uint64_t capBytes);
void WaitForReadCachePreloadForTesting();
void ResetReadCacheForTesting();
