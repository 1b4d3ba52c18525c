#include "runtime/wii/console_settings.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <fstream>
#include <vector>

#include "platform/file_move.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {
constexpr size_t kImageSize = 256;
constexpr int kScratchAttempts = 128;
constexpr std::string_view kScratchPrefix = ".setting-init-";
constexpr std::string_view kFileName = "setting.txt";

constexpr std::string_view kExistingInvalid =
    "Existing NAND setting.txt is unreadable or invalid; restore it from this console's backup";
constexpr std::string_view kInvalidClock = "Cannot initialize NAND settings: invalid system clock";
constexpr std::string_view kCannotPersist = "Cannot persist NAND setting.txt; check NAND directory permissions";
constexpr std::string_view kCannotReadBack = "Cannot read newly initialized NAND setting.txt";

// Tokens of scratch folders made by this process differ even within one
// clock tick.
std::atomic<uint64_t> g_scratchCounter{0};

uint8_t KeyByte(uint32_t key) { return static_cast<uint8_t>(key & 0xFFu); }

bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool LengthWithin(const RuntimeNandSettings::Settings& settings, const char* key, size_t most) {
  const auto it = settings.find(key);
  return it != settings.end() && !it->second.empty() && it->second.size() <= most;
}

std::string ScratchToken() {
  const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  return std::to_string(platform::ProcessId()) + "-" + std::to_string(ticks) + "-" +
         std::to_string(g_scratchCounter.fetch_add(1, std::memory_order_relaxed));
}

// The temporary copy's outcome: written and moved into place, or not.
bool WriteAndMove(const fs::path& temp, const fs::path& target, const RuntimeNandSettings::Image& image) {
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  out.flush();
  out.close();
  if (out.fail()) return false;
  return !platform::MoveFileWriteThrough(temp, target, platform::MoveTarget::kKeepExisting);
}
}  // namespace

fs::path RuntimeNandSettings::FilePath(const fs::path& root) { return root / fs::path(kRelativePath); }

RuntimeNandSettings::Settings RuntimeNandSettings::Decode(std::span<const uint8_t, 256> image) {
  std::string text;
  uint32_t key = kScrambleSeed;
  for (const uint8_t stored : image) {
    const char plain = static_cast<char>(stored ^ KeyByte(key));
    if (plain == '\0') break;
    if (plain != '\r') text += plain;
    key = std::rotl(key, 1);
  }
  Settings settings;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    const std::string_view line = std::string_view(text).substr(start, end == std::string::npos ? end : end - start);
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos && equals >= 1) {
      settings.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return settings;
}

std::optional<RuntimeNandSettings::Settings> RuntimeNandSettings::Read(const fs::path& root) {
  // Only a regular file (or a link to one) is opened: reading a pipe or a
  // device left under the name would wait forever or read endlessly.
  const fs::path path = FilePath(root);
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(path, ec))) return std::nullopt;
  Image image{};
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (in.fail() || in.bad()) return std::nullopt;
  return Decode(image);
}

bool RuntimeNandSettings::HasIdentity(const Settings& settings) {
  if (!LengthWithin(settings, "SERNO", 9)) return false;
  const std::string& serial = settings.at("SERNO");
  if (!AllDigits(serial) || serial.find_first_not_of('0') == std::string::npos) return false;
  return LengthWithin(settings, "CODE", 5) && LengthWithin(settings, "AREA", 3) && LengthWithin(settings, "GAME", 2);
}

std::string RuntimeNandSettings::GenerateSerial(int64_t seconds) {
  if (seconds < 0) return {};
  std::string digits = std::to_string(seconds % 1000000000);
  return std::string(9 - digits.size(), '0') + digits;
}

std::optional<RuntimeNandSettings::Image> RuntimeNandSettings::EncodeNew(std::string_view serial) {
  const std::string serialText(serial);
  if (!HasIdentity({{"SERNO", serialText}, {"CODE", "LEH"}, {"AREA", "EUR"}, {"GAME", "EU"}})) return std::nullopt;
  const std::string lines[] = {
      "AREA=EUR\r\n",
      "MODEL=RVL-001(EUR)\r\n",
      "DVD=0\r\n",
      "MPCH=0x7FFE\r\n",
      "CODE=LEH\r\n",
      "SERNO=" + serialText + "\r\n",
      "VIDEO=PAL\r\n",
      "GAME=EU\r\n",
  };
  Image image{};
  size_t pos = 0;
  uint32_t key = kScrambleSeed;
  for (const std::string& line : lines) {
    while (true) {
      if (pos + line.size() > kImageSize) return std::nullopt;
      // A stored 0 would end the text early for readers that stop at the
      // first 0 byte, so such a line moves one place on behind an empty line.
      std::vector<uint8_t> scrambled(line.size());
      uint32_t lineKey = key;
      bool storesZero = false;
      for (size_t j = 0; j < line.size(); ++j) {
        scrambled[j] = static_cast<uint8_t>(static_cast<uint8_t>(line[j]) ^ KeyByte(lineKey));
        storesZero = storesZero || scrambled[j] == 0;
        lineKey = std::rotl(lineKey, 1);
      }
      if (!storesZero) {
        std::copy(scrambled.begin(), scrambled.end(), image.begin() + static_cast<std::ptrdiff_t>(pos));
        pos += line.size();
        key = lineKey;
        break;
      }
      image[pos] = static_cast<uint8_t>('\n' ^ KeyByte(key));
      ++pos;
      key = std::rotl(key, 1);
    }
  }
  return image;
}

std::optional<fs::path> RuntimeNandSettings::CreateScratchDirectory(const fs::path& parent, std::string_view token,
                                                                     std::error_code& error) {
  for (int attempt = 0; attempt < kScratchAttempts; ++attempt) {
    fs::path dir = parent / (std::string(kScratchPrefix) + std::string(token) + "-" + std::to_string(attempt));
    error.clear();
    if (fs::create_directory(dir, error)) return dir;
    if (error && error != std::errc::file_exists) return std::nullopt;
  }
  error = std::make_error_code(std::errc::file_exists);
  return std::nullopt;
}

bool RuntimeNandSettings::Ensure(const fs::path& root, std::string& error, int64_t now) {
  const fs::path path = FilePath(root);
  std::error_code statusError;
  const fs::file_status status = fs::symlink_status(path, statusError);
  if (statusError && statusError != std::errc::no_such_file_or_directory) {
    error = "Cannot inspect NAND setting.txt: " + statusError.message();
    return false;
  }
  if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::none) {
    const std::optional<Settings> existing = Read(root);
    if (!existing || !HasIdentity(*existing)) {
      error = kExistingInvalid;
      return false;
    }
    return true;
  }

  const std::optional<Image> image = EncodeNew(GenerateSerial(now));
  if (!image) {
    error = kInvalidClock;
    return false;
  }
  const fs::path parent = path.parent_path();
  std::error_code createError;
  fs::create_directories(parent, createError);
  if (createError) {
    error = "Cannot create NAND settings directory: " + createError.message();
    return false;
  }
  std::error_code scratchError;
  const std::optional<fs::path> scratch = CreateScratchDirectory(parent, ScratchToken(), scratchError);
  if (!scratch) {
    error = "Cannot create temporary NAND settings directory: " + scratchError.message();
    return false;
  }
  // The file appears under its name only by the final move, never half
  // written; a rival process that moved first wins and its file is read back.
  const fs::path temp = *scratch / kFileName;
  const std::string_view message = WriteAndMove(temp, path, *image) ? kCannotReadBack : kCannotPersist;
  std::error_code ignored;
  fs::remove(temp, ignored);
  fs::remove(*scratch, ignored);

  const std::optional<Settings> written = Read(root);
  if (!written || !HasIdentity(*written)) {
    error = message;
    return false;
  }
  return true;
}
