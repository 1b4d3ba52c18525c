/*
 * Gathers facts about the machine from /proc, /etc and /sys and logs them, and converts text and
 * paths for other code. The file readers return an empty string when a source is missing, and
 * log_system_information turns that into a fallback text or value, so one absent file does not
 * stop the rest of the report.
 */
#include "easel/system/system_info.h"

#include "easel/log.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace easel {
namespace {

const Module Log{"easel::system_info"};

// The value after "key:" on the first line of a /proc-style file that
// starts with key; empty when there is none.
std::string read_keyed_line(const char* path, std::string_view key) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (line.compare(0, key.size(), key) != 0) {
      continue;
    }
    // Accepting both separators lets one reader serve "model name : X" and PRETTY_NAME="X"; both
    // give X. A line that starts with the key but has no separator is passed over.
    const size_t colon = line.find_first_of(":=", key.size());
    if (colon == std::string::npos) {
      continue;
    }
    std::string value = line.substr(colon + 1);
    // For a value of blanks alone the search gives npos, and the erase then empties the string.
    value.erase(0, value.find_first_not_of(" \t\""));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '"')) {
      value.pop_back();
    }
    return value;
  }
  return {};
}

std::string read_first_line(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

}  // namespace

void log_system_information() {
  std::string cpu = read_keyed_line("/proc/cpuinfo", "model name");
  if (cpu.empty()) {
    Log.error("Unable to read the processor name");
    cpu = "Unknown";
  }
  Log.info("CPU model: {}", cpu);

  const std::string memory = read_keyed_line("/proc/meminfo", "MemTotal");
  unsigned long long kib = 0;
  try {
    // std::stoull stops at the first non-digit, so "16384000 kB" gives 16384000, logged below as
    // 16000 MiB. It throws when there is no leading number, which counts as 0.
    kib = memory.empty() ? 0 : std::stoull(memory);
  } catch (...) {
    kib = 0;
  }
  Log.info("Memory: {} MiB", kib >> 10);
  Log.info("Architecture: x86_64");

  std::string os = read_keyed_line("/etc/os-release", "PRETTY_NAME");
  const std::string kernel = read_first_line("/proc/sys/kernel/osrelease");
  if (os.empty() && kernel.empty()) {
    Log.error("Unable to read the operating system version");
    os = "Unknown";
  } else {
    // With both parts known this reads "Name, Linux 6.1.0"; without a name it is "Linux 6.1.0",
    // and without a kernel version "Name, Linux (unknown kernel)".
    os = fmt::format("{}{}Linux {}", os, os.empty() ? "" : ", ", kernel.empty() ? "(unknown kernel)" : kernel);
  }
  Log.info("OS: {}", os);

  // Graphics devices as the kernel's DRM layer lists them.
  std::vector<std::string> devices;
  std::error_code error;
  // With the error argument, a directory that cannot be opened gives an empty range, and the
  // report says that no GPU was found.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/drm", error)) {
    const std::string name = entry.path().filename().string();
    // Connectors such as "card0-HDMI-A-1" share the directory with the devices, so a name with a
    // dash is skipped.
    if (name.rfind("card", 0) != 0 || name.find('-') != std::string::npos) {
      continue;
    }
    const std::string vendor = read_first_line(entry.path() / "device" / "vendor");
    const std::string device = read_first_line(entry.path() / "device" / "device");
    // The driver entry is a symbolic link whose target ends in the driver's name. A failed read
    // gives an empty path, shown as "?".
    const std::string driver =
        std::filesystem::read_symlink(entry.path() / "device" / "driver", error).filename().string();
    devices.push_back(fmt::format("{} (PCI {}:{}, driver {})", name, vendor.empty() ? "?" : vendor,
                                  device.empty() ? "?" : device, driver.empty() ? "?" : driver));
  }
  // Directory order is unspecified, so sorting keeps the report stable. The order is by text:
  // card10 comes before card2.
  std::sort(devices.begin(), devices.end());
  if (devices.empty()) {
    Log.info("Detected GPU: none (rendering on the CPU)");
  }
  for (const std::string& device : devices) {
    Log.info("Detected GPU: {}", device);
  }
}

std::string wideStringToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A high surrogate counts only with a low one right after it. Otherwise the whole result is
      // dropped, including what was already converted.
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
        return {};
      }
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, which is written below as F0 9F 98 80.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return {};
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      // The lead byte takes the bits above the low six: 0xE9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

}  // namespace easel

std::filesystem::path fs_path_from_string(std::string_view utf8) {
  // Linux paths are bytes and this program's are UTF-8: take them as they are.
  return std::filesystem::path(std::string(utf8));
}
