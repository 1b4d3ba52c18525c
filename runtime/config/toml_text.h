// The one way this library hands text to the TOML reader.
//
// toml11 3.7.1 (Debian 12's) reads out of bounds when a literal string
// ('...' or '''...''') holds bytes that are not UTF-8: its error path rewinds a
// cursor over a copy of the token to a position in the original text. TOML
// text must be UTF-8 anyway, so text that is not well-formed UTF-8 is refused
// here, before the reader sees it, with the same exception as any other
// parse error. The check is the reader's own UTF-8 grammar, so every token of
// accepted text is valid UTF-8 and the faulty path cannot be reached.
// Two more of its faults are reached only by text no "Config.toml" of ours
// holds, and such text is refused the same way: the reader recurses once per
// level of nested arrays and inline tables with no limit (deep nesting
// overflows the stack), and it reads a binary integer by doubling a signed
// 64-bit place value per digit (undefined from the 63rd digit on).
#pragma once

#include <toml.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace runtime_config_text {
// "Config.toml" nests one array at most; this leaves room and stays far from
// the stack's end.
constexpr int kMaxTomlNesting = 64;
constexpr size_t kMaxTomlBinaryDigits = 62;

// The offset of the first byte that does not start a well-formed UTF-8
// sequence (Unicode's table of well-formed byte sequences), or nothing.
std::optional<size_t> FindInvalidUtf8(std::string_view text);

// Why the TOML reader must not see `text`, or nothing. Nesting and binary
// integers are looked for outside strings and comments, tokenised the way a
// TOML reader does; their look-alikes inside bare keys count as well.
std::optional<std::string> FindUnsafeToml(std::string_view text);

// Parses TOML text; throws std::exception (toml::syntax_error and the like,
// or std::runtime_error for text refused above) when it does not parse.
toml::value ParseToml(const std::string& text, const std::string& fileName);
}  // namespace runtime_config_text
