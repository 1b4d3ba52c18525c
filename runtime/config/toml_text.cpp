/*
 * Screens TOML text and parses it only if nothing is found. ParseToml calls FindUnsafeToml, which
 * first checks the whole text as UTF-8 and then walks it token by token, tracking bracket depth
 * and counting binary digits. A finding travels back as a message, which ParseToml throws with the
 * file name in front. No state is kept between calls.
 */
#include "runtime/config/toml_text.h"

#include <sstream>
#include <stdexcept>

namespace runtime_config_text {

std::optional<size_t> FindInvalidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  // The bounds test comes first, so a sequence cut off by the end of the text counts as malformed
  // and is not read past the end.
  auto continuation = [&](size_t at, unsigned char low, unsigned char high) {
    return at < size && bytes[at] >= low && bytes[at] <= high;
  };
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    // Stays 0 for bytes that cannot lead a sequence (80..C1 and F5..FF), which no branch below
    // takes.
    size_t length = 0;
    if (lead <= 0x7F) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = continuation(i + 1, 0x80, 0xBF) ? 2 : 0;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      // No overlong forms (E0 A0..) and no surrogates (ED ..9F).
      const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
      const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
      length = continuation(i + 1, low, high) && continuation(i + 2, 0x80, 0xBF) ? 3 : 0;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      // No overlong forms (F0 90..) and nothing past U+10FFFF (F4 ..8F).
      const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
      const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
      length = continuation(i + 1, low, high) && continuation(i + 2, 0x80, 0xBF) && continuation(i + 3, 0x80, 0xBF)
                   ? 4
                   : 0;
    }
    if (length == 0) return i;
    i += length;
  }
  return std::nullopt;
}

std::optional<std::string> FindUnsafeToml(std::string_view text) {
  if (const std::optional<size_t> offset = FindInvalidUtf8(text)) {
    return "not UTF-8 text (byte " + std::to_string(*offset) + ")";
  }
  int depth = 0;
  size_t i = 0;
  // Callers in the loops test i against the size first: substr throws when i is past the end, and
  // an escape skip can step there.
  auto startsWith = [&](std::string_view token) { return text.substr(i, token.size()) == token; };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (startsWith(R"(""")") || startsWith("'''")) {
      // Multi-line strings end at the next unescaped closing triple.
      const std::string_view close = text.substr(i, 3);
      // Only double-quoted strings have escapes; in a literal string a backslash is an ordinary
      // character and must not hide the closing quotes.
      const bool escapes = c == '"';
      i += 3;
      while (i < text.size() && !startsWith(close)) i += (escapes && text[i] == '\\') ? 2 : 1;
      i += 3;
    } else if (c == '"' || c == '\'') {
      // One-line strings end at their quote or, unterminated, at the line end.
      ++i;
      while (i < text.size() && text[i] != c && text[i] != '\n') i += (c == '"' && text[i] == '\\') ? 2 : 1;
      ++i;
    } else if (startsWith("0b")) {
      // The reader doubles a signed 64-bit place value per binary digit.
      size_t digits = 0;
      for (i += 2; i < text.size() && (text[i] == '0' || text[i] == '1' || text[i] == '_'); ++i) {
        // Underscores are separators and do not count, but leading zeros do: 0b0010_1 has five
        // digits.
        digits += text[i] != '_';
      }
      if (digits > kMaxTomlBinaryDigits) {
        return "a binary integer of more than " + std::to_string(kMaxTomlBinaryDigits) + " digits";
      }
    } else {
      if (c == '[' || c == '{') {
        // Depth 64 passes and the 65th open bracket is refused. Table headers count too, but [[x]]
        // returns to 0 at its end.
        if (++depth > kMaxTomlNesting) {
          return "arrays or inline tables nested more than " + std::to_string(kMaxTomlNesting) + " deep";
        }
      } else if ((c == ']' || c == '}') && depth > 0) {
        // A stray closing bracket must not take the depth below 0, or later nesting could exceed
        // the limit unnoticed.
        --depth;
      }
      ++i;
    }
  }
  return std::nullopt;
}

toml::value ParseToml(const std::string& text, const std::string& fileName) {
  if (const std::optional<std::string> problem = FindUnsafeToml(text)) {
    throw std::runtime_error(fileName + ": " + *problem);
  }
  std::istringstream source(text);
  return toml::parse(source, fileName);
}

}  // namespace runtime_config_text
