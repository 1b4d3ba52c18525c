// Random bytes as "dawn_cache.db": Dawn's callbacks must give misses or
// exact blobs, never a crash, and a file that opens must keep working
// (what is stored is found again, byte for byte).
//
// Input: the file's bytes. The seeds are small valid caches holding rows
// under the key "probe", so that mutations reach the row checks.
#include "easel/config.h"
#include "easel/webgpu/gpu_cache.h"
#include "fuzz/scratch_cache_folder.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

using namespace easel;

namespace {

// The day the seed corpus was written on: its rows are neither pruned nor
// touched.
constexpr int64_t kSeedDay = 20000;

std::vector<uint8_t> blob(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>("cached pipeline "[i % 16] + i / 251);
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path& folder = cache_fuzz::ScratchFolder("easel_dawn_cache_fuzz_");
  static const std::string dir = folder.string();
  static const std::vector<uint8_t> stored = blob(3000);
  g_config.cachePath = dir.c_str();
  g_config.logLevel = EASEL_LOG_FATAL;
  webgpu::test_seams::set_cache_day_for_testing(kSeedDay);
  const std::filesystem::path file = folder / "dawn_cache.db";
  cache_fuzz::RemoveDatabase(file);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // Whatever the file holds under "probe": a miss, or a buffer filled to
  // the size the query gave.
  const std::string probe = "probe";
  const size_t found = webgpu::load_from_cache(probe.data(), probe.size(), nullptr, 0, nullptr);
  if (found != 0 && found <= (1u << 20)) {
    std::vector<uint8_t> buffer(found);
    webgpu::load_from_cache(probe.data(), probe.size(), buffer.data(), buffer.size(), nullptr);
  }
  const std::string key = "fuzz key";
  webgpu::store_to_cache(key.data(), key.size(), stored.data(), stored.size(), nullptr);
  std::vector<uint8_t> back(stored.size());
  const size_t got = webgpu::load_from_cache(key.data(), key.size(), back.data(), back.size(), nullptr);
  if (got != 0 && (got != stored.size() || back != stored)) {
    __builtin_trap();  // a hit is always the exact blob
  }
  webgpu::test_seams::reset_blob_cache_for_testing();
  return 0;
}
