// The device's compiled-blob cache, "dawn_cache.db" in the cache directory:
// Dawn hands compiled shaders and pipelines to load_from_cache and
// store_to_cache (installed with the device) and asks for them again, also
// in later runs. Keys are kept as XXH128 hashes, values zstd-compressed when
// that makes them smaller, and rows unused for more than 30 days are pruned
// when the database opens.
//
// The database never fails the device: any failure is a miss or a skipped
// store, and a failed open turns the cache off for the rest of the run,
// except that a file the open finds is no database or a damaged one is set
// aside once ("dawn_cache.db.corrupt") and a fresh one made in its place.
// Callbacks may come from any thread; one mutex serialises them, the open
// and the shutdown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace easel::webgpu {

struct BlobCacheStats {
  uint64_t hits = 0;         // size queries that found a usable blob
  uint64_t lookups = 0;      // size queries (calls without a buffer)
  uint64_t stores = 0;       // stores that reached the insert
  uint64_t loadedBytes = 0;  // bytes of usable blobs found by calls with a buffer
};

// Counters since start-up, read without the cache's mutex.
BlobCacheStats blob_cache_stats();

// Dawn's load callback: the size of the blob stored under the key, 0 for
// none. Without a buffer it only asks; with a buffer of exactly that size
// it also fills the buffer; a buffer of another size is left untouched.
size_t load_from_cache(const void* key, size_t keySize, void* value, size_t valueSize, void* userdata);
// Dawn's store callback: stores or replaces the blob under the key.
void store_to_cache(const void* key, size_t keySize, const void* value, size_t valueSize, void* userdata);
// Writes the last-used days of rows found since the open and closes the
// database. Called last by the device's shutdown; a later callback opens it
// again.
void cache_shutdown();

namespace test_seams {
// The day number (days since 1970-01-01 UTC) the cache takes as today;
// nullopt goes back to the clock.
void set_cache_day_for_testing(std::optional<int64_t> day);
// Zeroes the counters.
void reset_blob_cache_stats_for_testing();
// Closes the database and forgets a failed open, so that the next callback
// opens it again (a process that tries many files in turn).
void reset_blob_cache_for_testing();
}  // namespace test_seams

}  // namespace easel::webgpu
