// The fixed function library every GX shader module carries: byte-addressed
// loads from the two vertex storage buffers with the console's byte order,
// the converting attribute fetches the vertex-fetch expressions call by
// name, and the TEV's 8-bit fixed-point helpers.
//
// All storage reads go through load_word, the one function whose text
// depends on safe vertex fetch; it belongs to the module's declarations, so
// the library text itself is a constant. Pure text; any thread.
#pragma once

#include <string>
#include <string_view>

namespace easel::gx {

// The library: bswap, load_*, raw_fetch_*, fetch_*, tev_* (load_word not
// included).
std::string_view shader_library();

// load_word(p, word_idx): the word, or with safe fetch 0 past the end of the
// buffer.
std::string load_word_function(bool safeVertexFetch);

}  // namespace easel::gx
