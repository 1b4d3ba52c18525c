// The calling thread's name as profilers and /proc show it, so the renderer's
// threads can be told apart from the game's.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Names the calling thread. The system keeps at most 15 bytes; a longer
// name is cut. Naming is a diagnostic aid: a refusal changes nothing else
// and is not reported.
void SetCurrentThreadName(std::string_view name);

// The calling thread's name (empty when the system does not say).
std::string CurrentThreadName();

}  // namespace platform
