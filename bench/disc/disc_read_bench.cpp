// A cached 4 MiB DVDReadPrio against a plain pread of the same 4 MiB from the
// host file into the guest window (goal: at most 1.2 times its time). The
// read runs through the whole path: extent lookup, the cache, zero fill, the
// copy into guest memory and the GX write notice. Each round times one read
// of each; the counter is the median of the rounds' ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench/interleaved_ratio.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/cpu/registry_testing.h"
#include "runtime/disc/disc_reads.h"
#include "runtime/disc/disc_testing.h"
#include "runtime/disc/read_cache.h"
#include "runtime/os/system_bridge.h"
#include "tests/config/config_test_support.h"

namespace {
namespace fs = std::filesystem;

constexpr uint32_t kFileInfo = 0x80010000;
constexpr uint32_t kDestination = 0x80100000;
constexpr uint32_t kBytes = 4u << 20;
constexpr uint32_t kDiscOffset = 0x100000;

void ClearWaitingQueue(CpuContext*) {}

struct Disc {
  config_test::TempFolder folder;
  config_test::ScopedEnvironment environment;
  fs::path file;

  Disc() {
    config_test::UseHomeIn(environment, folder.path());
    Memory::Init(Memory::Config::WiiDefaults());
    g_dvdFstReservedBase = 0x97DC0000;
    g_dvdFstReservedSize = 0x200000;
    ResetTranslatedFunctionRegistryForTesting();
    TranslatedFunctionInfo info{};
    info.guestAddress = 0x80111BE0;
    info.name = "__DVDClearWaitingQueue";
    info.hostFunction = reinterpret_cast<const void*>(&ClearWaitingQueue);
    info.cpuEntry = &ClearWaitingQueue;
    info.kind = static_cast<uint8_t>(TranslatedFunctionKind::kNative);
    TranslatedFunctionRegistry::Register(info);
    TranslatedFunctionRegistry::Finalize();

    const fs::path root = folder / "disc";
    file = root / "files" / "big.bin";
    std::string bytes(kBytes, '\0');
    for (uint32_t i = 0; i < kBytes; ++i) bytes[i] = static_cast<char>(i * 7);
    config_test::WriteFile(file, bytes);
    std::string fst(12 * 2, '\0');
    const auto put = [&fst](size_t at, uint32_t value) {
      for (int i = 0; i < 4; ++i) fst[at + static_cast<size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
    };
    put(0, 0x01000000);
    put(8, 2);
    put(12, 1);
    put(16, kDiscOffset);
    put(20, kBytes);
    fst += std::string("\0big.bin\0", 9);
    config_test::WriteFile(root / "sys" / "fst.bin", fst);
    RuntimeConfigFile::UseDvdRootForThisRun(root);
    DVDInit();
    WaitForReadCachePreloadForTesting();
    if (FindCachedFile(file) == nullptr) std::abort();
    Memory::Write32(kFileInfo + 48, kDiscOffset);
  }
};

void BM_CachedDvdReadPrioVsPread(benchmark::State& state) {
  static Disc disc;
  const int fd = ::open(disc.file.c_str(), O_RDONLY);
  uint8_t* guest = Memory::GetPointer(kDestination, kBytes);
  InterleavedRatio(
      state, "read_over_pread",
      [] {
        if (DVDReadPrio(kFileInfo, kDestination, static_cast<int32_t>(kBytes), 0) != static_cast<int32_t>(kBytes)) {
          std::abort();
        }
      },
      [fd, guest] {
        if (::pread(fd, guest, kBytes, 0) != static_cast<ssize_t>(kBytes)) std::abort();
      });
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes * 2);
}
BENCHMARK(BM_CachedDvdReadPrioVsPread)->Iterations(SmokeRounds(200))->Unit(benchmark::kMillisecond);

}  // namespace
