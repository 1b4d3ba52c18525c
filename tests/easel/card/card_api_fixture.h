// A clean card interface for each test: no stores, no paths, not yet
// initialised, slots based in a temp folder, log lines captured, a fixed
// card clock and an empty game name.
#pragma once

#include "easel/card/card.h"
#include "easel/card/dolphin_card_path.h"
#include "easel/config.h"
#include "tests/easel/card/card_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace card_test {

constexpr int64_t kApiNow = kUnix2000 + 0x00BC614E;

// Completions of the asynchronous forms, in call order.
struct Completion {
  int32_t chan;
  int32_t result;
  bool operator==(const Completion&) const = default;
};

inline std::vector<Completion>& Completions() {
  static std::vector<Completion> calls;
  return calls;
}

inline void RecordCompletion(int32_t chan, int32_t result) { Completions().push_back({chan, result}); }

inline void PrintTo(const Completion& completion, std::ostream* out) {
  *out << "(" << completion.chan << ", " << completion.result << ")";
}

// Runs the test in another working folder and goes back afterwards.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const fs::path& folder) : saved_(fs::current_path()) { fs::current_path(folder); }
  ~ScopedWorkingFolder() {
    std::error_code ignored;
    fs::current_path(saved_, ignored);
  }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  fs::path saved_;
};

class CardApiTest : public ::testing::Test {
 protected:
  CardApiTest() {
    std::memcpy(savedGameName_, easel::g_gameName, sizeof savedGameName_);
    std::memset(easel::g_gameName, 0, sizeof savedGameName_);
    easel::card::resetCardStateForTesting();
    easel::g_config.configPath = nullptr;
    Completions().clear();
    fs::create_directories(Base());
  }
  ~CardApiTest() override {
    easel::card::resetCardStateForTesting();
    easel::card::setDolphinUserFolderLookup(nullptr);
    std::memcpy(easel::g_gameName, savedGameName_, sizeof savedGameName_);
  }

  // The folder both slots are based in, as the host creates it.
  fs::path Base() const { return temp_ / "Saves" / "MemoryCard"; }
  fs::path SlotFolder(const char* slot, const char* region = "USA") const { return Base() / region / slot; }

  // Bases both slots in Base() and starts the card interface, as the host does.
  void Start(const char* game = "Z9XQ", const char* maker = "3J") {
    CARDSetBasePath(Base().string().c_str(), 0);
    CARDSetBasePath(Base().string().c_str(), 1);
    CARDInit(game, maker);
  }

  // A fresh process: everything the card interface holds is dropped.
  void Restart() {
    easel::card::resetCardStateForTesting();
    easel_test::LogCapture::clear();
  }

  TempFolder temp_;
  CapturedLog log_;
  FixedClock clock_{kApiNow};

 private:
  char savedGameName_[easel::kGameNameSize];
};

// Every captured line of module "easel::card" in order.
inline std::vector<std::string> CardLogLines() {
  std::vector<std::string> lines;
  std::lock_guard lock(easel_test::LogCapture::mutex());
  for (const easel_test::LogLine& line : easel_test::LogCapture::lines()) {
    if (line.module == "easel::card") {
      lines.push_back(line.message);
    }
  }
  return lines;
}

inline int CountLinesWith(const std::string& text) {
  int count = 0;
  for (const std::string& line : CardLogLines()) {
    count += line.find(text) != std::string::npos ? 1 : 0;
  }
  return count;
}

}  // namespace card_test
