/*
 * Empty bodies let C and C++ callers link while every label is ignored.
 */
#include "easel/gfx/debug_group.h"

namespace easel::gfx {

void push_debug_group(std::string_view) {}
void insert_debug_marker(std::string_view) {}

}  // namespace easel::gfx

extern "C" void easel_push_debug_group(const char*) {}
extern "C" void easel_pop_debug_group(void) {}
