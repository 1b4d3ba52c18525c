// The build's version text from "build-fingerprint.json" beside the
// executable, which the installer writes. Only the one value is wanted, so
// the file is searched, not parsed as JSON.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The characters between the first two double quotes after the first colon
// that follows the first "SetupVersion" (quotes included in the key). No
// value when a mark is missing or the text between the quotes is empty.
std::optional<std::string> ParseBuildFingerprintVersion(std::string_view bytes);

// The same from `folder`/"build-fingerprint.json"; no value when the file is
// missing or unreadable.
std::optional<std::string> ReadBuildFingerprintVersion(const std::filesystem::path& folder);
