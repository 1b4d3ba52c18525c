// Calls into renderer parts that are not built yet. Each such function is a
// stand-in, named so where it is defined, that does the least its callers
// need and records the call here, so tests can see that the frame recorder
// calls its neighbours when and how it should. A real part that replaces a
// stand-in drops its record() call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace easel::stand_in {

struct Call {
  std::string name;    // "gx::render", "depth_peek::after_submit", ...
  std::string detail;  // the arguments that matter, as text; may be empty
};

void record(std::string_view name, std::string detail = {});
// The calls recorded since the last clear, in order (the most recent few
// thousand).
std::vector<Call> calls();
size_t count(std::string_view name);
void clear();

}  // namespace easel::stand_in
