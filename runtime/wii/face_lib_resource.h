// The face library's resource file. A fresh NAND lacks
// "/shared2/menu/FaceLib/RFL_Res.dat", but a disc that uses the face library
// carries the same file in its "contents/RFLRes01.arc", a U8 archive; the
// NAND open replacements extract it from the user's extracted disc into the
// NAND when a title opens that path and the file is missing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

inline constexpr std::string_view kFaceLibResourcePath = "/shared2/menu/FaceLib/RFL_Res.dat";
inline constexpr std::string_view kFaceLibResourceName = "RFL_Res.dat";

// Whether the title's path text is the resource path, byte for byte (another
// spelling of the same NAND file is not).
bool IsFaceLibResourcePath(std::string_view guestPath);

// The bytes of the first file in a U8 archive whose full name or bare name is
// `name`; empty when there is none, when the archive is damaged or when the
// file's data runs past the archive's end.
std::vector<uint8_t> FindInU8(std::span<const uint8_t> archive, std::string_view name);
// FindInU8 over the archive file; empty when it cannot be read or is below 32
// bytes.
std::vector<uint8_t> ExtractFromU8(const std::filesystem::path& archivePath, std::string_view name);

// Writes the resource from the configured disc's archive to `target` (with
// its folders); false, with one error line, when it cannot.
bool SeedFaceLibResource(const std::filesystem::path& target);
// The same from the extracted disc at `discRoot` (empty: none configured).
bool SeedFaceLibResourceFrom(const std::filesystem::path& discRoot, const std::filesystem::path& target);
