#include "runtime/app/process_transcript.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/process.h"
#include "platform/process_streams.h"
#include "runtime/app/build_fingerprint.h"
#include "runtime/app/process_transcript_testing.h"
#include "runtime/app/run_log_directory.h"
#include "runtime/config/runtime_config_file.h"

namespace fs = std::filesystem;

namespace {
constexpr size_t kPipeBufferBytes = 8192;
constexpr size_t kPumpChunkBytes = 4096;

std::optional<fs::path> g_fingerprintFolderForTesting;
}  // namespace

// One per process, created on first use. Its release at process exit ends a
// transcript still running, so a process leaving through exit() still gets
// the closing line and loses nothing the pumps hold.
struct ProcessTranscriptState {
  ~ProcessTranscriptState();

  // Changes only while no pump runs (before they start, after they are joined).
  bool active = false;
  fs::path path;
  // The transcript file; written whole chunks at a time under the mutex.
  int file = -1;
  bool fileFailed = false;
  std::mutex mutex;
  // Serialises the end: a thread ending the process may end the transcript
  // while the main thread does.
  std::mutex endMutex;
  std::atomic<bool> started{false};
  int savedOutput = -1;
  int savedError = -1;
  int outputRead = -1;
  int outputWrite = -1;
  int errorRead = -1;
  int errorWrite = -1;
  std::thread outputPump;
  std::thread errorPump;
};

namespace {

ProcessTranscriptState& State() {
  static ProcessTranscriptState state;
  return state;
}

// Writes all bytes to the transcript file; the caller holds the mutex. After
// one failed write the file is left alone (a full disk stays full).
void WriteToFileLocked(ProcessTranscriptState& state, std::string_view bytes) {
  while (!state.fileFailed && !bytes.empty()) {
    const long written = platform::WriteDescriptor(state.file, bytes.data(), bytes.size());
    if (written <= 0) {
      state.fileFailed = true;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

void WriteFirstLines(ProcessTranscriptState& state, int argc, char** argv) {
  const std::optional<fs::path> folder =
      g_fingerprintFolderForTesting ? g_fingerprintFolderForTesting : RuntimeConfigFile::ExecutableDirectory();
  std::optional<std::string> version;
  if (folder) version = ReadBuildFingerprintVersion(*folder);
  std::string lines = "[runtime] Ferrowick " + version.value_or("version unknown") + "\n";
  lines += "[runtime] process transcript started\n";
  lines += "[runtime] pid=" + std::to_string(platform::ProcessId()) + "\n";
  lines += "[runtime] argv=";
  for (int i = 0; i < argc; ++i) {
    if (i > 0) lines += ' ';
    if (argv != nullptr && argv[i] != nullptr) lines += argv[i];
  }
  lines += '\n';
  std::lock_guard lock(state.mutex);
  WriteToFileLocked(state, lines);
}

void FlushStandardStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
}

// Gives `target` back what it held before the transcript. A stream that was
// closed then is closed again: its pipe end would keep the pump waiting.
void RestoreStandardStream(int saved, int target) {
  if (saved >= 0) {
    (void)platform::ReplaceDescriptor(saved, target);
  } else {
    int descriptor = target;
    platform::CloseDescriptor(descriptor);
  }
}

void CloseEverything(ProcessTranscriptState& state) {
  for (int* descriptor : {&state.outputRead, &state.outputWrite, &state.errorRead, &state.errorWrite,
                          &state.savedOutput, &state.savedError}) {
    platform::CloseDescriptor(*descriptor);
  }
}

void EndTranscript(ProcessTranscriptState& state) {
  std::lock_guard end(state.endMutex);
  if (!state.active) return;
  FlushStandardStreams();
  // The streams' pipe ends go first, then ours: the pumps then read to the
  // end of everything written so far and stop.
  if (state.outputWrite >= 0) RestoreStandardStream(state.savedOutput, platform::kStandardOutput);
  if (state.errorWrite >= 0) RestoreStandardStream(state.savedError, platform::kStandardError);
  platform::CloseDescriptor(state.outputWrite);
  platform::CloseDescriptor(state.errorWrite);
  if (state.outputPump.joinable()) state.outputPump.join();
  if (state.errorPump.joinable()) state.errorPump.join();
  CloseEverything(state);
  {
    std::lock_guard lock(state.mutex);
    WriteToFileLocked(state, "\n[runtime] process transcript ended\n");
    platform::CloseDescriptor(state.file);
  }
  state.active = false;
}

}  // namespace

ProcessTranscriptState::~ProcessTranscriptState() { EndTranscript(*this); }

void SetBuildFingerprintFolderForTesting(const fs::path& folder) { g_fingerprintFolderForTesting = folder; }

bool InstallTranscriptPipe(int& readEnd, int& writeEnd, int target) {
  platform::PipeEnds ends;
  if (!platform::CreatePipe(ends, kPipeBufferBytes)) return false;
  readEnd = ends.readEnd;
  writeEnd = ends.writeEnd;
  std::fflush(target == platform::kStandardOutput ? stdout : stderr);
  if (!platform::ReplaceDescriptor(writeEnd, target)) {
    platform::CloseDescriptor(readEnd);
    platform::CloseDescriptor(writeEnd);
    return false;
  }
  return true;
}

void PumpTranscriptPipe(ProcessTranscriptState& state, int readEnd, int echo) {
  char buffer[kPumpChunkBytes];
  for (;;) {
    const long got = platform::ReadDescriptor(readEnd, buffer, sizeof buffer);
    if (got <= 0) return;
    const size_t size = static_cast<size_t>(got);
    // A closed or failing echo target only loses the echo; the file still
    // gets the chunk.
    for (size_t done = 0; echo >= 0 && done < size;) {
      const long written = platform::WriteDescriptor(echo, buffer + done, size - done);
      if (written <= 0) break;
      done += static_cast<size_t>(written);
    }
    if (state.active) {
      std::lock_guard lock(state.mutex);
      WriteToFileLocked(state, std::string_view(buffer, size));
    }
  }
}

void InitializeProcessTranscript(int argc, char** argv) {
  ProcessTranscriptState& state = State();
  if (state.started.exchange(true)) return;
  const fs::path path = GetRunLogDirectory() / "console.log";
  state.file = platform::CreateFileForWriting(path);
  if (state.file < 0) return;
  state.active = true;
  state.path = path;
  // Before the pipes: these lines are for the file only.
  WriteFirstLines(state, argc, argv);

  // A closed echo target (a pager that quit) must stop the echo, not the game.
  platform::IgnoreBrokenPipeSignal();
  state.savedOutput = platform::DuplicateDescriptor(platform::kStandardOutput);
  state.savedError = platform::DuplicateDescriptor(platform::kStandardError);
  FlushStandardStreams();
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  if (!InstallTranscriptPipe(state.outputRead, state.outputWrite, platform::kStandardOutput) ||
      !InstallTranscriptPipe(state.errorRead, state.errorWrite, platform::kStandardError)) {
    if (state.outputWrite >= 0) RestoreStandardStream(state.savedOutput, platform::kStandardOutput);
    CloseEverything(state);
    {
      std::lock_guard lock(state.mutex);
      platform::CloseDescriptor(state.file);
    }
    state.active = false;
    return;
  }
  // A thread that cannot start throws; there is no sensible way on without
  // the pumps, as nothing would drain the pipes.
  state.outputPump = std::thread(PumpTranscriptPipe, std::ref(state), state.outputRead, state.savedOutput);
  state.errorPump = std::thread(PumpTranscriptPipe, std::ref(state), state.errorRead, state.savedError);
}

void ShutdownProcessTranscript() { EndTranscript(State()); }
