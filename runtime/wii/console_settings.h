// The console settings file "setting.txt" of the NAND: the console's region
// and identity as scrambled "KEY=value" lines in a 256-byte image. Created
// once per NAND root with a European console's defaults and a serial number
// from the clock, and never rewritten afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

class RuntimeNandSettings {
 public:
  using Settings = std::map<std::string, std::string>;
  using Image = std::array<uint8_t, 256>;

  // Byte n of the image is the text byte XOR the low byte of this value
  // rotated left by n bits. The console's own value, so that files move
  // between a console's NAND and ours.
  static constexpr uint32_t kScrambleSeed = 0x73B5DBFAu;
  static constexpr std::string_view kRelativePath = "title/00000001/00000002/data/setting.txt";

  static std::filesystem::path FilePath(const std::filesystem::path& root);
  // Empty when the file is missing, not a regular file, or shorter than 256
  // bytes; only the first 256 bytes of a longer one count.
  static std::optional<Settings> Read(const std::filesystem::path& root);
  // The settings an image holds: the text up to its first 0 byte, without
  // "\r", split into lines at "\n"; "KEY=value" lines only, the first
  // occurrence of a key winning.
  static Settings Decode(std::span<const uint8_t, 256> image);
  // SERNO of 1 to 9 digits and not all zeros, CODE of 1 to 5 characters,
  // AREA of 1 to 3, GAME of 1 to 2.
  static bool HasIdentity(const Settings& settings);
  // True when `root` holds a valid settings file afterwards, creating one when
  // there is none; otherwise `error` says why. An existing file is never
  // replaced. `now` is the time in seconds since 1970 that the new serial
  // number comes from.
  static bool Ensure(const std::filesystem::path& root, std::string& error, int64_t now);
  // The nine-digit serial of a time: seconds modulo 1,000,000,000, padded with
  // zeros; empty for a negative time.
  static std::string GenerateSerial(int64_t seconds);
  // The image of a new file with this serial, or empty when the serial fails
  // the identity rule or the lines do not fit.
  static std::optional<Image> EncodeNew(std::string_view serial);
  // A new folder in `parent` named ".setting-init-<token>-<attempt>", trying
  // attempts 0 to 127 while the name is taken.
  static std::optional<std::filesystem::path> CreateScratchDirectory(const std::filesystem::path& parent,
                                                                     std::string_view token,
                                                                     std::error_code& error);
};
