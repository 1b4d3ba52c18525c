#include "runtime/cpu/guest_profiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_sampler.h"
#include "runtime/cpu/guest_symbols.h"
#include "tests/cpu/dispatch_test_support.h"

namespace {

namespace fs = std::filesystem;
using guest_profiler::NamingContext;
using guest_profiler::ProfileRequest;
using guest_profiler::ProfileSamples;

// A folder of its own for each test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // Unique across processes: test runs may overlap.
    path_ = fs::temp_directory_path() /
            (std::string("guest_profiler_") + info->name() + "_" + std::to_string(std::random_device()()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string Describe(const std::optional<ProfileRequest>& request) {
  if (!request) return "none";
  char text[64];
  std::snprintf(text, sizeof text, "%g:%g", request->delay, request->duration);
  return text;
}

TEST(GuestProfilerRequest, ParsesDelayAndDurationAndRejectsTheRest) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"5:10", "5:10"},     {"2.5:1\n", "2.5:1"}, {"0:0.3", "0:0.3"}, {"-1:2", "-1:2"},
      {"0:0", "none"},      {"3:-1", "none"},     {"abc", "none"},    {"5", "none"},
      {"5:", "none"},       {":5", "none"},       {"", "none"},       {"1:nan", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Describe(guest_profiler::ParseProfileRequest(c.text)), c.expected) << "text: " << c.text;
  }
  EXPECT_EQ(Describe(guest_profiler::ParseProfileRequest(nullptr)), "none");
}

TEST(GuestProfilerRequest, TheVariableWinsElseTheFirstLineOfTheFile) {
  TempFolder folder;
  const fs::path file = folder.path() / "profile.txt";
  const fs::path missing = folder.path() / "missing.txt";
  // The line is read only up to 63 characters: here the duration's last digit
  // falls beyond them, which leaves a duration of 0.
  const std::string longLine = "0:" + std::string(61, '0') + "5\n";
  ASSERT_EQ(longLine.size(), 65u);
  const struct {
    const char* label;
    const char* variable;
    std::optional<std::string> fileText;
    const char* expected;
  } cases[] = {
      {"variable", "5:10", std::nullopt, "5:10"},
      {"variable beats the file", "5:10", "1:2\n", "5:10"},
      {"a bad variable is not replaced by the file", "abc", "1:2\n", "none"},
      {"no variable, no file", nullptr, std::nullopt, "none"},
      {"first line of the file", nullptr, "2.5:1\n7:7\n", "2.5:1"},
      {"file without a newline", nullptr, "2.5:1", "2.5:1"},
      {"empty file", nullptr, "", "none"},
      {"bad first line", nullptr, "x\n1:2\n", "none"},
      {"first 63 characters only", nullptr, longLine, "none"},
  };
  for (const auto& c : cases) {
    if (c.fileText) WriteFile(file, *c.fileText);
    const fs::path& where = c.fileText ? file : missing;
    EXPECT_EQ(Describe(guest_profiler::FindProfileRequest(c.variable, where)), c.expected) << c.label;
    fs::remove(file);
  }
  // A line that fits is read whole.
  WriteFile(file, "0:" + std::string(60, '0') + "5\n");
  EXPECT_EQ(Describe(guest_profiler::FindProfileRequest(nullptr, file)), "0:5");
}

// A made-up process: the executable at 0x400000, three translated functions,
// a C library high up and an address no module claims.
constexpr uint64_t kImageBase = 0x400000;
constexpr uint64_t kLibc = 0x7F0000000000;
constexpr uint64_t kNowhere = 0x900000000;

NamingContext FakeProcess() {
  NamingContext naming;
  naming.imageBase = kImageBase;
  naming.imageSize = 0x100000;
  naming.entries = {{0x410000, 0x80003100}, {0x420000, 0x80003200}, {0x430000, 0x80003300}};
  naming.guestSymbol = [](uint32_t address) -> std::string {
    if (address == 0x80003100) return "FirstFn";
    if (address == 0x80003200) return "SecondFn";
    return "";
  };
  naming.moduleFileName = [](uint64_t address) -> std::string {
    return address >= kLibc && address < kLibc + 0x100000 ? "libc.so.6" : "";
  };
  return naming;
}

void Add(ProfileSamples& samples, std::vector<uint64_t> stack) { samples.Add(stack.data(), stack.size()); }

TEST(GuestProfilerReport, NamesLeavesAndChainsOfTranslatedRuntimeAndLibraryFrames) {
  const NamingContext naming = FakeProcess();
  ProfileSamples samples;
  // A library leaf under two translated functions; the outside frame after
  // them ends the chain.
  for (int i = 0; i < 2; ++i) Add(samples, {kLibc + 0x1000, kLibc + 0x2000, 0x420010, 0x410020, kLibc + 0x3000, 0x420000});
  // Executable code before the first translated function.
  Add(samples, {0x400500, 0x410000});
  // Beyond the last translated function, which has no symbol.
  Add(samples, {0x431000});
  // Nowhere known, with no caller in the executable.
  Add(samples, {kNowhere});
  // A long chain: runtime code before and at the last entry is "exe+", and
  // only five names are kept.
  Add(samples, {kLibc + 0x1000, 0x400500, 0x430000, 0x410004, 0x42000C, 0x410008, 0x420000});
  // An empty stack is no sample.
  samples.Add(nullptr, 0);

  EXPECT_EQ(FormatSummary(samples, naming),
            "[runtime] profile chain:  33.3%  [libc.so.6] from 80003200 SecondFn < 80003100 FirstFn\n"
            "[runtime] profile chain:  16.7%  [?] from ?\n"
            "[runtime] profile chain:  16.7%  [libc.so.6] from exe+500 < exe+30000 < 80003100 FirstFn < "
            "80003200 SecondFn < 80003100 FirstFn\n"
            "[runtime] profile: 6 samples, 3 translated functions\n"
            "[runtime] profile:  50.0%  [libc.so.6]\n"
            "[runtime] profile:  16.7%  80003300 \n"
            "[runtime] profile:  16.7%  [?]\n"
            "[runtime] profile:  16.7%  [exe, before translated code]\n");

  EXPECT_EQ(FormatStacks(samples, naming),
            "- - 20010 10020 - 20000 \n"
            "- - 20010 10020 - 20000 \n"
            "500 10000 \n"
            "31000 \n"
            "- \n"
            "- 500 30000 10004 2000C 10008 20000 \n");
}

TEST(GuestProfilerReport, ChainsAndLeavesAreCutToTheirLimits) {
  NamingContext naming = FakeProcess();
  naming.moduleFileName = [](uint64_t address) { return "lib" + std::to_string(address - kLibc) + ".so"; };
  ProfileSamples samples;
  for (uint64_t i = 0; i < 70; ++i) {
    for (uint64_t n = 0; n <= i; ++n) Add(samples, {kLibc + i, 0x410000});
  }
  const std::string summary = FormatSummary(samples, naming);
  size_t chainLines = 0;
  size_t leafLines = 0;
  std::istringstream lines(summary);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("[runtime] profile chain: ", 0) == 0) {
      ++chainLines;
    } else if (line.find("%  ") != std::string::npos) {
      ++leafLines;
    }
  }
  EXPECT_EQ(chainLines, 25u);
  EXPECT_EQ(leafLines, 60u);
  // The busiest first.
  EXPECT_EQ(summary.rfind("[runtime] profile chain:   2.8%  [lib69.so] from 80003100 FirstFn\n", 0), 0u) << summary;
  EXPECT_NE(summary.find("[runtime] profile: 2485 samples, 3 translated functions\n"
                         "[runtime] profile:   2.8%  [lib69.so]\n"),
            std::string::npos);
}

TEST(GuestProfilerReport, NoSamplesGiveOnlyTheHeader) {
  const NamingContext naming = FakeProcess();
  const ProfileSamples samples;
  EXPECT_EQ(FormatSummary(samples, naming), "[runtime] profile: 0 samples, 3 translated functions\n");
  EXPECT_EQ(FormatStacks(samples, naming), "");
}

// A symbol table the tests can point the core at, restored afterwards.
class SymbolScenario : public dispatch_test::RegistryScenario {
 protected:
  void SetUp() override {
    RegistryScenario::SetUp();
    saved_ = GetGuestSymbolTable();
  }
  void TearDown() override {
    SetGuestSymbolTable(saved_);
    RegistryScenario::TearDown();
  }

 private:
  GuestSymbolTable saved_;
};

void EntryA(CpuContext* ctx) { ctx->gpr[3] = 0xA; }
void EntryB(CpuContext* ctx) { ctx->gpr[3] = 0xB; }
void EntryC(CpuContext* ctx) { ctx->gpr[3] = 0xC; }

using GuestProfilerEntries = SymbolScenario;

TEST_F(GuestProfilerEntries, AreTheWinnersWithHostCodeWithinTheSymbolMapSortedByHostAddress) {
  static const uint32_t kAddresses[] = {0x80003100, 0x80003200};
  static const char* const kNames[] = {"first", "last"};
  SetGuestSymbolTable({2, kAddresses, kNames});
  using dispatch_test::Info;
  constexpr auto kBase = TranslatedFunctionKind::kBaseTranslated;
  TranslatedFunctionRegistry::Register(Info(0x80003100, "a", kBase, EntryA));
  TranslatedFunctionRegistry::Register(Info(0x80003108, "b", kBase, EntryB));
  TranslatedFunctionRegistry::Register(Info(0x80003200, "c", kBase, EntryC));
  TranslatedFunctionRegistry::Register(Info(0x80003110, "no host code", kBase, nullptr));
  TranslatedFunctionRegistry::Register(Info(0x80003102, "unaligned", kBase, EntryA));
  TranslatedFunctionRegistry::Register(Info(0x80003204, "beyond the map", kBase, EntryB));
  TranslatedFunctionRegistry::Register(Info(0x800030FC, "before the map", kBase, EntryC));

  std::vector<guest_profiler::TranslatedEntry> expected = {
      {reinterpret_cast<uint64_t>(&EntryA), 0x80003100},
      {reinterpret_cast<uint64_t>(&EntryB), 0x80003108},
      {reinterpret_cast<uint64_t>(&EntryC), 0x80003200},
  };
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.hostFunction < b.hostFunction; });
  const std::vector<guest_profiler::TranslatedEntry> entries = guest_profiler::CollectTranslatedEntries();
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].hostFunction, expected[i].hostFunction) << i;
    EXPECT_EQ(entries[i].guestAddress, expected[i].guestAddress) << i;
  }

  SetGuestSymbolTable({});
  EXPECT_TRUE(guest_profiler::CollectTranslatedEntries().empty());
}

TEST(ThreadSampler, SamplesOnlyWhenAttachedAndOneAtATime) {
  platform::StackSample sample;
  platform::ThreadSampler idle;
  EXPECT_FALSE(idle.Sample(sample));
  EXPECT_EQ(sample.frameCount, 0u);

  platform::ThreadSampler first;
  ASSERT_TRUE(first.AttachToCurrentThread()) << "attach";
  platform::ThreadSampler second;
  const platform::Status busy = second.AttachToCurrentThread();
  EXPECT_FALSE(busy.ok());
  EXPECT_NE(busy.message().find("Another thread sampler"), std::string::npos) << busy.message();
}

TEST(GuestProfilerRun, WithoutSamplesReportsTheHeaderAndAnEmptyStacksFile) {
  TempFolder folder;
  platform::ThreadSampler detached;  // never attached: every sample is lost
  std::string summary;
  guest_profiler::RunOptions options;
  options.stacksFile = folder.path() / "profile_stacks.txt";
  options.writeSummary = [&](const std::string& text) { summary = text; };
  const ProfileSamples samples = guest_profiler::RunProfile(detached, {0, 0.02}, options);
  EXPECT_EQ(samples.sampleCount, 0u);
  EXPECT_EQ(summary.rfind("[runtime] profile: 0 samples, ", 0), 0u) << summary;
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 1);
  EXPECT_TRUE(fs::exists(options.stacksFile));
  EXPECT_EQ(ReadFile(options.stacksFile), "");

  // A stacks file that cannot be created costs only the file.
  summary.clear();
  options.stacksFile = folder.path() / "missing" / "profile_stacks.txt";
  guest_profiler::RunProfile(detached, {0, 0.005}, options);
  EXPECT_EQ(summary.rfind("[runtime] profile: 0 samples, ", 0), 0u) << summary;
  EXPECT_FALSE(fs::exists(options.stacksFile));
}

// The whole start path, in a child process: the variable asks for a profile,
// only the first frame starts one, and the stacks file and the summary appear.
TEST(GuestProfilerStartDeathTest, TheFirstFrameStartsTheRequestedProfile) {
  TempFolder folder;
  EXPECT_EXIT(
      {
        fs::current_path(folder.path());
        setenv("HALVQ_PROFILE", "0:0.05", 1);
        if (std::freopen("stderr.txt", "w", stderr) == nullptr) std::_Exit(2);
        GuestProfiler::OnFramePresented();
        GuestProfiler::OnFramePresented();
        for (int wait = 0; wait < 1000; ++wait) {
          const std::string text = ReadFile("stderr.txt");
          const size_t header = text.find("[runtime] profile: ");
          if (text.find(" translated functions\n") != std::string::npos) {
            // One profile only, and its stacks written first.
            const bool once = header != std::string::npos && text.find("not started") == std::string::npos &&
                              text.find("samples, ", text.find("samples, ", header) + 1) == std::string::npos;
            std::_Exit(once && fs::exists("profile_stacks.txt") ? 0 : 3);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::_Exit(4);
      },
      testing::ExitedWithCode(0), "");
}

// The "translated" function the smoke test spins in, and its caller.
std::atomic<bool> g_stopSpinning{false};
std::atomic<int> g_spins{0};

__attribute__((noinline)) void SpinTranslated(CpuContext*) {
  while (!g_stopSpinning.load(std::memory_order_acquire)) {
  }
}

__attribute__((noinline)) void SpinCaller(CpuContext* ctx) {
  SpinTranslated(ctx);
  g_spins.fetch_add(1);  // keeps the call from becoming a tail jump
}

// Profiles the calling thread for `duration` seconds while it runs `body`,
// which returns once `stop` is set (after the report).
ProfileSamples ProfileWhileRunning(double duration, CpuEntryFn body, std::atomic<bool>& stop, std::string& summary) {
  TempFolder folder;
  platform::ThreadSampler sampler;
  EXPECT_TRUE(sampler.AttachToCurrentThread());
  guest_profiler::RunOptions options;
  options.stacksFile = folder.path() / "profile_stacks.txt";
  options.writeSummary = [&](const std::string& text) { summary = text; };
  ProfileSamples samples;
  stop = false;
  std::thread profiler([&] {
    samples = guest_profiler::RunProfile(sampler, {0.01, duration}, options);
    stop = true;
  });
  CpuContext ctx{};
  body(&ctx);
  profiler.join();
  // Every sample is one line of the stacks file.
  const std::string stacks = ReadFile(options.stacksFile);
  EXPECT_EQ(std::count(stacks.begin(), stacks.end(), '\n'), static_cast<long>(samples.sampleCount));
  return samples;
}

using GuestProfilerSmoke = SymbolScenario;

TEST_F(GuestProfilerSmoke, FindsTheSpinningTranslatedFunctionAtTheTop) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer holds asynchronous signals back until the thread enters
  // its runtime, so every sample lands there.
  GTEST_SKIP() << "samples are taken inside the ThreadSanitizer runtime";
#endif
  static const uint32_t kAddresses[] = {0x80003100, 0x80003200};
  static const char* const kNames[] = {"SpinTarget", "Other"};
  SetGuestSymbolTable({2, kAddresses, kNames});
  TranslatedFunctionRegistry::Register(
      dispatch_test::Info(0x80003100, "spin", TranslatedFunctionKind::kBaseTranslated, SpinTranslated));

  std::string summary;
  const ProfileSamples samples = ProfileWhileRunning(0.3, SpinCaller, g_stopSpinning, summary);

  // Sampling a busy machine can lose many rounds; a handful of samples will do.
  ASSERT_GE(samples.sampleCount, 5u) << summary;
  const std::string header = "[runtime] profile: " + std::to_string(samples.sampleCount) + " samples, 1 translated functions\n";
  const size_t at = summary.find(header);
  ASSERT_NE(at, std::string::npos) << summary;
  const size_t topLine = at + header.size();
  const std::string top = summary.substr(topLine, summary.find('\n', topLine) - topLine);
  EXPECT_NE(top.find("%  80003100 SpinTarget"), std::string::npos) << summary;

  // Most leaves are inside the spinning function, and the frame-pointer walk
  // finds its caller right behind it.
  const auto spin = reinterpret_cast<uint64_t>(&SpinTranslated);
  const auto caller = reinterpret_cast<uint64_t>(&SpinCaller);
  uint32_t inSpin = 0;
  uint32_t withCaller = 0;
  for (const std::vector<uint64_t>& stack : samples.stacks) {
    if (stack[0] - spin >= 256) continue;
    ++inSpin;
    if (stack.size() > 1 && stack[1] - caller < 256) ++withCaller;
  }
  EXPECT_GE(inSpin * 2, samples.sampleCount);
  EXPECT_GE(withCaller * 10, inSpin * 9);
}

// A translated function that spends its time in the C library.
void* (*volatile g_copy)(void*, const void*, size_t) = &std::memcpy;
std::atomic<bool> g_stopCopying{false};

__attribute__((noinline)) void CopyTranslated(CpuContext*) {
  static char from[1 << 20];
  static char to[1 << 20];
  while (!g_stopCopying.load(std::memory_order_acquire)) g_copy(to, from, sizeof to);
}

TEST_F(GuestProfilerSmoke, BridgesALibraryLeafToItsTranslatedCaller) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "samples are taken inside the ThreadSanitizer runtime";
#endif
  static const uint32_t kAddresses[] = {0x80003100, 0x80003200};
  static const char* const kNames[] = {"CopyTarget", "Other"};
  SetGuestSymbolTable({2, kAddresses, kNames});
  TranslatedFunctionRegistry::Register(
      dispatch_test::Info(0x80003100, "copy", TranslatedFunctionKind::kBaseTranslated, CopyTranslated));
  // A chain frame is named only below the last entry's start (its extent is
  // unknown): give the copy a following entry when this binary has one.
  const auto copy = reinterpret_cast<uint64_t>(&CopyTranslated);
  CpuEntryFn following = nullptr;
  for (CpuEntryFn candidate : {EntryA, EntryB, EntryC, SpinTranslated, SpinCaller}) {
    const auto address = reinterpret_cast<uint64_t>(candidate);
    if (address > copy && (following == nullptr || address < reinterpret_cast<uint64_t>(following))) {
      following = candidate;
    }
  }
  if (following != nullptr) {
    TranslatedFunctionRegistry::Register(
        dispatch_test::Info(0x80003200, "other", TranslatedFunctionKind::kBaseTranslated, following));
  }

  std::string summary;
  const ProfileSamples samples = ProfileWhileRunning(0.2, CopyTranslated, g_stopCopying, summary);

  ASSERT_GE(samples.sampleCount, 5u) << summary;
  const NamingContext naming = NamingContext::ForThisProcess({});
  uint32_t outside = 0;
  uint32_t fromCopy = 0;
  for (const std::vector<uint64_t>& stack : samples.stacks) {
    if (naming.InImage(stack[0])) continue;
    ++outside;
    // The first frame back in the executable is the translated caller.
    for (uint64_t frame : stack) {
      if (!naming.InImage(frame)) continue;
      if (frame - copy < 256) ++fromCopy;
      break;
    }
  }
  EXPECT_GE(outside * 2, samples.sampleCount) << summary;
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's memcpy interceptor, without frame pointers, sits
  // between the copy and the C library and hides the caller of part of them.
  EXPECT_GT(fromCopy, 0u) << summary;
#else
  EXPECT_GE(fromCopy * 10, outside * 9) << summary;
#endif
  if (following != nullptr) {
    EXPECT_NE(summary.find("[runtime] profile chain: "), std::string::npos) << summary;
    EXPECT_NE(summary.find(" from 80003100 CopyTarget"), std::string::npos) << summary;
  }
}

}  // namespace
