// GPU debug labels from the GX command stream. The renderer accepts them and
// does nothing with them.
#pragma once

#include <string_view>

extern "C" {
void easel_push_debug_group(const char* label);
void easel_pop_debug_group(void);
}

namespace easel::gfx {

void push_debug_group(std::string_view label);
void insert_debug_marker(std::string_view label);

}  // namespace easel::gfx
