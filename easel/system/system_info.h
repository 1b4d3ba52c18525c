// The start-up system report and small text and path conversions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace easel {

// Logs the processor, memory, architecture, operating system and graphics
// devices through "easel::system_info". Never fails the start-up.
void log_system_information();

// UTF-16 text to UTF-8; empty for empty or malformed input (a lone surrogate).
std::string wideStringToUtf8(std::u16string_view text);

}  // namespace easel

// A path from UTF-8 bytes, for every file opened by a name held as UTF-8.
std::filesystem::path fs_path_from_string(std::string_view utf8);
