// 100,000 lines of 80 bytes written to standard error through the process
// transcript (pipe, pump thread, echo to /dev/null, "console.log"), beside the
// same lines appended unbuffered to a plain file. A transcript pass ends when
// its last byte is in "console.log", so no pump work runs into the plain
// file's time. Each round times one pass of each; prints transcript / plain
// file, the median of the rounds' ratios (goal: <= 2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/interleaved_ratio.h"
#include "platform/process.h"
#include "platform/process_streams.h"
#include "runtime/app/process_transcript.h"
#include "runtime/app/run_log_directory.h"

namespace {
namespace fs = std::filesystem;

constexpr int kLines = 100000;
constexpr size_t kLineBytes = 80;

fs::path g_folder;

std::string Line() {
  std::string line(kLineBytes - 1, 'x');
  line.replace(0, 22, "[runtime] [bench] line");
  line += '\n';
  return line;
}

void WriteLines(std::FILE* stream, const std::string& line) {
  for (int i = 0; i < kLines; ++i) std::fwrite(line.data(), 1, line.size(), stream);
}

// Waits for the pump to have written everything so far into the file.
void WaitForTranscript(const fs::path& log, uintmax_t size) {
  std::error_code ec;
  while (fs::file_size(log, ec) < size && !ec) std::this_thread::yield();
}

void TranscriptVersusPlainFile(benchmark::State& state) {
  const std::string line = Line();
  const fs::path log = GetRunLogDirectory() / "console.log";
  const fs::path plain = g_folder / "plain.log";
  std::error_code ec;
  uintmax_t expected = fs::file_size(log, ec);
  // Opened once and appended to, as the transcript keeps "console.log": a
  // pass that truncated and re-created its file would pay for that in its
  // own window while the transcript's file only grows.
  std::FILE* file = std::fopen(plain.c_str(), "ab");
  if (file == nullptr) {
    state.SkipWithError("cannot open the plain file");
    return;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  InterleavedRatio(
      state, "transcript_over_plain",
      [&] {
        WriteLines(stderr, line);
        expected += kLines * kLineBytes;
        WaitForTranscript(log, expected);
      },
      [&] { WriteLines(file, line); });
  std::fclose(file);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLines);
}

BENCHMARK(TranscriptVersusPlainFile)->Iterations(SmokeRounds(10))->UseRealTime()->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("transcript_over_plain");
      if (it != run.counters.end()) {
        ratio = it->second.value;
        rounds = static_cast<long long>(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double ratio = 0;
  long long rounds = 0;
};
}  // namespace

int main(int argc, char** argv) {
  // A user-data folder of our own, so the run folder and its "console.log"
  // do not land in the user's.
  g_folder = fs::temp_directory_path() / ("ferrowick_transcript_bench_" + std::to_string(platform::ProcessId()));
  fs::create_directories(g_folder);
  setenv("HOME", g_folder.c_str(), 1);
  setenv("XDG_DATA_HOME", (g_folder / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (g_folder / "config").c_str(), 1);

  // The transcript echoes standard error to what it was at the start: /dev/null.
  std::fflush(stderr);
  int savedError = platform::DuplicateDescriptor(platform::kStandardError);
  int devNull = platform::CreateFileForWriting("/dev/null");
  if (devNull < 0 || !platform::ReplaceDescriptor(devNull, platform::kStandardError)) return 1;
  platform::CloseDescriptor(devNull);
  InitializeProcessTranscript(argc, argv);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("100,000 lines of 80 bytes: transcript / plain unbuffered file = %.3f (median of %lld paired rounds; "
              "goal <= 2: %s)\n",
              reporter.ratio, reporter.rounds, reporter.ratio > 0 && reporter.ratio <= 2.0 ? "met" : "missed");
  benchmark::Shutdown();

  ShutdownProcessTranscript();
  (void)platform::ReplaceDescriptor(savedError, platform::kStandardError);
  platform::CloseDescriptor(savedError);
  std::error_code ignored;
  fs::remove_all(g_folder, ignored);
  return 0;
}
